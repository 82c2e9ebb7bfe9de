// Prediction one block of rows at a time, into one reused block buffer.
#include "call/block_predict.h"

#include <algorithm>

#include "call/matrix_copy.h"
#include "platform/platform.h"

namespace arbor {

std::int32_t block_rows_for(std::int32_t rows, std::int32_t cols, int threads) {
  const std::int64_t row_bytes = static_cast<std::int64_t>(std::max(cols, std::int32_t{1})) * sizeof(double);
  const std::int64_t by_size = std::max<std::int64_t>(1, block_bytes_target / row_bytes);
  const std::int64_t by_threads = static_cast<std::int64_t>(std::max(threads, 1)) * min_rows_per_thread;
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(by_size, by_threads), std::max(rows, 1)));
}

std::int32_t block_count(std::int32_t rows, std::int32_t block_rows) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(rows) + block_rows - 1) / block_rows);
}

int predict_in_blocks(const BlockPrediction& p, std::int32_t block_rows, std::int64_t& written) {
  written = 0;
  const std::size_t block_values = static_cast<std::size_t>(block_rows) * static_cast<std::size_t>(p.cols);
  const platform::MatrixCopy block = platform::allocate_matrix_copy(block_values);
  for (std::int32_t first = 0; first < p.rows; first += block_rows) {
    const std::int32_t count = std::min(block_rows, p.rows - first);
    copy_row_block(p.features, p.rows, p.cols, p.row_major != 0, first, count, block.get());
    const std::int64_t offset = static_cast<std::int64_t>(first) * p.values_per_row;
    std::int64_t length = p.capacity - offset;
    if (LGBM_BoosterPredictForMat(p.booster, block.get(), C_API_DTYPE_FLOAT64, count, p.cols, p.row_major,
                                  C_API_PREDICT_NORMAL, 0, p.iteration, p.parameters, &length, p.out + offset) != 0) {
      return -1;
    }
    written += length;
  }
  return 0;
}

}  // namespace arbor
