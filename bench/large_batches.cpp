// Predictions of 1M and 10M rows and a training at 1M rows, both paths at the
// same thread count: each call in a child process of its own, the paths
// alternating within each pair, the time of the call and the child's peak
// resident memory (ru_maxrss) read there. The host's matrix is most of both
// peaks; what arbor adds is one block of rows.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "scenarios.h"
#include "stats.h"

namespace bench {
namespace {

constexpr int large_columns = 20;
constexpr int large_model_trees = 100;
constexpr int large_train_rounds = 50;
constexpr const char* large_parameters = "objective=binary verbose=-1";

// Uniform values in [0, 1) from a counter (splitmix64), the same in every
// child; the label is 1 where the first two columns sum above 1, with noise.
void generate(std::int64_t rows, std::vector<double>& features, std::vector<double>& labels) {
  features.resize(static_cast<std::size_t>(rows) * large_columns);
  std::uint64_t state = 42;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  };
  for (double& value : features) value = next();
  labels.resize(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    const double* row = features.data() + i * large_columns;
    labels[static_cast<std::size_t>(i)] = row[0] + row[1] + 0.2 * next() > 1.1 ? 1.0 : 0.0;
  }
}

// The model that the predictions apply: trained directly, once per run.
std::string large_model(const Setup& setup) {
  const std::string path = (setup.scratch / "bench-20-columns-model.txt").string();
  std::vector<double> features, labels;
  generate(50000, features, labels);
  TrainWork work;
  work.features = features.data();
  work.labels = labels.data();
  work.rows = 50000;
  work.cols = large_columns;
  work.iterations = large_model_trees;
  work.parameters = large_parameters;
  work.model_path = path;
  work.num_threads = setup.cores;
  train_direct(work);
  return path;
}

struct ChildReading {
  double wall_ms = 0;
  double lightgbm_ms = 0;  // inside LGBM_* calls
  double peak_mib = 0;
};

ChildReading run_child(const Context& context, const std::string& which, bool arbor, std::int64_t rows, int threads,
                       const std::string& model) {
  const std::string text = run_self(context.self, {"--large-child", which, arbor ? "arbor" : "direct",
                                                   std::to_string(rows), std::to_string(threads), model});
  ChildReading reading;
  const auto at = text.rfind("large ");
  if (at != std::string::npos) {
    std::sscanf(text.c_str() + at, "large %lf %lf %lf", &reading.wall_ms, &reading.lightgbm_ms, &reading.peak_mib);
  }
  return reading;
}

}  // namespace

