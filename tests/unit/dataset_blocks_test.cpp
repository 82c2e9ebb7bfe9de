// The training dataset made one block of rows at a time against the one that
// LGBM_DatasetCreateFromMat makes of the whole matrix: the models trained on
// the two are the same text, for data where the sample, zeros, missing
// values and categories matter, both storage orders and block sizes around
// the row count.
#include <gtest/gtest.h>

#include <LightGBM/c_api.h>

#include <cmath>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "train/dataset_blocks.h"

namespace {

using arbor_test::Data;

// The model that rounds of training on dataset give, as text.
std::string model_from(DatasetHandle dataset, const Data& data, const std::string& parameters, int rounds) {
  // LightGBM takes the label field as 32-bit floats only, so the labels are narrowed first. Both
  // datasets go through the same narrowing, which keeps the comparison fair.
  std::vector<float> labels(data.labels.begin(), data.labels.end());
  EXPECT_EQ(LGBM_DatasetSetField(dataset, "label", labels.data(), static_cast<int>(labels.size()),
                                 C_API_DTYPE_FLOAT32),
            0);
  // Only the ranking data has groups, the row counts of its queries. They and the labels must be
  // set before the booster is created, because the objective reads them then.
  if (!data.groups.empty()) {
    EXPECT_EQ(LGBM_DatasetSetField(dataset, "group", data.groups.data(), static_cast<int>(data.groups.size()),
                                   C_API_DTYPE_INT32),
              0);
  }
  BoosterHandle booster = nullptr;
  EXPECT_EQ(LGBM_BoosterCreate(dataset, parameters.c_str(), &booster), 0) << LGBM_GetLastError();
  // EXPECT_EQ records a failure but doesn't return, so a null booster has to be stopped here
  // before it is trained.
  if (booster == nullptr) return {};
  for (int i = 0; i < rounds; ++i) {
    int finished = 0;
    EXPECT_EQ(LGBM_BoosterUpdateOneIter(booster, &finished), 0);
  }
  std::int64_t length = 0;
  // The buffer is 4 MiB and zero-filled. LightGBM copies the text only if it fits, so a longer
  // model would come back as an empty string.
  std::vector<char> text(1 << 22);
  EXPECT_EQ(LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT,
                                          static_cast<std::int64_t>(text.size()), &length, text.data()),
            0);
  // The booster refers to the dataset, so it goes first; the dataset stays the caller's to free.
  LGBM_BoosterFree(booster);
  return std::string(text.data());
}

struct DataKind {
  const char* name;
  const char* parameters;
  Data (*make)();
};

Data binary() { return arbor_test::make_binary(200, 5, 3); }
Data multiclass() { return arbor_test::make_multiclass(200, 5, 3, 4); }
Data ranking() { return arbor_test::make_ranking({40, 60, 50, 50}, 5, 5); }
// Zeros (which the sample leaves out), values at LightGBM's zero threshold,
// missing values and a sparse column.
Data zeros_and_missing() {
  Data data = arbor_test::make_binary(200, 5, 6);
  // The index runs over cells row by row, and later writes win: cell 21 becomes 0 and then NaN,
  // while cell 14 becomes NaN and then 0 as part of the last column.
  for (std::size_t i = 0; i < data.features.size(); ++i) {
    if (i % 3 == 0) data.features[i] = 0.0;
    if (i % 7 == 0) data.features[i] = std::numeric_limits<double>::quiet_NaN();
    // Not equal to 0.0, yet small enough for LightGBM to treat as zero.
    if (i % 11 == 0) data.features[i] = 1e-36;
    // With 5 columns this is the last one. Only every 13th row escapes the zero: cell 104 (row 20)
    // keeps its generated value.
    if (i % 5 == 4 && i % 13 != 0) data.features[i] = 0.0;
  }
  return data;
}
Data categories() {
  Data data = arbor_test::make_binary(200, 5, 7);
  for (std::int64_t i = 0; i < data.rows; ++i) {
    double& code = data.features[static_cast<std::size_t>(i * data.cols)];
    // Codes must be non-negative whole numbers: -0.4 gives 2.4, then 2. Tying code 2 to label 1
    // gives the column something to split on.
    code = std::floor(std::fabs(code) * 6);
    if (code == 2) data.labels[static_cast<std::size_t>(i)] = 1;
  }
  return data;
}

