// The training: 100000 x 28, 100 rounds, the model saved, at each LightGBM
// thread count; the required copies of the features and labels timed beside
// it.
#include <filesystem>

#include "scenarios.h"

namespace bench {

void train(Context& context) {
  const Setup& setup = context.setup;
  for (int threads : lightgbm_thread_counts(setup.cores)) {
    std::filesystem::create_directories(setup.scratch / "bench-train-direct");
    const TrainWork direct_work = train_work(setup, threads, "bench-train-direct/model.txt");
    const TrainWork arbor_work = train_work(setup, threads, "bench-train-arbor/model.txt");
    const bool all = threads == setup.cores;
    const PairSamples s = run_pairs(setup, {all ? 5 : 3, 41, all ? 30.0 : 10.0}, context.options.budget_scale,
                                    context.appender, [&] { return train_direct(direct_work); },
                                    [&] { return train_arbor(arbor_work); },
                                    [&] { return train_copy_ns(setup.train); });
    context.report.add_row(
        make_row("train 100000 x 28, 100 rounds, save", thread_label(threads, setup.cores), 1.01, s, s.lines), s);
    if (all) {
      context.report.add_note("A training call writes " + std::to_string(s.lines) + " trace lines, " +
                              std::to_string(s.log_messages) +
                              " of them LightGBM's own log output (LightGBM makes three callback calls per message), "
                              "which arbor's log callback forwards and which count as arbor's own time; the direct "
                              "path drops LightGBM's messages.");
    }
  }
}

}  // namespace bench
