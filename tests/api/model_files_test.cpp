// lgbm_predict on model files of every kind, written by LightGBM releases
// from 2.0 to 4.7 and by the library itself: each loads and predicts exactly
// as LightGBM's own file reader and LGBM_BoosterPredictForMat do. Files that
// are not regular, missing or damaged are refused at the load, naming the
// file, with nothing of LightGBM touched.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "api_helpers.h"

namespace {

using namespace arbor_test;
namespace fs = std::filesystem;

// Rows that reach every kind of split: values across the features' range,
// exact zeros, NaN, and small whole numbers for categorical features.
std::vector<double> rows_for(std::int32_t rows, std::int32_t cols) {
  // The substitutions below run in this order on purpose: where the NaN and zero patterns meet, as
  // at row 0, column 0, the later line wins and the value is 0.0.
  Data data = make_binary(rows, cols, 31);
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) {
      double& value = data.features[static_cast<std::size_t>(i) * cols + j];
      if ((i + j) % 9 == 0) value = std::nan("");
      if ((i + 2 * j) % 11 == 0) value = 0.0;
      // Even rows of column 3 become whole numbers, the column a categorical model here splits on.
      // Row 16 shows the chain: 16 + 2 * 3 = 22 sets 0.0, and floor((0 + 1) * 4) then gives 4. A
      // NaN passes through floor as NaN, so the column keeps missing values, and odd rows keep
      // their fractions.
      if (j == 3 && i % 2 == 0) value = std::floor((value + 1) * 4);
    }
  }
  return data.features;
}

// Returns the predictions of a call that must succeed, copied out so the library's buffer can be
// freed here. A failed call is recorded as a test failure and gives an empty vector, because
// result then holds no predictions to read.
std::vector<double> predict_ok(const std::string& path, const std::vector<double>& features, std::int32_t rows,
                               std::int32_t cols) {
  lgbm_predict_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.model_path = path.c_str();
  config.row_major = 1;
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* message = nullptr;
  const int status = lgbm_predict(&config, &result, &message);
  // The streamed part of a gtest expectation runs only when it fails, so the message is taken only
  // after an error.
  EXPECT_EQ(status, 0) << path << ": " << take_message(message);
  if (status != 0) return {};
  std::vector<double> out(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  return out;
}

// Expects the call to return -1 and to leave the result exactly as marked() filled it, then
// returns the message for the caller to compare. row_major stays 0 here, which makes no
// difference: a single row has the same layout either way.
std::string predict_fails(const std::string& path) {
  const std::vector<double> features(5, 0.5);
  lgbm_predict_config config{};
  config.features = features.data();
  config.row_count = 1;
  config.column_count = 5;
  config.model_path = path.c_str();
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* message = nullptr;
  EXPECT_EQ(lgbm_predict(&config, &result, &message), -1) << path;
  EXPECT_TRUE(unchanged(result));
  return take_message(message);
}

// Binary mode keeps the bytes as given, which the CR LF copy and the NUL byte depend on. The
// temporary stream closes at the end of the statement, so the file is complete before it is read.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ModelFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the log read through it can be counted without
  // lines from other tests.
  ScratchTempDir temp;
};

TEST_F(ModelFiles, EveryReleaseAndKindPredictsAsLightGBMReadingTheFile) {
  constexpr std::int32_t rows = 40;
  for (const fs::path& file : committed_model_files()) {
    SCOPED_TRACE(file.string());
    const std::string text = read_file(file);
    // The models differ in their number of features, so the matrix width comes from the model
    // text.
    const std::int32_t cols = feature_count_of(text);
    const std::vector<double> features = rows_for(rows, cols);
    const std::vector<double> direct = direct_predict(file.string(), features, rows, cols, 1);
    // Compared with no tolerance: a difference in the last digit of one prediction fails the test.
    EXPECT_EQ(predict_ok(file.string(), features, rows, cols), direct);

    // The same model with CR LF line ends, as a copy through a text-mode
    // transfer leaves it; LightGBM's own reader could not use its tree sizes.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // One name serves all models, since opening the stream for writing truncates the previous
    // copy.
    const fs::path copy = temp.path() / "crlf.txt";
    write_text(copy, crlf);
    EXPECT_EQ(predict_ok(copy.string(), features, rows, cols), direct) << "CR LF";
  }
}

