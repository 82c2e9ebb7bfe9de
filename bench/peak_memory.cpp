// Peak resident memory of one call, in a child process per path and case:
// a 200000-row, a one-row and a wide prediction and a training, LightGBM at
// all cores, the paths alternating, set against the copy of the features
// that arbor must make.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "child_process.h"
#include "scenarios.h"
#include "stats.h"
#include "wide_model.h"

namespace bench {
namespace {

// Both figures come from one child process and are in kB, the unit of /proc/self/status. Their
// difference is what the call added.
struct MemoryReading {
  double before_kb = 0;  // resident set just before the measured call
  double peak_kb = 0;    // peak of the process, the measured call included
};

// Figures of one case, in kB. If arbor adds 50000, the direct path 4000 and the copy is 43750,
// beyond_kb() is 2250, above the 2048 that the table accepts. A negative result means arbor added
// less than the direct path plus the copy.
struct MemoryRow {
  std::string label;
  double direct_peak_kb = 0, arbor_peak_kb = 0;
  double direct_added_kb = 0, arbor_added_kb = 0;
  double copy_kb = 0;
  double beyond_kb() const { return arbor_added_kb - direct_added_kb - copy_kb; }
};

// Runs this program again with --rss-child and reads the "rss" line that rss_child prints. The
// search goes from the end, so earlier output of the child does not matter. Without such a line
// both figures stay 0.
MemoryReading run_rss_child(const std::string& self, const Options& options, const std::string& which,
                            const std::string& path, int threads, const std::string& model_path) {
  const std::string text =
      run_self(self, {"--rss-child", which, path, std::to_string(threads), model_path, "--data", options.data_dir});
  MemoryReading reading;
  const auto at = text.rfind("rss ");
  if (at != std::string::npos) std::sscanf(text.c_str() + at, "rss %lf %lf", &reading.before_kb, &reading.peak_kb);
  return reading;
}

}  // namespace

// Runs in the child: prepares the chosen call, warms up, resets the peak, then measures a single
// call. A fresh process per reading keeps memory retained from one path out of the other's
// figures.
int rss_child(const Options& options, const std::string& which, const std::string& path, int threads,
              const std::string& model_path) {
  Setup setup = make_setup(options, false);
  setup.model_path = model_path;
  // The warm-up is a small call of the same path: it starts LightGBM's
  // threads and the library's one-time steps.
  std::function<CallTiming()> call, warm_up;
  const bool arbor = path == "arbor";
  // Declared outside the branch because the work structs hold a bare pointer into its features,
  // which the calls below still read after the branch has ended.
  static Matrix wide;
  if (which == "predict-wide") {
    wide = wide_rows(setup.large, 64);
    PredictWork work;
    work.features = wide.features.data();
    work.rows = wide.rows;
    work.cols = wide.cols;
    work.model_path = model_path;
    work.num_threads = threads;
    PredictWork small = work;
    small.rows = 1;
    // The lambdas capture by value, since work and small are gone when the branch ends.
    call = [work, arbor] { return arbor ? predict_arbor(work) : predict_direct(work); };
    warm_up = [small, arbor] { return arbor ? predict_arbor(small) : predict_direct(small); };
  } else if (which == "predict-large" || which == "predict-small") {
    const PredictWork work = predict_work(setup, which == "predict-large" ? large_rows : 1, threads);
    const PredictWork small = predict_work(setup, 1, threads);
    call = [work, arbor] { return arbor ? predict_arbor(work) : predict_direct(work); };
    warm_up = [small, arbor] { return arbor ? predict_arbor(small) : predict_direct(small); };
  } else {
    // Reached for any other value of which, not just "train". The path is part of the model file's
    // name, so the two paths use different names.
    const TrainWork work = train_work(setup, threads, "bench-rss-" + path + "-model.txt");
    TrainWork small = work;
    // The matrix is stored row by row, so a smaller row count simply reads its first rows;
    // features and labels need no copy.
    small.rows = 2000;
    small.iterations = 2;
    call = [work, arbor] { return arbor ? train_arbor(work) : train_direct(work); };
    warm_up = [small, arbor] { return arbor ? train_arbor(small) : train_direct(small); };
  }
  warm_up();
  // Finds the line that starts with key and parses the number after it. atof skips the blanks and
  // stops at the unit, so "VmRSS:   1234 kB" gives 1234. A missing key gives 0.
  auto read_status = [](const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
    }
    return 0.0;
  };
  // "5" resets the peak resident set (VmHWM) to the current one.
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
  const double before = read_status("VmRSS:");
  call();
  const double peak = read_status("VmHWM:");
  // The format must match the sscanf in run_rss_child.
  std::printf("rss %.0f %.0f\n", before, peak);
  return 0;
}

