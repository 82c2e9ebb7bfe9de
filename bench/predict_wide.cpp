// A wide model: 10 trees over 200001 columns, 64 rows (102 MB) to predict,
// where the call is bound by its copy of the features (no target for the
// whole call).
#include <cstdio>

#include "scenarios.h"
#include "wide_model.h"

namespace bench {

bool predict_wide(Context& context) {
  const Setup& setup = context.setup;
  const std::string& wide = wide_model_path(setup);
  if (wide.empty()) {
    std::fprintf(stderr, "arbor_bench: the wide model could not be written\n");
    return false;
  }
  const Matrix rows = wide_rows(setup.large, 64);
  for (int threads : {1, 4}) {
    if (threads > setup.cores) break;
    PredictWork work;
    work.features = rows.features.data();
    work.rows = rows.rows;
    work.cols = rows.cols;
    work.model_path = wide;
    work.num_threads = threads;
    const PairSamples s = run_pairs(setup, {7, 61, 10, true}, context.options.budget_scale, context.appender,
                                    [&] { return predict_direct(work); }, [&] { return predict_arbor(work); },
                                    [&] { return copy_ns(rows.features.data(), rows.features.size()); });
    context.report.add_row(
        make_row("predict 64 rows x 200001, 10 trees", thread_label(threads, setup.cores), 0, s, s.lines), s);
  }
  return true;
}

}  // namespace bench
