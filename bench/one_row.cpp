// The one-row prediction: the fixed cost of a call, with LightGBM at one
// thread (the figure the fixed-cost target is about) and at more, for the
// 300- and the 3000-tree model. A host loading the file itself pays
// LightGBM's file call; the library reads and checks the file and hands
// LightGBM only what a prediction reads. Runs first, with a warm-up pair that
// also takes the process's one-time steps out.
#include "scenarios.h"

namespace bench {

void predict_one_row(Context& context) {
  const Setup& setup = context.setup;
  for (const int trees : {300, 3000}) {
    const std::string& model = trees == 300 ? setup.model_path : large_model_path(setup);
    for (int threads : {1, 2, 4}) {
      if (threads > setup.cores) break;
      PredictWork small = predict_work(setup, 1, threads);
      small.model_path = model;
      const Budget budget = trees == 300 ? Budget{41, 801, 8, true} : Budget{21, 401, 10, true};
      const PairSamples s = run_pairs(setup, budget, context.options.budget_scale, context.appender,
                                      [&] { return predict_direct(small); }, [&] { return predict_arbor(small); },
                                      nullptr);
      const Row row = make_row("predict 1 row, " + std::to_string(trees) + " trees",
                               thread_label(threads, setup.cores), trees == 300 ? 0.85 : 0.90, s, s.lines);
      context.report.add_row(row, s);
      if (trees == 300 && threads == 1) {
        context.report.set_fixed_cost(row);
        context.report.add_segments("1 row, 300 trees, LightGBM at 1 thread", s);
      }
    }
  }
}

}  // namespace bench
