// What LightGBM allocates for a call, estimated from the call's shape before
// LightGBM allocates any of it. LightGBM fills most of these blocks inside
// its OpenMP loops, where an allocation that fails ends the process
// (std::terminate) or, where its own allocator does not check, writes
// through a null pointer; so a call first makes sure that this much memory
// can be had, and is refused when it cannot.
#pragma once

#include <cstdint>

namespace arbor {

struct TrainingShape {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t trees_per_iteration = 1;  // num_class for multi-class objectives
  std::int64_t leaves = 31;              // num_leaves
  std::int64_t bins = 255;               // max_bin
  std::int64_t sample_rows = 200000;     // bin_construct_sample_cnt
  std::int64_t threads = 1;
  bool linear_trees = false;             // linear_tree: the raw values are kept beside the bins
};

// Bytes that LightGBM takes for a training from dataset creation to the
// in-sample prediction: the sampled values and the bins of the dataset, the
// histogram pool (a histogram of every bin for each leaf) and the threads'
// own histograms, the score, gradient, hessian and row-index buffers and the
// in-sample prediction's buffers, with linear trees the raw values that
// LightGBM keeps; with a margin for what is not counted (the
// configuration, the trees, the allocator's own overhead).
std::uint64_t training_bytes(const TrainingShape& shape);

// Bytes that LightGBM's model text of trees trees of up to leaves leaves
// over columns columns takes while it is written (the trees' texts, the
// stream that joins them, the string made of it) and the library's copy for
// the file; with the same margin.
std::uint64_t model_text_bytes(std::int64_t trees, std::int64_t leaves, std::int64_t columns);

// Bytes that LightGBM takes inside one prediction of rows rows beyond the
// call's own copy of them and its output: each thread's row buffers, with
// the same margin.
std::uint64_t prediction_bytes(std::int64_t columns, std::int64_t threads);

}  // namespace arbor
