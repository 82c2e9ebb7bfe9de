// Soak: many host threads mixing training and prediction on LightGBM's
// example data for a bounded time. Every result must equal the one computed
// on a single thread beforehand, the trace log must stay whole and in
// timestamp order, and the resident set must stay flat. Not a CTest test:
// run it by hand (bench/soak/README.md) and read its summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arbor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- data

struct Matrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  // Holds rows * cols values, with row i, column j at i * cols + j. The pointers handed to arbor
  // rest on that size, so a reader that fills this must keep rows and cols in step with it.
  std::vector<double> features;  // row by row
  std::vector<double> labels;
  // Rows per query, in row order, adding up to rows. Stays empty for data read by read_delimited,
  // which has no queries.
  std::vector<std::int32_t> groups;

  // Returns a transposed copy and leaves the matrix as it is. With 2 rows and 3 columns, the value
  // at row 0, column 1 moves from index 0 * 3 + 1 = 1 to index 1 * 2 + 0 = 2.
  std::vector<double> column_major() const {
    std::vector<double> out(features.size());
    for (std::int64_t i = 0; i < rows; ++i) {
      for (std::int64_t j = 0; j < cols; ++j) out[j * rows + i] = features[i * cols + j];
    }
    return out;
  }
};

// Exit status 2 keeps a soak that could not be set up apart from one that ran and failed, for
// which main returns 1.
[[noreturn]] void fail_setup(const std::string& text) {
  std::fprintf(stderr, "soak: %s\n", text.c_str());
  std::exit(2);
}

// Tab-separated lines: the label, then the features.
Matrix read_delimited(const fs::path& path) {
  std::ifstream in(path);
  if (!in) fail_setup("cannot read " + path.string());
  Matrix m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    double value = 0;
    std::vector<double> row;
    while (fields >> value) row.push_back(value);
    // Two numbers are the least a line can hold, a label and one feature. This also keeps cols at
    // 1 or more after the first line, so that 0 below can stand for "width not known yet".
    if (row.size() < 2) fail_setup("short line in " + path.string());
    // The first non-empty line sets the width: 29 numbers give 28 columns. A later line of another
    // length ends the run, as it would shift the rows after it in the flat array.
    if (m.cols == 0) m.cols = static_cast<std::int64_t>(row.size()) - 1;
    if (static_cast<std::int64_t>(row.size()) - 1 != m.cols) fail_setup("ragged line in " + path.string());
    m.labels.push_back(row[0]);
    m.features.insert(m.features.end(), row.begin() + 1, row.end());
    ++m.rows;
  }
  return m;
}

// LibSVM lines (label index:value ...) made dense, with the query groups.
Matrix read_libsvm(const fs::path& path, const fs::path& query_path) {
  std::ifstream in(path);
  if (!in) fail_setup("cannot read " + path.string());
  // The pairs are kept per line first, because the width of the dense matrix is known only when
  // the highest index of the whole file has been seen.
  std::vector<std::vector<std::pair<std::int64_t, double>>> rows;
  Matrix m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    double label = 0;
    fields >> label;
    m.labels.push_back(label);
    // Added before the pairs are read, so a line with just a label still counts as a row, and its
    // features all become 0.
    rows.emplace_back();
    std::string pair;
    while (fields >> pair) {
      const std::size_t colon = pair.find(':');
      if (colon == std::string::npos) fail_setup("bad pair in " + path.string());
      const std::int64_t index = std::stoll(pair.substr(0, colon));
      rows.back().emplace_back(index, std::stod(pair.substr(colon + 1)));
      // Indices serve as column numbers unchanged, counting from 0. A line "1 0:0.5 3:1.2" needs
      // at least 4 columns, and its columns 1 and 2 stay 0.
      m.cols = std::max(m.cols, index + 1);
    }
  }
  m.rows = static_cast<std::int64_t>(rows.size());
  // Starts from zeros because the file leaves absent features out. If an index occurs twice in a
  // line, the later value wins.
  m.features.assign(static_cast<std::size_t>(m.rows * m.cols), 0.0);
  for (std::int64_t i = 0; i < m.rows; ++i) {
    for (const auto& [j, value] : rows[i]) m.features[i * m.cols + j] = value;
  }
  std::ifstream queries(query_path);
  if (!queries) fail_setup("cannot read " + query_path.string());
  std::int64_t sum = 0;
  // Reads until the end of the file or the first text that is not a number. Stopping early leaves
  // the sum short, which the check below reports.
  for (std::int32_t size = 0; queries >> size;) {
    m.groups.push_back(size);
    sum += size;
  }
  if (sum != m.rows) fail_setup(query_path.string() + " does not add up to the rows of " + path.string());
  return m;
}

