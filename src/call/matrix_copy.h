// The call's own copy of the host's feature matrix, in the host's storage
// order.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace arbor {

// rows x cols float64 values copied from features, or null when the product
// is too large for one array. Memory running out throws std::bad_alloc.
platform::MatrixCopy copy_matrix(const double* features, std::int32_t rows, std::int32_t cols);

}  // namespace arbor
