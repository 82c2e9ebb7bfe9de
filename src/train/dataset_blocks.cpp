// The training dataset made from the host's matrix one block of rows at a
// time, or, for linear trees, from one whole copy.
#include "train/dataset_blocks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "call/matrix_copy.h"
#include "parameters/parameter_text.h"
#include "platform/platform.h"

namespace arbor::train {
namespace {

// LightGBM's kZeroThreshold: a sampled value at or below it in magnitude
// counts as zero and stays out of the sample, as LGBM_DatasetCreateFromMat
// leaves it out.
constexpr double zero_threshold = 1e-35f;

double value_at(const DatasetSource& source, std::int32_t row, std::int32_t col) {
  return source.row_major ? source.features[static_cast<std::ptrdiff_t>(row) * source.cols + col]
                          : source.features[static_cast<std::ptrdiff_t>(col) * source.rows + row];
}

// The sampled rows' values, column by column, as LightGBM's own dataset
// creation gathers them: the non-zero values of each column and the sample
// positions they come from.
struct ColumnSample {
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> positions;
};

ColumnSample sample_columns(const DatasetSource& source, const std::vector<std::int32_t>& sampled_rows) {
  ColumnSample sample;
  sample.values.resize(static_cast<std::size_t>(source.cols));
  sample.positions.resize(static_cast<std::size_t>(source.cols));
  // Room for every sampled row in each column: most values are not zero.
  for (std::int32_t k = 0; k < source.cols; ++k) {
    sample.values[static_cast<std::size_t>(k)].reserve(sampled_rows.size());
    sample.positions[static_cast<std::size_t>(k)].reserve(sampled_rows.size());
  }
  for (std::size_t i = 0; i < sampled_rows.size(); ++i) {
    for (std::int32_t k = 0; k < source.cols; ++k) {
      const double value = value_at(source, sampled_rows[i], k);
      if (std::fabs(value) > zero_threshold || std::isnan(value)) {
        sample.values[static_cast<std::size_t>(k)].push_back(value);
        sample.positions[static_cast<std::size_t>(k)].push_back(static_cast<int>(i));
      }
    }
  }
  return sample;
}

// The dataset's bins from LightGBM's sample of the rows.
int create_from_sample(const DatasetSource& source, Dataset& dataset) {
  int sample_count = 0;
  if (LGBM_GetSampleCount(source.rows, source.parameters, &sample_count) != 0) return -1;
  std::vector<std::int32_t> sampled_rows(static_cast<std::size_t>(std::max(sample_count, 0)));
  std::int32_t sampled = 0;
  if (LGBM_SampleIndices(source.rows, source.parameters, sampled_rows.data(), &sampled) != 0) return -1;
  sampled_rows.resize(static_cast<std::size_t>(std::clamp(sampled, 0, sample_count)));

  ColumnSample sample = sample_columns(source, sampled_rows);
  std::vector<double*> values;
  std::vector<int*> positions;
  std::vector<int> counts;
  for (std::int32_t k = 0; k < source.cols; ++k) {
    values.push_back(sample.values[static_cast<std::size_t>(k)].data());
    positions.push_back(sample.positions[static_cast<std::size_t>(k)].data());
    counts.push_back(static_cast<int>(sample.values[static_cast<std::size_t>(k)].size()));
  }
  return LGBM_DatasetCreateFromSampledColumn(values.data(), positions.data(), source.cols, counts.data(),
                                             static_cast<std::int32_t>(sampled_rows.size()), source.rows,
                                             source.rows, source.parameters, dataset.out());
}

}  // namespace

int create_dataset_in_blocks(const DatasetSource& source, std::int32_t block_rows, Dataset& dataset) {
  if (create_from_sample(source, dataset) != 0) return -1;
  const std::size_t block_values = static_cast<std::size_t>(block_rows) * static_cast<std::size_t>(source.cols);
  const platform::MatrixCopy block = platform::allocate_matrix_copy(block_values);
  for (std::int32_t first = 0; first < source.rows; first += block_rows) {
    const std::int32_t count = std::min(block_rows, source.rows - first);
    copy_rows_row_by_row(source.features, source.rows, source.cols, source.row_major, first, count, block.get());
    if (LGBM_DatasetPushRows(dataset.get(), block.get(), C_API_DTYPE_FLOAT64, count, source.cols, first) != 0) {
      return -1;
    }
  }
  return 0;
}

int create_dataset_from_whole_copy(const DatasetSource& source, Dataset& dataset) {
  const platform::MatrixCopy copy = copy_matrix(source.features, source.rows, source.cols);
  if (!copy) return -1;
  return LGBM_DatasetCreateFromMat(copy.get(), C_API_DTYPE_FLOAT64, source.rows, source.cols,
                                   source.row_major ? 1 : 0, source.parameters, nullptr, dataset.out());
}

bool asks_for_linear_trees(const char* parameters) {
  const parameters::ParameterText text = parameters::ParameterText::parse(parameters);
  const parameters::ParameterEntry* entry = text.find("linear_tree");
  if (entry == nullptr) return false;
  std::string value = entry->value;
  // ASCII only, as the host's locale is the host's.
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value == "true" || value == "+";
}

}  // namespace arbor::train