// ---------------------------------------------------------------- jobs

struct Outcome {
  // What a call gave back, copied out of the library's memory. For a failed call the fields after
  // message keep their defaults, so two failures are equal when status and text agree.
  std::int32_t status = 0;
  std::string message;
  std::vector<double> predictions;
  std::int32_t num_classes = 0;
  std::int32_t iterations = 0;
  // Predictions are compared value by value with no tolerance, so a difference in the last bit
  // counts as a mismatch. That is why the training jobs ask for deterministic histograms.
  bool operator==(const Outcome&) const = default;
};

// Takes ownership of message: the text is copied, then the buffer goes back through lgbm_free. The
// caller must not touch the pointer afterwards.
Outcome take_message(std::int32_t status, char* message) {
  Outcome out;
  out.status = status;
  if (message != nullptr) out.message = message;
  lgbm_free(message);
  return out;
}

// One training call, ready to repeat. Workers share the job as const and run it at the same time,
// so run_train must not change it.
struct TrainJob {
  // Not owned. Points at a matrix in main, which outlives the workers. Labels and row count come
  // from here, while the features are the job's own copy.
  const Matrix* data;
  std::vector<double> features;  // in the job's layout
  std::string parameters;
  bool row_major;
  bool groups;
  std::vector<std::int32_t> bad_groups;  // when set, handed over in place of the data's groups
  int iterations;
  int num_threads;
  bool save;
};

// One prediction call, shared between the workers in the same way as a TrainJob.
struct PredictJob {
  const Matrix* data;
  std::vector<double> features;
  // Kept apart from data->cols so that a job can announce a width its model does not expect, which
  // is how the failing prediction is made.
  std::int64_t cols;
  std::string model;
  bool row_major;
  int num_iteration;
  int num_threads;
};

// training says which of the two members is filled in; the other is left empty and is not read by
// run.
struct Job {
  std::string name;
  bool training;
  TrainJob train;
  PredictJob predict;
};

// Builds the C structure from pointers into job and model_path, which both stay alive until
// lgbm_train returns. model_path matters only for a job with save set.
Outcome run_train(const TrainJob& job, const std::string& model_path) {
  lgbm_train_config config{};
  config.features = job.features.data();
  config.row_count = job.data->rows;
  config.column_count = job.data->cols;
  config.labels = job.data->labels.data();
  // An empty bad_groups means "use the data's own groups". This is a reference to one of the two
  // vectors, so nothing is copied and the pointer set below stays valid during the call.
  const std::vector<std::int32_t>& groups = job.bad_groups.empty() ? job.data->groups : job.bad_groups;
  if (job.groups) {
    config.group_sizes = groups.data();
    config.group_count = static_cast<std::int32_t>(groups.size());
  }
  config.num_iterations = job.iterations;
  config.parameters = job.parameters.c_str();
  config.model_path = job.save ? model_path.c_str() : nullptr;
  config.num_threads = job.num_threads;
  config.row_major = job.row_major ? 1 : 0;
  lgbm_train_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_train(&config, &result, &message);
  Outcome out = take_message(status, message);
  // The result is read and its predictions freed only on status 0. The copy has to come before
  // lgbm_free, since out outlives the library's buffer.
  if (status == 0) {
    out.predictions.assign(result.predictions, result.predictions + result.prediction_length);
    out.num_classes = result.num_classes;
    out.iterations = result.iterations_completed;
    lgbm_free(result.predictions);
  }
  return out;
}

