// Predictions over a host's matrix made one block of rows at a time: each
// block is copied into the call's one block buffer and predicted into its
// place in the result, so that a prediction holds one block beside the
// host's matrix instead of a whole copy of it.
#pragma once

#include <cstdint>

#include <LightGBM/c_api.h>

namespace arbor {

// The rows of one block for a rows x cols matrix predicted on threads
// threads: about block_bytes_target bytes of rows, but at least
// min_rows_per_thread rows for each thread so that every block keeps
// LightGBM's threads busy, and no more than the matrix has.
constexpr std::int64_t block_bytes_target = std::int64_t{4} << 20;
constexpr std::int32_t min_rows_per_thread = 64;
std::int32_t block_rows_for(std::int32_t rows, std::int32_t cols, int threads);

// The number of blocks of block_rows rows that rows rows need.
std::int32_t block_count(std::int32_t rows, std::int32_t block_rows);

// What one prediction over a matrix is made of: the host's matrix as
// LightGBM's prediction takes it, and where the predictions go.
struct BlockPrediction {
  BoosterHandle booster = nullptr;
  const double* features = nullptr;  // rows x cols, the host's; read, never written
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  int row_major = 1;  // LightGBM's layout flag
  std::int32_t values_per_row = 1;  // the class count
  std::int32_t iteration = -1;
  const char* parameters = "";  // never null: LightGBM rejects a null text
  double* out = nullptr;  // room for capacity values
  std::int64_t capacity = 0;
};

// Predicts every row of the matrix, block_rows rows at a time, each block
// with one LGBM_BoosterPredictForMat call into its rows' place in out; the
// result is what one call over the whole matrix gives, value for value.
// written receives the number of values LightGBM reports written (the sum
// over the blocks). Returns LightGBM's status: 0, or -1 at the first failing
// block. Memory for the block running out throws std::bad_alloc.
int predict_in_blocks(const BlockPrediction& prediction, std::int32_t block_rows, std::int64_t& written);

}  // namespace arbor
