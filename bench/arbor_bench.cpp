// arbor_bench: what a host pays for going through arbor instead of calling
// LightGBM's C API itself. Every case runs both paths in this one process on
// the same data and parameters, alternating which goes first, and reports
// the median of the per-pair ratios (arbor / direct), beside arbor's own
// time inside each call (wall time minus the time inside LGBM_* calls, read
// from the clocking interposer), which stays steady when the machine is
// shared. Peak memory comes from child processes, one per path and case.
//
// This file holds the command line and the list of scenarios, each in a
// file of its own (scenarios.h); the pairs, the clock and the tables are
// shared by all (pairs.h, clock.h, report.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "beside_training.h"
#include "clock.h"
#include "copy_modes.h"
#include "first_call.h"
#include "model_load.h"
#include "scenarios.h"
#include "wide_model.h"

namespace bench {
namespace {

struct Scenario {
  const char* name;  // what --only matches
  std::function<bool(Context&)> run;
};

// In the order of a full run: the one-row prediction first, with the
// process's one-time steps in its warm-up.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      {"predict 1 row", [](Context& c) { return predict_one_row(c), true; }},
      {"predict wide", predict_wide},
      {"trace line", [](Context& c) { return trace_line(c), true; }},
      {"predict 200000 rows", [](Context& c) { return predict_batch(c), true; }},
      {"train", [](Context& c) { return train(c), true; }},
      {"host threads", [](Context& c) { return host_threads(c), true; }},
      {"memory",
       [](Context& c) {
         if (!c.options.skip_memory) peak_memory(c);
         return true;
       }},
      {"large batches", [](Context& c) { return large_batches(c), true; }},
      {"model load",
       [](Context& c) {
         std::printf("  model load: the 3000-tree model, then the read and check against LightGBM's parse...\n");
         std::fflush(stdout);
         c.report.add_section(model_load_report(
             {{"300 trees", c.setup.model_path}, {"3000 trees", large_model_path(c.setup)}}, c.setup.cores,
             c.options.budget_scale));
         return true;
       }},
      {"beside training",
       [](Context& c) {
         std::printf("  prediction beside a training...\n");
         std::fflush(stdout);
         std::string text;
         for (int threads : {1, 0}) {
           if (!text.empty()) text += '\n';
           text += prediction_beside_training(c.setup.large, c.setup.train, c.setup.model_path, c.setup.cores,
                                              c.options.budget_scale, threads);
         }
         c.report.add_section(text);
         return true;
       }},
      {"first call",
       [](Context& c) {
         std::printf("  first call of a process...\n");
         std::fflush(stdout);
         c.report.add_section(first_call_report(
             c.self, c.options.data_dir,
             {{"300 trees", c.setup.model_path}, {"3000 trees", large_model_path(c.setup)}},
             c.setup.cores >= 4 ? std::vector<int>{1, 4} : std::vector<int>{1}, 11));
         return true;
       }},
      {"copy modes",
       [](Context& c) {
         std::printf("  the feature copy under each setting of transparent huge pages...\n");
         std::fflush(stdout);
         c.report.add_section(copy_modes_report(c.self, static_cast<std::size_t>(64 * wide_columns), 3));
         return true;
       }},
  };
  return list;
}

int run(const std::string& self, const Options& options) {
  const std::int64_t started = now_ns();
  const std::string load_at_start = load_average();
  std::printf("Setting up (data, 300-tree model)...\n");
  std::fflush(stdout);
  const Setup setup = make_setup(options, true);
  const std::string machine = machine_line(setup);
  std::printf("data: %s\nmachine: %s\n", setup.data_note.c_str(), machine.c_str());
  std::fflush(stdout);

  BareAppender appender(setup.scratch);
  Report report;
  report.add_note(copy_note(setup.large));
  Context context{self, options, setup, appender, report};
  for (const Scenario& scenario : scenarios()) {
    if (selected(options, scenario.name) && !scenario.run(context)) return 2;
  }
  report.print(machine, load_at_start, setup.data_note, started);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options options;
  options.data_dir = ARBOR_BENCH_DATA_DIR;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      options.budget_scale = std::atof(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      options.only = argv[++i];
    } else if (arg == "--no-memory") {
      options.skip_memory = true;
    } else {
      rest.push_back(arg);
    }
  }
  if (!rest.empty() && rest[0] == "--rss-child" && rest.size() == 5) {
    return bench::rss_child(options, rest[1], rest[2], std::atoi(rest[3].c_str()), rest[4]);
  }
  if (!rest.empty() && rest[0] == "--large-child" && rest.size() == 6) {
    return bench::large_child(rest[1], rest[2], std::atoll(rest[3].c_str()), std::atoi(rest[4].c_str()), rest[5]);
  }
  if (!rest.empty() && rest[0] == "--first-call-child" && rest.size() == 4) {
    bench::Matrix rows = bench::read_binary_train(options.data_dir + "/binary.train");
    if (rows.rows == 0) rows = bench::generate_rows(rows, 1, 7);
    return bench::first_call_child(rows, rest[1], rest[2], std::atoi(rest[3].c_str()));
  }
  if (!rest.empty() && rest[0] == "--copy-child" && rest.size() == 3) {
    return bench::copy_child(static_cast<std::size_t>(std::atoll(rest[1].c_str())), std::atoi(rest[2].c_str()));
  }
  if (!rest.empty()) {
    std::fprintf(stderr,
                 "usage: arbor_bench [--data DIR] [--scale X] [--only CASE] [--no-memory]\n"
                 "  --scale X   multiplies the time budget of every case (default 1)\n"
                 "  --only CASE runs the cases whose name contains CASE (\"predict 1 row\", \"predict wide\",\n"
                 "              \"predict 200000 rows\", \"train\", \"host threads\", \"memory\", \"large batches\",\n"
                 "              \"model load\", \"beside training\", \"first call\", \"copy modes\", \"trace line\")\n");
    return 2;
  }
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  return bench::run(error ? std::string(argv[0]) : self, options);
}