// GoogleTest finds this overload by the argument's type and prints the name instead of the
// struct's bytes.
void PrintTo(const DataKind& kind, std::ostream* out) { *out << kind.name; }

const DataKind kinds[] = {
    {"binary", "objective=binary min_data_in_leaf=5 verbose=-1", binary},
    {"sample smaller than the rows", "objective=binary bin_construct_sample_cnt=60 data_random_seed=9 verbose=-1",
     binary},
    {"multiclass", "objective=multiclass num_class=3 verbose=-1", multiclass},
    {"ranking", "objective=lambdarank min_data_in_leaf=5 verbose=-1", ranking},
    {"zeros and missing values", "objective=binary min_data_in_leaf=5 verbose=-1", zeros_and_missing},
    {"zero as missing", "objective=binary zero_as_missing=true min_data_in_leaf=5 verbose=-1", zeros_and_missing},
    {"categories", "objective=binary categorical_feature=0 min_data_per_group=5 cat_smooth=1 verbose=-1", categories},
};

class DatasetBlocks : public ::testing::TestWithParam<DataKind> {};

TEST_P(DatasetBlocks, TrainsTheModelOfTheWholeMatrix) {
  const DataKind& kind = GetParam();
  const Data data = kind.make();
  const std::int32_t rows = static_cast<std::int32_t>(data.rows);
  const std::int32_t cols = static_cast<std::int32_t>(data.cols);
  DatasetHandle whole = nullptr;
  ASSERT_EQ(LGBM_DatasetCreateFromMat(data.features.data(), C_API_DTYPE_FLOAT64, rows, cols, 1, kind.parameters,
                                      nullptr, &whole),
            0);
  const std::string expected = model_from(whole, data, kind.parameters, 6);
  LGBM_DatasetFree(whole);
  // Trees count from 0. Without this check, two empty or treeless texts would compare equal and
  // prove nothing.
  ASSERT_NE(expected.find("Tree=5"), std::string::npos) << "six trees to compare";

  const std::vector<double> by_column = data.column_major();
  // For 200 rows: a block larger than the matrix, an exact fit, a last block of one row, 28 blocks
  // of 7 with 4 rows left over, and single rows.
  for (const std::int32_t block_rows : {rows + 1, rows, rows - 1, 7, 1}) {
    for (const bool row_major : {true, false}) {
      SCOPED_TRACE(std::to_string(block_rows) + " rows a block, " + (row_major ? "row-major" : "column-major"));
      const arbor::train::DatasetSource source{row_major ? data.features.data() : by_column.data(), rows, cols,
                                               row_major, kind.parameters};
      arbor::Dataset dataset;
      ASSERT_EQ(arbor::train::create_dataset_in_blocks(source, block_rows, dataset), 0) << LGBM_GetLastError();
      // The saved text also lists the parameters, so both trainings must get the same string.
      EXPECT_EQ(model_from(dataset.get(), data, kind.parameters, 6), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DataKinds, DatasetBlocks, ::testing::ValuesIn(kinds), [](const auto& info) {
  // GoogleTest allows no spaces in test names, and the names must stay distinct after the
  // replacement.
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
});

TEST(LinearTrees, AskedForAsLightGBMReadsTheText) {
  struct Case {
    const char* text;
    bool linear;
  };
  // Covers an alias, upper case, "+" for true, quotes and an empty value. Where the key is
  // repeated, the first value counts, so false followed by true is false.
  for (const Case& c : {Case{"objective=regression", false}, Case{"linear_tree=true", true},
                        Case{"linear_trees=TRUE", true}, Case{"linear_tree=+ ", true},
                        Case{"linear_tree=false linear_tree=true", false}, Case{"linear_tree=\"true\"", true},
                        Case{"linear_tree=", false}, Case{"", false}}) {
    EXPECT_EQ(arbor::train::asks_for_linear_trees(c.text), c.linear) << c.text;
  }
}

}  // namespace
