// Prediction one block of rows at a time against one LightGBM call over the
// whole matrix: the same values, bit for bit, for every kind of model, both
// storage orders and row counts around the block size.
#include <gtest/gtest.h>

#include <LightGBM/c_api.h>

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "call/block_predict.h"
#include "test_support.h"

namespace {

using arbor_test::Data;

constexpr std::int32_t block = 8;

struct ModelKind {
  const char* name;
  const char* parameters;
  int iterations;
  int iteration_limit;  // -1: all
  bool categorical;     // column 0 holds category codes
  int classes;
};

void PrintTo(const ModelKind& kind, std::ostream* out) { *out << kind.name; }

const ModelKind kinds[] = {
    {"binary", "objective=binary verbose=-1", 12, -1, false, 1},
    {"multiclass", "objective=multiclass num_class=3 verbose=-1", 6, -1, false, 3},
    {"linear trees", "objective=regression linear_tree=true verbose=-1", 8, -1, false, 1},
    {"categorical splits", "objective=binary categorical_feature=0 min_data_per_group=5 cat_smooth=1 verbose=-1", 10,
     -1, true, 1},
    {"iteration limit", "objective=multiclass num_class=3 verbose=-1", 9, 4, false, 3},
};

Data data_for(const ModelKind& kind, std::int64_t rows, std::uint64_t seed) {
  Data data = kind.classes > 1 ? arbor_test::make_multiclass(rows, 5, kind.classes, seed)
                               : arbor_test::make_binary(rows, 5, seed);
  if (kind.categorical) {
    for (std::int64_t i = 0; i < rows; ++i) {
      double& code = data.features[static_cast<std::size_t>(i * data.cols)];
      code = std::floor(std::fabs(code) * 7);
      if (code == 3) data.labels[static_cast<std::size_t>(i)] = 1;
    }
  }
  return data;
}

class BlockPredict : public ::testing::TestWithParam<ModelKind> {
 protected:
  void SetUp() override {
    const ModelKind& kind = GetParam();
    const std::string path = (temp_.path() / "model.txt").string();
    arbor_test::direct_train_and_save(data_for(kind, 300, 5), kind.parameters, kind.iterations, path);
    int iterations = 0;
    ASSERT_EQ(LGBM_BoosterCreateFromModelfile(path.c_str(), &iterations, &booster_), 0) << LGBM_GetLastError();
  }
  void TearDown() override {
    if (booster_ != nullptr) LGBM_BoosterFree(booster_);
  }

  std::vector<double> whole(const std::vector<double>& features, std::int32_t rows, int row_major) {
    std::int64_t length = 0;
    LGBM_BoosterCalcNumPredict(booster_, rows, C_API_PREDICT_NORMAL, 0, GetParam().iteration_limit, &length);
    std::vector<double> out(static_cast<std::size_t>(length));
    EXPECT_EQ(LGBM_BoosterPredictForMat(booster_, features.data(), C_API_DTYPE_FLOAT64, rows, 5, row_major,
                                        C_API_PREDICT_NORMAL, 0, GetParam().iteration_limit, "", &length, out.data()),
              0);
    return out;
  }

  std::vector<double> in_blocks(const std::vector<double>& features, std::int32_t rows, int row_major,
                                std::int64_t& written) {
    std::vector<double> out(static_cast<std::size_t>(rows) * GetParam().classes, -7.0);
    const arbor::BlockPrediction prediction{booster_, features.data(), rows, 5, row_major, GetParam().classes,
                                            GetParam().iteration_limit, "", out.data(),
                                            static_cast<std::int64_t>(out.size())};
    EXPECT_EQ(arbor::predict_in_blocks(prediction, block, written), 0);
    return out;
  }

  arbor_test::ScratchTempDir temp_;
  BoosterHandle booster_ = nullptr;
};

TEST_P(BlockPredict, EqualsOneCallOverTheWholeMatrix) {
  for (const std::int32_t rows : {1, block - 1, block, block + 1, 3 * block + 2}) {
    const Data data = data_for(GetParam(), rows, 40 + static_cast<std::uint64_t>(rows));
    for (const int row_major : {1, 0}) {
      SCOPED_TRACE("rows " + std::to_string(rows) + (row_major != 0 ? ", row-major" : ", column-major"));
      const std::vector<double> features = row_major != 0 ? data.features : data.column_major();
      std::int64_t written = -1;
      const std::vector<double> blocked = in_blocks(features, rows, row_major, written);
      EXPECT_EQ(blocked, whole(features, rows, row_major));
      EXPECT_EQ(written, static_cast<std::int64_t>(blocked.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModelKind, BlockPredict, ::testing::ValuesIn(kinds), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
});

// A block holds a few MiB of rows, but never fewer rows than keep every
// thread busy, nor more rows than the matrix has.
TEST(BlockRows, SizedFromColumnsAndThreads) {
  struct Case {
    std::int32_t rows, cols;
    int threads;
    std::int32_t expected;
  };
  const Case cases[] = {
      {10000000, 20, 4, 26214},   // 4 MiB of 160-byte rows
      {10000000, 1, 1, 524288},   // 4 MiB of single values
      {10000000, 100000, 4, 256}, // one row is 800 KB: 64 rows for each thread
      {10000000, 100000, 0, 64},  // an unknown count counts as one thread
      {1000, 20, 4, 1000},        // the whole matrix is less than a block
      {1, 100000, 16, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arbor::block_rows_for(c.rows, c.cols, c.threads), c.expected) << c.rows << " x " << c.cols;
  }
  EXPECT_EQ(arbor::block_count(26214 * 3, 26214), 3);
  EXPECT_EQ(arbor::block_count(26214 * 3 + 1, 26214), 4);
}

}  // namespace
