// LightGBM's dataset built from the host's matrix without a copy of the whole
// of it: the bins come from LightGBM's own sample of the rows, and the rows
// are then pushed one block at a time from one reused block copy.
#pragma once

#include <cstdint>

#include "lightgbm/handles.h"

namespace arbor::train {

// The host's matrix as the dataset is made from it.
struct DatasetSource {
  const double* features = nullptr;  // rows x cols, the host's; read, never written
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  bool row_major = true;
  const char* parameters = "";  // never null: LightGBM rejects a null text
};

// Makes into dataset what LGBM_DatasetCreateFromMat makes of the matrix,
// bin for bin: the same sample of rows (LGBM_SampleIndices) with the same
// values kept, LGBM_DatasetCreateFromSampledColumn, then the rows through
// LGBM_DatasetPushRows block_rows at a time, copied row by row (the layout
// that LightGBM pushes). Returns LightGBM's status: 0, or -1 (dataset may
// then hold the dataset half made, for its owner to release). Memory running out throws std::bad_alloc.
int create_dataset_in_blocks(const DatasetSource& source, std::int32_t block_rows, Dataset& dataset);

// LGBM_DatasetCreateFromMat over a whole copy of the matrix, for linear trees:
// LightGBM's LGBM_DatasetPushRows resizes the raw values that linear trees
// keep to the column count plus the rows of that push, and every later push
// writes past their end.
int create_dataset_from_whole_copy(const DatasetSource& source, Dataset& dataset);

// Whether the parameter text asks for linear trees, as LightGBM reads it.
bool asks_for_linear_trees(const char* parameters);

}  // namespace arbor::train
