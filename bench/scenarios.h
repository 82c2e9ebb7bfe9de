// The scenarios of the benchmark, one file each, in the order of a full run.
// Each runs its cases when --only selects them and puts its figures into the
// report.
#pragma once

#include <cstdint>
#include <string>

#include "report.h"
#include "required_work.h"
#include "setup.h"

namespace bench {

struct Context {
  const std::string& self;  // this program, for the scenarios that need a fresh process
  const Options& options;
  const Setup& setup;
  BareAppender& appender;
  Report& report;
};

// "predict 1 row": the fixed cost per call, 300 and 3000 trees (one_row.cpp).
void predict_one_row(Context& context);
// "predict wide": 64 rows of a 200001-column model (predict_wide.cpp); false
// when the wide model could not be written.
bool predict_wide(Context& context);
// "trace line": one trace line against a bare append (trace_line.cpp).
void trace_line(Context& context);
// "predict 200000 rows" at each LightGBM thread count (predict_batch.cpp).
void predict_batch(Context& context);
// "train": 100000 x 28, 100 rounds, with the model saved (training.cpp).
void train(Context& context);
// "host threads": host threads predicting at once (host_threads.cpp).
void host_threads(Context& context);
// "memory": peak resident memory, a child process per path (peak_memory.cpp).
void peak_memory(Context& context);

// "large batches": predictions of 1M and 10M rows and a training at 1M rows,
// a child process per call, time and peak memory (large_batches.cpp).
void large_batches(Context& context);
// Its child (--large-child): one warm-up call, then the measured one; prints
// the call's time and the process's peak resident memory.
int large_child(const std::string& which, const std::string& path, std::int64_t rows, int threads,
                const std::string& model_path);

// The child of the memory scenario (--rss-child): one warm-up call, then the
// measured one; prints the resident set before it and the peak over it.
int rss_child(const Options& options, const std::string& which, const std::string& path, int threads,
              const std::string& model_path);

}  // namespace bench
