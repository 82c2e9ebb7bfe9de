// The call's own copies of the host's feature matrix, in the host's storage
// order: the whole matrix for a dataset, one block of rows at a time for a
// prediction.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace arbor {

// Whether rows x cols float64 values fit in one array.
bool matrix_fits_one_array(std::int32_t rows, std::int32_t cols);

// rows x cols float64 values copied from features, or null when the product
// is too large for one array. Memory running out throws std::bad_alloc.
platform::MatrixCopy copy_matrix(const double* features, std::int32_t rows, std::int32_t cols);

// Copies rows first .. first + count - 1 of the rows x cols matrix features
// into block as a count x cols matrix of the same storage order: row by row
// when row_major, else column by column.
void copy_row_block(const double* features, std::int32_t rows, std::int32_t cols, bool row_major, std::int32_t first,
                    std::int32_t count, double* block);

// Copies rows first .. first + count - 1 of the rows x cols matrix features,
// stored row by row when row_major, else column by column, into block as a
// count x cols matrix stored row by row.
void copy_rows_row_by_row(const double* features, std::int32_t rows, std::int32_t cols, bool row_major,
                          std::int32_t first, std::int32_t count, double* block);

}  // namespace arbor