TEST_F(ModelFiles, ModelsOfTheLibraryPredictAsLightGBMReadingTheFile) {
  struct Kind {
    const char* name;
    const char* parameters;
    // 0 picks the shared binary data; a positive number is the class count for make_multiclass.
    int classes;
  };
  const Kind kinds[] = {
      {"binary", "objective=binary", 0},
      {"multiclass", "objective=multiclass num_class=3", 3},
      {"multiclassova", "objective=multiclassova num_class=3", 3},
      {"regression_linear", "objective=regression linear_tree=true", 0},
      {"dart", "objective=binary boosting=dart", 0},
      {"rf", "objective=binary boosting=rf bagging_freq=1 bagging_fraction=0.7", 0},
      {"goss", "objective=binary data_sample_strategy=goss", 0},
      {"categorical", "objective=binary categorical_feature=3 max_cat_to_onehot=2 min_data_per_group=5", 0},
      {"quantile", "objective=quantile alpha=0.3", 0},
  };
  constexpr std::int32_t rows = 300;
  constexpr std::int32_t cols = 5;
  Data data = make_binary(rows, cols, 41);
  const std::vector<double> features = rows_for(rows, cols);
  // Only the features are replaced; the labels stay as generated. The test compares two readers of
  // one file, so how well the model fits does not matter.
  data.features = features;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Data labelled = kind.classes > 0 ? make_multiclass(rows, cols, kind.classes, 42) : data;
    labelled.features = features;
    const std::string parameters = std::string(kind.parameters) + " num_leaves=7 min_data_in_leaf=5 verbose=-1";
    lgbm_train_config config = train_config_for(labelled, parameters.c_str(), 5);
    const std::string path = (temp.path() / (std::string(kind.name) + ".txt")).string();
    // The config keeps a bare pointer, so path has to outlive the lgbm_train call.
    config.model_path = path.c_str();
    lgbm_train_result trained{};
    // A fatal assertion leaves the whole test, so the kinds after a failed training are not tried.
    ASSERT_EQ(lgbm_train(&config, &trained, nullptr), 0);
    lgbm_free(trained.predictions);
    EXPECT_EQ(predict_ok(path, features, rows, cols), direct_predict(path, features, rows, cols, 1));
  }
  // A lambdarank model, with its groups.
  Data ranking = make_ranking(std::vector<std::int32_t>(30, 10), cols, 43);
  // The 30 groups of 10 make the 300 rows passed below. This model is predicted on its own
  // training features, not on those of rows_for.
  lgbm_train_config config = train_config_for(ranking, "objective=lambdarank min_data_in_leaf=5 verbose=-1", 5);
  const std::string path = (temp.path() / "lambdarank.txt").string();
  config.model_path = path.c_str();
  lgbm_train_result trained{};
  ASSERT_EQ(lgbm_train(&config, &trained, nullptr), 0);
  lgbm_free(trained.predictions);
  EXPECT_EQ(predict_ok(path, ranking.features, 300, cols), direct_predict(path, ranking.features, 300, cols, 1));
}

TEST_F(ModelFiles, FilesThatAreNotModelsAreRefusedNamingTheFile) {
  const std::string missing = (temp.path() / "missing.txt").string();
  EXPECT_EQ(predict_fails(missing), "Could not open " + missing);
  const std::string folder = temp.path().string();
  EXPECT_EQ(predict_fails(folder), "Model file " + folder + " is a directory, not a regular file.");

  const std::string model = read_file(committed_model("4.7.0", "binary"));
  // Each entry breaks one rule of a good model. The cut before "Tree=2" leaves trees 0 and 1 under
  // a header that still lists 4 sizes. The cycle makes node 0 its own left child, so a walk down
  // that side would not end; its replacement has the same 15 characters, so the tree's size still
  // agrees.
  const struct {
    const char* name;
    // A std::string, not a C string, because the text with the NUL byte would end at byte 3.
    std::string text;
    const char* defect;
  } damaged[] = {
      {"cut.txt", model.substr(0, model.find("Tree=2")), "tree_sizes has 4 sizes for 2 trees"},
      {"cycle.txt", std::string(model).replace(model.find("left_child=3 -2"), 15, "left_child=0 -2"),
       "tree 0: left_child[0] is 0, not a later node or a leaf"},
      {"nul_byte.txt", std::string(model).replace(3, 1, 1, '\0'), "byte 3 is a NUL byte"},
  };
  for (const auto& c : damaged) {
    const std::string path = (temp.path() / c.name).string();
    write_text(path, c.text);
    EXPECT_EQ(predict_fails(path), "Model file " + path + " is damaged: " + c.defect + ".");
  }
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "predict");
  // The five calls are the missing file, the folder and the three damaged files.
  EXPECT_EQ(lines.size(), 5u) << "only the request line of each call: the load step failed";
}

}  // namespace