// The counterpart of run_train for predictions. iterations stays 0 in the outcome, for the
// reference and the repeated calls alike, so it does not affect the comparison.
Outcome run_predict(const PredictJob& job) {
  lgbm_predict_config config{};
  config.features = job.features.data();
  config.row_count = job.data->rows;
  config.column_count = job.cols;
  config.model_path = job.model.c_str();
  config.num_threads = job.num_threads;
  config.num_iteration = job.num_iteration;
  config.row_major = job.row_major ? 1 : 0;
  lgbm_predict_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_predict(&config, &result, &message);
  Outcome out = take_message(status, message);
  if (status == 0) {
    out.predictions.assign(result.predictions, result.predictions + result.prediction_length);
    out.num_classes = result.num_classes;
    lgbm_free(result.predictions);
  }
  return out;
}

Outcome run(const Job& job, const std::string& model_path) {
  return job.training ? run_train(job.train, model_path) : run_predict(job.predict);
}

// ---------------------------------------------------------------- log check

// Follows arbor.log while the soak runs: every line must have the trace
// line's shape with a known tag, and the timestamps must not go back. The
// log is emptied when it passes 10 MiB; polled ten times a second, the
// follower sees that as the file becoming shorter than what it has read.
class LogFollower {
 public:
  explicit LogFollower(fs::path path) : path_(std::move(path)) {}

  // Reads what was added since the last call. The log may not exist until the library first writes
  // to it, so a failed open is no error: the next poll tries again.
  void poll() {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) return;
    // After the file has shrunk, the unfinished line in pending_ has lost its rest and is dropped.
    // last_stamp_ is kept, so timestamps must go on rising across the emptying too.
    if (static_cast<std::uint64_t>(status.st_size) < offset_) {
      ++truncations_;
      offset_ = 0;
      pending_.clear();
      continuation_ok_ = false;
    }
    char buffer[1 << 16];
    for (;;) {
      // Reads at the follower's own offset until nothing is left or a read fails. Either way
      // offset_ covers just the bytes taken in, and the next poll carries on from there.
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(offset_));
      if (got <= 0) break;
      offset_ += static_cast<std::uint64_t>(got);
      bytes_ += static_cast<std::uint64_t>(got);
      pending_.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      // Checks the complete lines and keeps the tail for the next read. With "abc\nde" pending,
      // "abc" is checked, start becomes 4, and "de" waits for its line break. Without this, a line
      // caught half written would count as malformed.
      for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        check(std::string_view(pending_).substr(start, end - start));
      }
      pending_.erase(0, start);
    }
  }

  ~LogFollower() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Written by the watcher thread with no lock. main reads these after joining that thread, and
  // must not do so earlier.
  std::uint64_t lines = 0, bytes_ = 0, continuation_lines = 0, malformed = 0, out_of_order = 0, truncations_ = 0;
  std::map<std::string, std::uint64_t> by_tag;
  std::string first_malformed;

 private:
  // Checks the shape alone: digits where the pattern has a d, the same separator elsewhere. Ranges
  // are not checked, so a month of 99 would pass. The fixed width is what lets check compare
  // stamps as text.
  static bool is_timestamp(std::string_view text) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd.dddddd";
    if (text.size() != 26) return false;
    for (std::size_t i = 0; i < 26; ++i) {
      if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
    }
    return true;
  }

  // Sorts a line into one of three kinds: a trace line with a known tag, a continuation of a
  // LightGBM text, or malformed.
  void check(std::string_view line) {
    ++lines;
    // A tag missing from this list makes its lines malformed and fails the soak, so a new tag in
    // the trace log has to be added here as well.
    static const std::vector<std::string> tags = {"train",   "train.features",   "train.predict", "train.predict.input",
                                                  "predict", "predict.features", "predict.input", "lgbm",
                                                  "native"};
    // The stamp fills positions 0 to 25, " [" is at 26 and 27, and the tag starts at 28. For the
    // tag train, the closing "] " is found at 33, and 33 - 28 = 5 characters are taken.
    const std::size_t close = line.size() >= 28 ? line.find("] ", 28) : std::string_view::npos;
    if (line.size() >= 28 && is_timestamp(line.substr(0, 26)) && line.substr(26, 2) == " [" &&
        close != std::string_view::npos) {
      const std::string tag(line.substr(28, close - 28));
      // A line with a valid stamp but an unknown tag is bad even straight after an lgbm line; it
      // is not passed off as a continuation.
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
        bad(line);
        return;
      }
      ++by_tag[tag];
      const std::string stamp(line.substr(0, 26));
      // Year first and zero-padded, the stamps sort as text just as they do in time. Equal stamps
      // are in order. The last stamp is replaced even after a step back, so seconds 5, 3, 4 count
      // once, not twice.
      if (stamp < last_stamp_) ++out_of_order;
      last_stamp_ = stamp;
      // LightGBM's texts may carry their own line breaks into the file; the
      // lines they start follow an "lgbm" line.
      continuation_ok_ = tag == "lgbm";
      return;
    }
    // The flag stays set here, so a LightGBM text may run over several lines. It ends with the
    // next trace line of another tag or when the log is emptied.
    if (continuation_ok_) {
      ++continuation_lines;
      return;
    }
    bad(line);
  }

  void bad(std::string_view line) {
    // Counts each bad line but keeps the text of the first one, cut to 200 characters so that a
    // damaged log cannot flood the summary.
    if (malformed++ == 0) first_malformed = std::string(line.substr(0, 200));
  }

  fs::path path_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::string pending_;
  std::string last_stamp_;
  bool continuation_ok_ = false;
};

