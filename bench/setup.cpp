// The benchmark's data and models, the work of one call built from them,
// and the description of the machine that every report opens with.
#include "setup.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <LightGBM/c_api.h>

#include "lgbm_clock.h"
#include "wide_model.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

std::string first_line_of(const char* command) {
  std::string text;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text = buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

// The file system type of the mount that holds path, from /proc/self/mounts.
std::string filesystem_of(const fs::path& path) {
  std::error_code error;
  const std::string target = fs::canonical(path, error).string();
  std::ifstream in("/proc/self/mounts");
  std::string device, mount, type, rest;
  std::string best_mount, best_type = "unknown";
  while (in >> device >> mount >> type && std::getline(in, rest)) {
    const bool covers = target.rfind(mount, 0) == 0 &&
                        (mount == "/" || target.size() == mount.size() || target[mount.size()] == '/');
    if (covers && mount.size() >= best_mount.size()) {
      best_mount = mount;
      best_type = type;
    }
  }
  return best_type;
}

// The cores this process may run on, as nproc counts them (OpenMP's default).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

// Trains the 300-tree model on its own thread: the silencing verbosity stays
// with that thread, so the benchmark's training calls log as a host's would.
void train_model_file(const Matrix& data, const std::string& path, int trees = model_trees) {
  std::thread worker([&] {
    lgbm_clock::set_direct_mode(true);
    std::vector<float> labels(data.labels.begin(), data.labels.end());
    const char* parameters = "objective=binary num_leaves=31 verbose=-1 num_threads=2";
    DatasetHandle dataset = nullptr;
    BoosterHandle booster = nullptr;
    int finished = 0;
    if (LGBM_DatasetCreateFromMat(data.features.data(), C_API_DTYPE_FLOAT64, static_cast<int32_t>(data.rows),
                                  static_cast<int32_t>(data.cols), 1, parameters, nullptr, &dataset) != 0 ||
        LGBM_DatasetSetField(dataset, "label", labels.data(), static_cast<int>(data.rows), C_API_DTYPE_FLOAT32) != 0 ||
        LGBM_BoosterCreate(dataset, parameters, &booster) != 0) {
      std::fprintf(stderr, "arbor_bench: model setup failed: %s\n", LGBM_GetLastError());
      std::exit(2);
    }
    for (int i = 0; i < trees && finished == 0; ++i) LGBM_BoosterUpdateOneIter(booster, &finished);
    if (LGBM_BoosterSaveModel(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, path.c_str()) != 0) {
      std::fprintf(stderr, "arbor_bench: model save failed: %s\n", LGBM_GetLastError());
      std::exit(2);
    }
    LGBM_BoosterFree(booster);
    LGBM_DatasetFree(dataset);
  });
  worker.join();
}

const Matrix& model_rows_of(const Setup& setup) {
  static const Matrix generated = generate_rows(setup.real, 7000, 7);
  return setup.real.rows > 0 ? setup.real : generated;
}

}  // namespace

std::string machine_line(const Setup& setup) {
  utsname name{};
  uname(&name);
  std::ostringstream out;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  out << "nproc " << usable_cores();
  if (online > usable_cores()) out << " (of " << online << " CPUs online, the rest outside this process's affinity)";
  out << ", " << cpu_model() << ", kernel " << name.release
      << ", TMPDIR on " << filesystem_of(setup.scratch);
  const std::string thp = first_line_of("cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null");
  if (!thp.empty()) out << ", transparent huge pages " << thp;
  return out.str();
}

std::string load_average() { return first_line_of("cut -d' ' -f1-3 /proc/loadavg 2>/dev/null"); }

Setup make_setup(const Options& options, bool with_model) {
  Setup setup;
  const char* tmp = std::getenv("TMPDIR");
  setup.scratch = tmp != nullptr && tmp[0] != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  setup.cores = usable_cores();
  const fs::path real_path = fs::path(options.data_dir) / "binary.train";
  setup.real = read_binary_train(real_path.string());
  if (setup.real.rows > 0) {
    setup.data_note = "binary.train (" + std::to_string(setup.real.rows) + " x 28) from the data folder" +
                      "; the 300-tree model is trained on it; the 200000- and 100000-row matrices are its rows "
                      "drawn at random with 1% noise";
  } else {
    setup.data_note = "binary.train NOT FOUND at " + real_path.string() +
                      ": every matrix is generated (uniform features, labels from a noisy linear rule), the model "
                      "trained on 7000 generated rows";
  }
  const Matrix model_rows = setup.real.rows > 0 ? setup.real : generate_rows(setup.real, 7000, 7);
  setup.large = generate_rows(setup.real, large_rows, 11);
  setup.train = generate_rows(setup.real, train_rows, 12);
  setup.model_path = (setup.scratch / "bench-model-300.txt").string();
  if (with_model) train_model_file(model_rows, setup.model_path);
  return setup;
}

// The 3000-tree model, trained on first use.
const std::string& large_model_path(const Setup& setup) {
  static const std::string path = [&] {
    const std::string large = (setup.scratch / "bench-model-3000.txt").string();
    std::printf("  training the 3000-tree model...\n");
    std::fflush(stdout);
    train_model_file(model_rows_of(setup), large, 3000);
    return large;
  }();
  return path;
}

// The wide model, made on first use; empty when it could not be written.
const std::string& wide_model_path(const Setup& setup) {
  static const std::string path = [&] {
    const std::string narrow = (setup.scratch / "bench-model-10.txt").string();
    const std::string wide = (setup.scratch / "bench-model-wide.txt").string();
    train_model_file(model_rows_of(setup), narrow, 10);
    return write_wide_model(narrow, wide) ? wide : std::string();
  }();
  return path;
}

PredictWork predict_work(const Setup& setup, std::int64_t rows, int threads) {
  PredictWork work;
  work.features = setup.large.features.data();
  work.rows = rows;
  work.cols = setup.large.cols;
  work.model_path = setup.model_path;
  work.num_threads = threads;
  return work;
}

TrainWork train_work(const Setup& setup, int threads, const std::string& model_name) {
  TrainWork work;
  work.features = setup.train.features.data();
  work.labels = setup.train.labels.data();
  work.rows = setup.train.rows;
  work.cols = setup.train.cols;
  work.iterations = train_rounds;
  work.parameters = train_parameters;
  work.model_path = (setup.scratch / model_name).string();
  work.num_threads = threads;
  return work;
}

bool selected(const Options& options, const std::string& name) {
  return options.only.empty() || name.find(options.only) != std::string::npos;
}

std::string thread_label(int threads, int cores) {
  return threads == cores ? std::to_string(threads) + " (all)" : std::to_string(threads);
}

std::vector<int> lightgbm_thread_counts(int cores) {
  std::vector<int> counts{cores};
  if (cores > 2) counts.push_back(2);
  if (cores > 1) counts.push_back(1);
  return counts;
}

}  // namespace bench
