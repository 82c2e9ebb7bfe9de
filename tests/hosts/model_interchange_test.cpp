// Model files go both ways between the library and LightGBM itself: a model
// that LightGBM trained and saved is applied by lgbm_predict, a model that
// lgbm_train saved is applied by LightGBM directly, with equal predictions,
// and training through the library gives the trees LightGBM gives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "arbor.h"
#include "records.h"
#include "test_support.h"

namespace {

using namespace arbor_test;

struct Case {
  const char* name;
  const char* parameters;
  int classes;
  Data (*make)();
};

const Case cases[] = {
    {"binary", "objective=binary num_leaves=7 verbose=-1 num_threads=2", 1, [] { return make_binary(400, 6, 21); }},
    {"multiclass", "objective=multiclass num_class=3 num_leaves=7 verbose=-1 num_threads=2", 3,
     [] { return make_multiclass(400, 5, 3, 22); }},
    {"regression", "objective=regression num_leaves=7 verbose=-1 num_threads=2", 1,
     [] { return make_multiclass(400, 5, 4, 23); }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The record keeps model_path's pointer: the string must outlive the call.
lgbm_train_config train_config(const Data& data, const char* parameters, const std::string& model_path) {
  lgbm_train_config config = train_config_for(data, parameters, 12);
  config.model_path = model_path.c_str();
  return config;
}

std::vector<double> arbor_predict(const std::vector<double>& features, const Data& data, const std::string& path,
                                  int row_major, int& classes) {
  lgbm_predict_config config = predict_config_for(data, path);
  config.features = features.data();
  config.num_threads = 2;
  config.row_major = row_major;
  lgbm_predict_result result{};
  char* message = nullptr;
  if (lgbm_predict(&config, &result, &message) != 0) {
    ADD_FAILURE() << "lgbm_predict: " << (message != nullptr ? message : "(no message)");
    lgbm_free(message);
    return {};
  }
  std::vector<double> values(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  classes = result.num_classes;
  return values;
}

// The trees of a model file, without its parameter and importance sections.
std::string trees_of(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  const auto begin = text.find("Tree=0");
  const auto end = text.find("end of trees");
  if (begin == std::string::npos || end == std::string::npos) return "(no trees in " + path.string() + ")";
  return text.substr(begin, end - begin);
}

class ModelInterchange : public ::testing::TestWithParam<Case> {
 protected:
  ScratchTempDir scratch_;
};

TEST_P(ModelInterchange, LightGBMModelAppliedByTheLibrary) {
  const Case& c = GetParam();
  const Data data = c.make();
  const std::string path = (scratch_.path() / "lightgbm-model.txt").string();
  direct_train_and_save(data, c.parameters, 12, path);
  const auto rows = static_cast<std::int32_t>(data.rows), cols = static_cast<std::int32_t>(data.cols);
  const std::vector<double> expected = direct_predict(path, data.features, rows, cols, 1);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(data.rows * c.classes));

  int classes = 0;
  EXPECT_EQ(arbor_predict(data.features, data, path, 1, classes), expected);
  EXPECT_EQ(classes, c.classes);
  EXPECT_EQ(arbor_predict(data.column_major(), data, path, 0, classes), expected) << "column by column";
}

TEST_P(ModelInterchange, LibraryModelAppliedByLightGBM) {
  const Case& c = GetParam();
  const Data data = c.make();
  const std::string path = (scratch_.path() / "arbor-model.txt").string();
  const lgbm_train_config config = train_config(data, c.parameters, path);
  lgbm_train_result result{};
  char* message = nullptr;
  ASSERT_EQ(lgbm_train(&config, &result, &message), 0) << message;
  const std::vector<double> in_sample(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  EXPECT_EQ(result.num_classes, c.classes);

  const auto rows = static_cast<std::int32_t>(data.rows), cols = static_cast<std::int32_t>(data.cols);
  EXPECT_EQ(direct_predict(path, data.features, rows, cols, 1), in_sample);
}

TEST_P(ModelInterchange, TrainingThroughTheLibraryGivesLightGBMsTrees) {
  const Case& c = GetParam();
  const Data data = c.make();
  const std::string ours = (scratch_.path() / "arbor-model.txt").string();
  const std::string theirs = (scratch_.path() / "lightgbm-model.txt").string();
  const lgbm_train_config config = train_config(data, c.parameters, ours);
  lgbm_train_result result{};
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
  lgbm_free(result.predictions);
  direct_train_and_save(data, c.parameters, 12, theirs);
  EXPECT_EQ(trees_of(ours), trees_of(theirs));
}

INSTANTIATE_TEST_SUITE_P(Objectives, ModelInterchange, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
