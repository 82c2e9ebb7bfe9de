// The batch prediction: 200000 rows x 28 through the 300-tree model at each
// LightGBM thread count, the required copy of the features timed beside it.
#include "scenarios.h"

namespace bench {

void predict_batch(Context& context) {
  const Setup& setup = context.setup;
  for (int threads : lightgbm_thread_counts(setup.cores)) {
    const PredictWork work = predict_work(setup, large_rows, threads);
    const bool all = threads == setup.cores;
    const PairSamples s = run_pairs(
        setup, {all ? 7 : 3, 41, all ? 25.0 : 10.0}, context.options.budget_scale, context.appender,
        [&] { return predict_direct(work); }, [&] { return predict_arbor(work); },
        [&] { return copy_ns(setup.large.features.data(), setup.large.features.size()); });
    context.report.add_row(
        make_row("predict 200000 rows x 28, 300 trees", thread_label(threads, setup.cores), 1.03, s, s.lines), s);
    if (all) context.report.add_segments("200000 rows, LightGBM at " + thread_label(threads, setup.cores), s);
  }
}

}  // namespace bench