int large_child(const std::string& which, const std::string& path, std::int64_t rows, int threads,
                const std::string& model_path) {
  std::vector<double> features, labels;
  generate(rows, features, labels);
  const bool arbor = path == "arbor";
  CallTiming timing;
  if (which == "predict") {
    PredictWork work;
    work.features = features.data();
    work.rows = rows;
    work.cols = large_columns;
    work.model_path = model_path;
    work.num_threads = threads;
    PredictWork small = work;
    small.rows = 100;
    (void)(arbor ? predict_arbor(small) : predict_direct(small));  // LightGBM's threads and the one-time steps
    timing = arbor ? predict_arbor(work) : predict_direct(work);
  } else {
    TrainWork work;
    work.features = features.data();
    work.labels = labels.data();
    work.rows = rows;
    work.cols = large_columns;
    work.iterations = large_train_rounds;
    work.parameters = large_parameters;
    work.model_path = model_path;
    work.num_threads = threads;
    TrainWork small = work;
    small.rows = 2000;
    small.iterations = 2;
    (void)(arbor ? train_arbor(small) : train_direct(small));
    timing = arbor ? train_arbor(work) : train_direct(work);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("large %.3f %.3f %.3f\n", static_cast<double>(timing.wall_ns) / 1e6,
              static_cast<double>(timing.lightgbm_ns) / 1e6, static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}

void large_batches(Context& context) {
  const Setup& setup = context.setup;
  const int threads = setup.cores < 4 ? setup.cores : 4;
  std::printf("  large batches: the %d-tree model of %d columns...\n", large_model_trees, large_columns);
  std::fflush(stdout);
  const std::string model = large_model(setup);
  struct Case {
    const char* label;
    const char* which;
    std::int64_t rows;
    int pairs;
    double time_target, memory_target;
  };
  const Case cases[] = {
      {"predict 1M rows", "predict", 1000000, 5, 1.00, 1.05},
      {"predict 10M rows", "predict", 10000000, 3, 1.00, 1.05},
      {"train 1M rows, 50 rounds", "train", 1000000, 5, 1.02, 1.10},
  };
  std::string table = "Large batches, " + std::to_string(large_columns) + " columns, both paths at " +
                      std::to_string(threads) +
                      " LightGBM threads, each call in a child process of its own, the paths alternating within "
                      "each pair: time of the call, peak resident memory of the child (ru_maxrss, the host's "
                      "matrix included), medians of the pairs. Own-time ratio = 1 + arbor's time outside LGBM_* "
                      "calls / the direct call's time (the steady estimate); LightGBM ratio = the time inside "
                      "LGBM_* calls, arbor / direct:\n\n| case | pairs | time ratio | own-time ratio | LightGBM "
                      "ratio | target | direct ms | arbor ms | peak ratio | target | direct peak MiB | arbor peak "
                      "MiB | met |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Case& c : cases) {
    std::vector<double> ratios, own_ratios, lightgbm_ratios, peak_ratios, direct_ms, arbor_ms, direct_peak, arbor_peak;
    for (int pair = 0; pair < c.pairs; ++pair) {
      ChildReading readings[2];
      for (int k = 0; k < 2; ++k) {
        const bool arbor = (pair + k) % 2 == 1;
        // A training saves its model beside the one that the predictions read.
        const std::string trained =
            (setup.scratch / (std::string("bench-large-") + (arbor ? "arbor" : "direct") + "-model.txt")).string();
        const std::string out = std::string(c.which) == "train" ? trained : model;
        readings[arbor ? 1 : 0] = run_child(context, c.which, arbor, c.rows, threads, out);
      }
      direct_ms.push_back(readings[0].wall_ms);
      arbor_ms.push_back(readings[1].wall_ms);
      direct_peak.push_back(readings[0].peak_mib);
      arbor_peak.push_back(readings[1].peak_mib);
      ratios.push_back(readings[1].wall_ms / readings[0].wall_ms);
      own_ratios.push_back(1 + (readings[1].wall_ms - readings[1].lightgbm_ms) / readings[0].wall_ms);
      lightgbm_ratios.push_back(readings[1].lightgbm_ms / readings[0].lightgbm_ms);
      peak_ratios.push_back(readings[1].peak_mib / readings[0].peak_mib);
      std::printf("  %s, pair %d: time %.3f (own %.3f, LightGBM %.3f), peak %.1f / %.1f MiB\n", c.label, pair + 1,
                  ratios.back(), own_ratios.back(), lightgbm_ratios.back(), readings[1].peak_mib,
                  readings[0].peak_mib);
      std::fflush(stdout);
    }
    const double ratio = median(ratios);
    const double peak_ratio = median(peak_ratios);
    char line[512];
    std::snprintf(line, sizeof line, "| %s | %d | %s | %s | %s | %.2f | %.0f | %.0f | %s | %.2f | %.0f | %.0f | %s |\n",
                  c.label, c.pairs, fixed(ratio, 3).c_str(), fixed(median(own_ratios), 3).c_str(),
                  fixed(median(lightgbm_ratios), 3).c_str(), c.time_target, median(direct_ms), median(arbor_ms),
                  fixed(peak_ratio, 3).c_str(), c.memory_target, median(direct_peak), median(arbor_peak),
                  ratio <= c.time_target && peak_ratio <= c.memory_target ? "yes" : "**no**");
    table += line;
  }
  context.report.add_section(table);
}

}  // namespace bench
