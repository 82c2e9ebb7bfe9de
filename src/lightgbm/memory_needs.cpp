// The estimates of what LightGBM allocates for a training or a prediction.
// Sizes are LightGBM 4's: a bin index takes one byte up to 256 bins a
// feature, two up to 65536; a histogram entry is a gradient and a hessian of
// 8 bytes each; scores are 8 bytes, gradients and hessians 4 each.
#include "lightgbm/memory_needs.h"

#include <algorithm>

namespace arbor {
namespace {

// What is not counted, and the allocator's rounding of what is.
constexpr std::uint64_t fixed_margin = std::uint64_t{4} << 20;
constexpr std::uint64_t margin_numerator = 5;  // everything counted, times 5 / 4
constexpr std::uint64_t margin_denominator = 4;

std::uint64_t u(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

std::uint64_t with_margin(std::uint64_t counted) {
  return counted / margin_denominator * margin_numerator + fixed_margin;
}

std::uint64_t bin_index_bytes(std::int64_t bins) { return bins <= 256 ? 1 : bins <= 65536 ? 2 : 4; }

// A tree as LightGBM's model text writes it: a dozen numbers for each leaf
// and split, of up to 20 characters (a 300-tree model of 63 leaves takes 93
// bytes a leaf), and the tree's own lines.
constexpr std::uint64_t model_text_per_leaf = 192;
constexpr std::uint64_t model_text_per_tree = 512;
// The tree texts, the stream they are joined in, the string made of it and
// the library's file write each hold a copy.
constexpr std::uint64_t model_text_copies = 4;

}  // namespace

std::uint64_t training_bytes(const TrainingShape& shape) {
  const std::uint64_t rows = u(shape.rows);
  const std::uint64_t columns = u(shape.columns);
  const std::uint64_t classes = std::max<std::uint64_t>(u(shape.trees_per_iteration), 1);
  const std::uint64_t leaves = std::max<std::uint64_t>(u(shape.leaves), 2);
  const std::uint64_t bins = std::max<std::uint64_t>(u(shape.bins), 2) + 1;  // and the bin of missing values
  const std::uint64_t threads = std::max<std::uint64_t>(u(shape.threads), 1);
  const std::uint64_t sampled = std::min(rows, std::max<std::uint64_t>(u(shape.sample_rows), 1));

  // Sampled values (8 bytes) with their row indices (4 bytes), and the bins
  // laid out by columns and, while LightGBM times both, by rows.
  const std::uint64_t dataset = sampled * columns * 12 + 2 * rows * columns * bin_index_bytes(shape.bins);
  const std::uint64_t histograms = (leaves + threads) * columns * bins * 16;
  // Scores; gradients and hessians; their ordered copies; the row indices of
  // the leaves and their scratch copy; the in-sample prediction's scores.
  const std::uint64_t row_buffers = rows * classes * 8 + rows * classes * 8 + rows * 8 + rows * 8 + rows * classes * 8;
  const std::uint64_t per_thread = threads * columns * 8 * 4;
  // Raw values as 4-byte floats, and as much again for the leaves' fits.
  const std::uint64_t raw_values = shape.linear_trees ? 2 * rows * columns * 4 : 0;
  return with_margin(dataset + histograms + row_buffers + per_thread + raw_values);
}

std::uint64_t model_text_bytes(std::int64_t trees, std::int64_t leaves, std::int64_t columns) {
  const std::uint64_t text =
      u(trees) * (std::max<std::uint64_t>(u(leaves), 2) * model_text_per_leaf + model_text_per_tree) + u(columns) * 64;
  return with_margin(text * model_text_copies);
}

std::uint64_t prediction_bytes(std::int64_t columns, std::int64_t threads) {
  const std::uint64_t per_thread = std::max<std::uint64_t>(u(threads), 1) * u(columns) * 8 * 4;
  return with_margin(per_thread);
}

}  // namespace arbor