// ---------------------------------------------------------------- memory

std::int64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::int64_t kib = 0;
      status >> kib;
      return kib;
    }
    // Skips the rest of the line, so that the next word read is again a key and not part of a
    // value.
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

struct Sample {
  double seconds;
  std::int64_t kib;
};

// Least-squares slope of the samples from `from` seconds on, in KiB a minute.
double slope_kib_per_minute(const std::vector<Sample>& samples, double from) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    if (s.seconds < from) continue;
    n += 1;
    sx += s.seconds;
    sy += static_cast<double>(s.kib);
    sxx += s.seconds * s.seconds;
    sxy += s.seconds * static_cast<double>(s.kib);
  }
  // One sample, or samples all at the same moment, define no line. Returning 0 avoids the division
  // by zero.
  if (n < 2 || n * sxx - sx * sx == 0) return 0;
  return (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60.0;
}

// ---------------------------------------------------------------- main

struct Options {
  double duration = 180;
  int threads = 32;
  int per_call = 2;  // LightGBM threads of every call
  bool mixed = false;
  fs::path data;
  bool keep = false;
};

// Later arguments override earlier ones, and --data overrides the folder built in through
// ARBOR_SOAK_DATA_DIR. An unknown argument prints the usage and exits with 2.
Options parse(int argc, char** argv) {
  Options options;
#ifdef ARBOR_SOAK_DATA_DIR
  options.data = ARBOR_SOAK_DATA_DIR;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop does not take it for an option. It must therefore be
    // called once per option that has a value, and not at all for the flags.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail_setup("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--duration") {
      options.duration = std::stod(value());
    } else if (arg == "--threads") {
      options.threads = std::stoi(value());
    } else if (arg == "--per-call") {
      options.per_call = std::stoi(value());
    } else if (arg == "--mixed-threads") {
      options.mixed = true;
    } else if (arg == "--data") {
      options.data = value();
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--duration SECONDS (180)] [--threads N (32)] [--per-call N (2)] [--mixed-threads]\n"
                   "          [--data DIR (bench/data)] [--keep]\n"
                   "  --per-call N      the num_threads of every call\n"
                   "  --mixed-threads   calls with 1 and 2 threads at once instead (LightGBM 4.7.0 can crash)\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return options;
}