void peak_memory(Context& context) {
  const Setup& setup = context.setup;
  std::vector<MemoryRow> rows;
  struct MemoryCase {
    const char* which;
    const char* label;
    double copy_bytes;
    std::string model;
  };
  // Each copy size is the feature matrix in bytes: 200000 rows x 28 doubles of 8 bytes are
  // 44800000 bytes, or 43750 kB after the division by 1024 below.
  const MemoryCase cases[] = {
      {"predict-large", "predict 200000 rows", static_cast<double>(setup.large.features.size() * sizeof(double)),
       setup.model_path},
      {"predict-small", "predict 1 row", static_cast<double>(feature_count * sizeof(double)), setup.model_path},
      {"predict-wide", "predict 64 rows x 200001 (wide model)", static_cast<double>(64 * wide_columns * sizeof(double)),
       wide_model_path(setup)},
      {"train", "train 100000 rows", static_cast<double>(setup.train.features.size() * sizeof(double)),
       setup.model_path},
  };
  for (const MemoryCase& c : cases) {
    std::vector<double> direct_peak, arbor_peak, direct_added, arbor_added;
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 2; ++k) {
        // The order is direct, arbor in the first round and arbor, direct in the second, so each
        // path goes first once and yields two readings.
        const bool arbor_turn = (i + k) % 2 == 1;
        const MemoryReading r =
            run_rss_child(context.self, context.options, c.which, arbor_turn ? "arbor" : "direct", setup.cores, c.model);
        (arbor_turn ? arbor_peak : direct_peak).push_back(r.peak_kb);
        (arbor_turn ? arbor_added : direct_added).push_back(r.peak_kb - r.before_kb);
      }
    }
    MemoryRow row{c.label,          median(direct_peak), median(arbor_peak), median(direct_added),
                  median(arbor_added), c.copy_bytes / 1024.0};
    std::printf("  memory %s: peak direct %.1f MiB, arbor %.1f MiB\n", c.label, row.direct_peak_kb / 1024,
                row.arbor_peak_kb / 1024);
    std::fflush(stdout);
    rows.push_back(row);
  }
  
  std::string table =
      "Peak resident memory (VmHWM) of one call in a child process per path, LightGBM at all cores, mean of 2 per "
      "path, alternating. Added = the peak during the call minus the resident set before it; beyond the copy = "
      "arbor's added - the direct path's added - one feature matrix (target: 0, within 2 MiB, the rounding of the "
      "copy to huge pages):\n\n| case | peak ratio | direct peak MiB | arbor peak MiB | direct added MiB | arbor "
      "added MiB | feature copy MiB | beyond the copy MiB | met |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const MemoryRow& row : rows) {
    char line[512];
    std::snprintf(line, sizeof line, "| %s | %s | %.1f | %.1f | %.1f | %.1f | %.2f | %+.1f | %s |\n",
                  row.label.c_str(), fixed(row.arbor_peak_kb / row.direct_peak_kb, 3).c_str(),
                  row.direct_peak_kb / 1024, row.arbor_peak_kb / 1024, row.direct_added_kb / 1024,
                  row.arbor_added_kb / 1024, row.copy_kb / 1024, row.beyond_kb() / 1024,
                  row.beyond_kb() <= 2048 ? "yes" : "**no**");
    table += line;
  }
  context.report.add_section(table);
}

}  // namespace bench
