// The overflow-checked copy of a host's matrix.
#include "call/matrix_copy.h"

#include <algorithm>
#include <cstddef>

namespace arbor {

platform::MatrixCopy copy_matrix(const double* features, std::int32_t rows, std::int32_t cols) {
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  if (static_cast<std::uint64_t>(count) > PTRDIFF_MAX / sizeof(double)) return nullptr;
  platform::MatrixCopy copy = platform::allocate_matrix_copy(static_cast<std::size_t>(count));
  std::copy(features, features + count, copy.get());
  return copy;
}

}  // namespace arbor