std::string megabytes(std::int64_t kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // what was printed survives a crash
  for (const char* file : {"binary.train", "multiclass.train", "rank.train", "rank.train.query"}) {
    if (!fs::exists(options.data / file)) {
      fail_setup("data file " + (options.data / file).string() +
                 " is missing. The soak reads LightGBM's example data from the project's bench/data folder; "
                 "pass --data DIR to name another folder.");
    }
  }

  // The trace log of this run alone: a fresh temporary directory.
  std::string pattern = (fs::temp_directory_path() / "arbor-soak-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern names the real directory only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr) fail_setup("mkdtemp failed");
  const fs::path scratch = pattern;
  // Has to come before the first call into arbor, so that the log lands where the follower looks,
  // and before any thread starts, as changing the environment is not thread-safe.
  setenv("TMPDIR", scratch.c_str(), 1);
  const fs::path log_path = scratch / "arbor.log";

  const Matrix binary = read_delimited(options.data / "binary.train");
  const Matrix multiclass = read_delimited(options.data / "multiclass.train");
  const Matrix rank = read_libsvm(options.data / "rank.train", options.data / "rank.train.query");
  const char* omp_threads = std::getenv("OMP_NUM_THREADS");
  const char* omp_wait = std::getenv("OMP_WAIT_POLICY");
  std::printf("soak: %d host threads, %.0f s, LightGBM threads per call: %s, %u processors, OMP_NUM_THREADS=%s, "
              "OMP_WAIT_POLICY=%s\n",
              options.threads, options.duration,
              options.mixed ? "1 and 2 mixed" : std::to_string(options.per_call).c_str(),
              std::thread::hardware_concurrency(),
              omp_threads != nullptr ? omp_threads : "(unset)", omp_wait != nullptr ? omp_wait : "(unset)");
  std::printf("soak: data binary %lldx%lld, multiclass %lldx%lld, rank %lldx%lld in %zu queries\n",
              static_cast<long long>(binary.rows), static_cast<long long>(binary.cols),
              static_cast<long long>(multiclass.rows), static_cast<long long>(multiclass.cols),
              static_cast<long long>(rank.rows), static_cast<long long>(rank.cols), rank.groups.size());

  // Results must not depend on the thread count that other calls set at the
  // same time, nor on timing: deterministic, column-wise histograms.
  const std::string stable = " deterministic=true force_col_wise=true";
  const fs::path models = scratch / "models";
  fs::create_directories(models);
  const std::string binary_model = (models / "binary.txt").string();
  const std::string multiclass_model = (models / "multiclass.txt").string();
  const std::string rank_model = (models / "rank.txt").string();

  std::vector<Job> jobs;
  // Stores the address of data, so it must be given a matrix that lives as long as the jobs. The
  // features are copied in the layout that row_major announces to the library.
  const auto train_job = [&](std::string name, const Matrix& data, std::string parameters, bool row_major, bool groups,
                             int iterations, int num_threads, bool save) {
    Job job{std::move(name), true, {}, {}};
    job.train = TrainJob{&data, row_major ? data.features : data.column_major(), parameters + stable, row_major,
                         groups, {}, iterations, num_threads, save};
    jobs.push_back(std::move(job));
  };
  const auto predict_job = [&](std::string name, const Matrix& data, std::string model, bool row_major,
                               int num_iteration, int num_threads) {
    Job job{std::move(name), false, {}, {}};
    job.predict = PredictJob{&data, row_major ? data.features : data.column_major(), data.cols, std::move(model),
                             row_major, num_iteration, num_threads};
    jobs.push_back(std::move(job));
  };
  train_job("train binary, saved", binary, "objective=binary", true, false, 10, 1, true);
  train_job("train multiclass, column-major", multiclass, "objective=multiclass num_class=5",
            false, false, 6, 2, false);
  train_job("train lambdarank, groups", rank, "objective=lambdarank", true, true, 8, 1, false);
  predict_job("predict binary", binary, binary_model, true, 0, 1);
  predict_job("predict multiclass, column-major, 4 of 8 iterations", multiclass, multiclass_model, false, 4, 2);
  predict_job("predict lambdarank", rank, rank_model, true, 0, 1);
  // Two failing calls, their messages compared too.
  predict_job("predict binary with one column short (fails)", binary, binary_model, true, 0, 1);
  // The feature buffer keeps its full width and only the announced count shrinks, so the call
  // still describes less memory than there is.
  jobs.back().predict.cols = binary.cols - 1;
  train_job("train lambdarank, groups one row short (fails)", rank, "objective=lambdarank", true, true, 8, 1, false);
  jobs.back().train.bad_groups = rank.groups;
  // The sizes now add up to one less than the row count. The change is made to the job's copy;
  // rank.groups, which other jobs use, stays intact.
  jobs.back().train.bad_groups.back() -= 1;

  // LightGBM keeps the thread count of the last call that set one in one
  // process-wide variable (LGBM_DEFAULT_NUM_THREADS), and sizes per-thread
  // buffers by it before the parallel region that indexes them reads it
  // again: concurrent calls with different counts can overrun those buffers
  // and crash the process. Every call uses one count unless asked otherwise.
  if (!options.mixed) {
    // The conditional picks the field itself, not its value, so the assignment sets the count of
    // the training or of the prediction part. With --mixed-threads the 1s and 2s given above stay.
    for (Job& job : jobs) (job.training ? job.train.num_threads : job.predict.num_threads) = options.per_call;
  }

  // The models that the predictions load, and every job's result on one
  // thread: the references.
  const auto make_model = [&](const Matrix& data, const std::string& parameters, bool groups, int iterations,
                              const std::string& path) {
    TrainJob job{&data, data.features, parameters + stable, true, groups, {}, iterations, 1, true};
    const Outcome made = run_train(job, path);
    if (made.status != 0) fail_setup("training the model " + path + " failed: " + made.message);
  };
  make_model(binary, "objective=binary verbose=-1", false, 12, binary_model);
  make_model(multiclass, "objective=multiclass num_class=5 verbose=-1", false, 8, multiclass_model);
  make_model(rank, "objective=lambdarank verbose=-1", true, 8, rank_model);

  const auto started_reference = Clock::now();
  std::vector<Outcome> reference;
  std::vector<double> single_seconds;
  for (const Job& job : jobs) {
    const auto t0 = Clock::now();
    // The calls run one after another, with no other host thread calling arbor. For the two
    // failing jobs the reference is their error status and message, which the workers' calls must
    // then repeat exactly.
    reference.push_back(run(job, (models / "reference" / "model.txt").string()));
    single_seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    const Outcome& r = reference.back();
    std::printf("soak: reference %-55s status %d, %zu values, %.3f s%s%s\n", job.name.c_str(), r.status,
                r.predictions.size(), single_seconds.back(), r.message.empty() ? "" : ", message: ",
                r.message.c_str());
  }
  std::printf("soak: references in %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started_reference).count());

  // The soak itself.
  struct Counts {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<double> seconds{0};
  };
  // Sized once, one entry per job. The atomics inside can be neither copied nor moved, so this
  // vector cannot be grown later.
  std::vector<Counts> counts(jobs.size());
  std::mutex report_lock;
  std::string first_mismatch;
  std::atomic<bool> stop{false};
  const auto begin = Clock::now();
  const auto deadline = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));

  std::vector<Sample> samples;
  // Taken after the references, so the baseline already includes the data, the jobs and whatever
  // the library kept from its first calls.
  samples.push_back({0.0, resident_kib()});
  LogFollower follower(log_path);
  std::thread watcher([&] {
    // Aims at about 60 samples: 180 s gives one every 3 s. Below 60 s the floor of one second
    // applies, so a 30 s run gets about 30.
    const double every = std::max(1.0, options.duration / 60.0);
    double next_sample = every;
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      follower.poll();
      const double now = std::chrono::duration<double>(Clock::now() - begin).count();
      if (now >= next_sample) {
        samples.push_back({now, resident_kib()});
        // Steps along a fixed grid instead of counting from now, so the delay of a late wake-up
        // does not add up over the run.
        next_sample += every;
      }
    }
    // stop is set after the workers have been joined, so this last poll also sees the lines their
    // final calls wrote.
    follower.poll();
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < options.threads; ++t) {
    // t is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and stays valid, as main joins the workers before leaving.
    workers.emplace_back([&, t] {
      // A path per thread keeps two workers running the saving job at once from writing to the
      // same file.
      const std::string model_path = (models / ("thread" + std::to_string(t)) / "binary" / "model.txt").string();
      // Thread t starts at job t modulo 8 and walks through the list in a circle, so different
      // jobs overlap from the start. With 32 threads, four begin on each job. The deadline is
      // checked between calls, so a call under way is finished.
      for (std::size_t i = static_cast<std::size_t>(t); Clock::now() < deadline; ++i) {
        const std::size_t j = i % jobs.size();
        const auto t0 = Clock::now();
        const Outcome out = run(jobs[j], model_path);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        counts[j].calls.fetch_add(1);
        counts[j].seconds.fetch_add(took);
        if (!(out == reference[j])) {
          counts[j].mismatches.fetch_add(1);
          // The counters are atomic, but the text is not, so it needs the lock. It keeps the
          // mismatch whose thread gets here first.
          const std::lock_guard<std::mutex> guard(report_lock);
          if (first_mismatch.empty()) {
            first_mismatch = jobs[j].name + " on thread " + std::to_string(t) + ": status " +
                             std::to_string(out.status) + " message \"" + out.message + "\"";
          }
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Measured after the last call has ended, so it can exceed the requested duration. The rates and
  // the half-time mark below use this value.
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  stop.store(true);
  watcher.join();
  // The watcher also appends to samples, without a lock. This is sound only because main adds its
  // first sample before starting the watcher and this one after joining it.
  samples.push_back({elapsed, resident_kib()});

  // Summary.
  std::uint64_t total = 0, mismatches = 0;
  std::printf("\nsoak: %d host threads for %.1f s\n", options.threads, elapsed);
  std::printf("%-55s %8s %10s %12s %12s\n", "job", "calls", "mismatch", "mean s", "1-thread s");
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const std::uint64_t calls = counts[j].calls.load();
    total += calls;
    mismatches += counts[j].mismatches.load();
    std::printf("%-55s %8llu %10llu %12.3f %12.3f\n", jobs[j].name.c_str(), static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(counts[j].mismatches.load()),
                calls > 0 ? counts[j].seconds.load() / static_cast<double>(calls) : 0.0, single_seconds[j]);
  }
  std::printf("soak: %llu calls (%.1f a second), %llu results different from the single-thread ones\n",
              static_cast<unsigned long long>(total), static_cast<double>(total) / elapsed,
              static_cast<unsigned long long>(mismatches));
  if (!first_mismatch.empty()) std::printf("soak: first difference: %s\n", first_mismatch.c_str());

  std::printf("soak: log %llu lines read (%.1f MiB), %llu LightGBM continuation lines, %llu malformed, "
              "%llu out of timestamp order, emptied %llu times at its size limit\n",
              static_cast<unsigned long long>(follower.lines), static_cast<double>(follower.bytes_) / 1048576.0,
              static_cast<unsigned long long>(follower.continuation_lines),
              static_cast<unsigned long long>(follower.malformed),
              static_cast<unsigned long long>(follower.out_of_order),
              static_cast<unsigned long long>(follower.truncations_));
  if (!follower.first_malformed.empty()) std::printf("soak: first malformed line: %s\n", follower.first_malformed.c_str());
  std::string tags;
  for (const auto& [tag, n] : follower.by_tag) tags += " " + tag + "=" + std::to_string(n);
  std::printf("soak: log lines by tag:%s\n", tags.c_str());

  // The C heap's per-thread arenas grow while the threads warm up; flat
  // means no growth over the second half.
  std::int64_t peak = 0;
  std::int64_t at_half = samples.front().kib;
  for (const Sample& s : samples) {
    peak = std::max(peak, s.kib);
    // Samples are in time order, so the last one at or before half time remains. With 181 s
    // elapsed and samples at 87, 90 and 93 s, half time is 90.5 and the one at 90 s is used.
    if (s.seconds <= elapsed / 2) at_half = s.kib;
  }
  std::printf("soak: resident set before %s, at half time %s, at the end %s (%+lld KiB), peak %s; "
              "slope over the second half %+.0f KiB a minute\n",
              megabytes(samples.front().kib).c_str(), megabytes(at_half).c_str(), megabytes(samples.back().kib).c_str(),
              static_cast<long long>(samples.back().kib - at_half), megabytes(peak).c_str(),
              slope_kib_per_minute(samples, elapsed / 2));
  std::string series;
  for (const Sample& s : samples) {
    char text[48];
    std::snprintf(text, sizeof text, " %.0fs:%.0f", s.seconds, static_cast<double>(s.kib) / 1024.0);
    series += text;
  }
  std::printf("soak: resident set in MiB over time:%s\n", series.c_str());

  if (options.keep) {
    std::printf("soak: log and models kept in %s\n", scratch.c_str());
  } else {
    // The error code overload does not throw, so a failed clean-up cannot change the result of the
    // soak.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  // Memory growth is not part of the verdict: the figures above are for the reader to judge.
  // Continuation lines and emptied logs are normal and do not count against the run either.
  const bool clean = mismatches == 0 && follower.malformed == 0 && follower.out_of_order == 0;
  std::printf("soak: %s\n", clean ? "clean" : "FAILED");
  return clean ? 0 : 1;
}
