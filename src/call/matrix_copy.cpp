// The overflow-checked copy of a host's matrix and the copy of a block of its
// rows.
#include "call/matrix_copy.h"

#include <algorithm>
#include <cstddef>

namespace arbor {

bool matrix_fits_one_array(std::int32_t rows, std::int32_t cols) {
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  return static_cast<std::uint64_t>(count) <= PTRDIFF_MAX / sizeof(double);
}

platform::MatrixCopy copy_matrix(const double* features, std::int32_t rows, std::int32_t cols) {
  if (!matrix_fits_one_array(rows, cols)) return nullptr;
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  platform::MatrixCopy copy = platform::allocate_matrix_copy(static_cast<std::size_t>(count));
  std::copy(features, features + count, copy.get());
  return copy;
}

void copy_row_block(const double* features, std::int32_t rows, std::int32_t cols, bool row_major, std::int32_t first,
                    std::int32_t count, double* block) {
  if (row_major) {
    const double* start = features + static_cast<std::ptrdiff_t>(first) * cols;
    std::copy(start, start + static_cast<std::ptrdiff_t>(count) * cols, block);
    return;
  }
  for (std::int32_t j = 0; j < cols; ++j) {
    const double* column = features + static_cast<std::ptrdiff_t>(j) * rows + first;
    std::copy(column, column + count, block + static_cast<std::ptrdiff_t>(j) * count);
  }
}

void copy_rows_row_by_row(const double* features, std::int32_t rows, std::int32_t cols, bool row_major,
                          std::int32_t first, std::int32_t count, double* block) {
  if (row_major) {
    copy_row_block(features, rows, cols, true, first, count, block);
    return;
  }
  for (std::int32_t j = 0; j < cols; ++j) {
    const double* column = features + static_cast<std::ptrdiff_t>(j) * rows + first;
    for (std::int32_t r = 0; r < count; ++r) block[static_cast<std::ptrdiff_t>(r) * cols + j] = column[r];
  }
}

}  // namespace arbor
