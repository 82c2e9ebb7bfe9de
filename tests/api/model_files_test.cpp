// lgbm_predict on model files of every kind, written by LightGBM releases
// from 2.0 to 4.7 and by the library itself: each loads and predicts exactly
// as LightGBM's own file reader and LGBM_BoosterPredictForMat do. Files that
// are not regular, missing or damaged are refused at the load, naming the
// file, with nothing of LightGBM touched.
#include <gtest/gtest.h>

#include <LightGBM/c_api.h>

#include <cmath>
#include <fstream>

#include "api_helpers.h"

namespace {

using namespace arbor_test;
namespace fs = std::filesystem;

// Rows that reach every kind of split: values across the features' range,
// exact zeros, NaN, and small whole numbers for categorical features.
std::vector<double> rows_for(std::int32_t rows, std::int32_t cols) {
  // Only the generated feature values are used here; the labels are dropped. The values lie row by
  // row, so whoever passes them on must say row-major.
  Data data = make_binary(rows, cols, 31);
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) {
      double& value = data.features[static_cast<std::size_t>(i) * cols + j];
      // The order of these three steps matters. A cell that matches both patterns, such as row 0,
      // column 0, ends as 0.0 because the zero overwrites the NaN. Rounding comes last, so in
      // column 3 a NaN stays NaN (row 6) and a planted zero becomes floor((0 + 1) * 4) = 4 (row
      // 16).
      if ((i + j) % 9 == 0) value = std::nan("");
      if ((i + 2 * j) % 11 == 0) value = 0.0;
      if (j == 3 && i % 2 == 0) value = std::floor((value + 1) * 4);
    }
  }
  return data.features;
}

// Returns a copy of the library's predictions and frees the library's buffer. A failed call is
// recorded as a non-fatal failure and gives an empty vector, so the caller's comparison still runs
// without touching the result's pointer.
std::vector<double> predict_ok(const std::string& path, const std::vector<double>& features, std::int32_t rows,
                               std::int32_t cols) {
  lgbm_predict_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.model_path = path.c_str();
  // Must agree with the layout rows_for writes, index i * cols + j.
  config.row_major = 1;
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* message = nullptr;
  const int status = lgbm_predict(&config, &result, &message);
  // The streamed part is evaluated only when the check fails, so the message is taken only then.
  EXPECT_EQ(status, 0) << path << ": " << take_message(message);
  if (status != 0) return {};
  // The copy has to be made before lgbm_free, which ends the life of the buffer.
  std::vector<double> out(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  return out;
}

// Expects the call to fail with -1 and leave the marked result as it was, and returns the message
// so that callers can compare its whole text. row_major stays 0, which makes no difference for a
// single row: its five values lie in the same order either way.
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

// Binary mode writes the bytes as given, which the CR LF and NUL cases rely on. The temporary
// stream is closed at the end of the statement, so the file is complete before a call reads it.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// GoogleTest builds a new fixture for each test, so model files and the log that a test reads back
// belong to that test's own folder object.
class ModelFiles : public ::testing::Test {
 protected:
  ScratchTempDir temp;
};

// The reference is direct_predict on the committed file, and vectors are compared with ==, so
// there is no tolerance: a difference in one value fails the test.
TEST_F(ModelFiles, EveryReleaseAndKindPredictsAsLightGBMReadingTheFile) {
  constexpr std::int32_t rows = 40;
  for (const fs::path& file : committed_model_files()) {
    SCOPED_TRACE(file.string());
    const std::string text = read_file(file);
    // The committed models differ in width, so the rows are shaped to what the model's own text
    // says.
    const std::int32_t cols = feature_count_of(text);
    const std::vector<double> features = rows_for(rows, cols);
    const std::vector<double> direct = direct_predict(file.string(), features, rows, cols, 1);
    EXPECT_EQ(predict_ok(file.string(), features, rows, cols), direct);

    // The same model with CR LF line ends, as a copy through a text-mode
    // transfer leaves it; LightGBM's own reader could not use its tree sizes.
    std::string crlf;
    // Each line grows by one byte: "tree\n" goes from 5 to 6. The copy is therefore checked
    // against the predictions from the unchanged file, not against a direct read of the copy.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const fs::path copy = temp.path() / "crlf.txt";
    write_text(copy, crlf);
    EXPECT_EQ(predict_ok(copy.string(), features, rows, cols), direct) << "CR LF";
  }
}

TEST_F(ModelFiles, ModelsOfTheLibraryPredictAsLightGBMReadingTheFile) {
  struct Kind {
    const char* name;
    const char* parameters;
    int classes;
  };
  // A class count of 0 selects the shared binary data; any other count draws labels for that many
  // classes. LightGBM's rf mode needs bagging, hence its extra parameters, and the categorical
  // entry names column 3, the one rows_for fills with whole numbers on even rows.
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
  data.features = features;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Data labelled = kind.classes > 0 ? make_multiclass(rows, cols, kind.classes, 42) : data;
    // Gives the multiclass data the same planted NaN, zeros and whole numbers as the binary data,
    // so training and prediction see the same rows for each kind.
    labelled.features = features;
    const std::string parameters = std::string(kind.parameters) + " num_leaves=7 min_data_in_leaf=5 verbose=-1";
    lgbm_train_config config = train_config_for(labelled, parameters.c_str(), 5);
    // A named string, because config keeps only the raw pointer and it must stay valid until
    // lgbm_train returns.
    const std::string path = (temp.path() / (std::string(kind.name) + ".txt")).string();
    config.model_path = path.c_str();
    lgbm_train_result trained{};
    ASSERT_EQ(lgbm_train(&config, &trained, nullptr), 0);
    // The in-sample predictions are not compared, but the caller owns the buffer and has to free
    // it.
    lgbm_free(trained.predictions);
    EXPECT_EQ(predict_ok(path, features, rows, cols), direct_predict(path, features, rows, cols, 1));
  }
  // A lambdarank model, with its groups.
  Data ranking = make_ranking(std::vector<std::int32_t>(30, 10), cols, 43);
  // The 30 groups of 10 make the 300 rows passed below. This model is trained and applied on the
  // ranking data's own features, not on those of rows_for.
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
  EXPECT_EQ(predict_fails(missing), "Could not open " + missing + ": " + missing_file_reason() + ".");
  const std::string folder = temp.path().string();
  EXPECT_EQ(predict_fails(folder), "Model file " + folder + " is a directory, not a regular file.");

  const std::string model = read_file(committed_model("4.7.0", "binary"));
  // Each entry does one kind of damage to a good model. The cut keeps trees 0 and 1 while the
  // header still lists 4 sizes. The cycle swaps 15 characters for 15, so lengths stay right and
  // only node 0 pointing to itself is wrong; if the searched text were absent, replace would throw
  // instead of leaving the model intact. The NUL replaces the last letter of the first line,
  // "tree".
  const struct {
    const char* name;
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
  // Five calls were made: the missing file, the folder and three damaged texts. Another
  // predict_fails call in this test changes the expected count.
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "predict");
  EXPECT_EQ(lines.size(), 5u) << "only the request line of each call: the load step failed";
}

// A file of another format, handed over in place of a text model, is refused
// as what its first bytes say it is, before the rules of a damaged text; a
// text that merely starts like one of them is judged as a damaged model.
TEST_F(ModelFiles, FilesOfAnotherFormatAreNamedForWhatTheyAre) {
  // This file is read back into the case table and then rewritten with the same bytes by the loop,
  // under the same name.
  const std::string dataset = (temp.path() / "train.bin").string();
  {  // LightGBM's own binary dataset, as save_binary writes it
    const Data data = make_binary(50, 3, 5);
    DatasetHandle handle = nullptr;
    ASSERT_EQ(LGBM_DatasetCreateFromMat(data.features.data(), C_API_DTYPE_FLOAT64, 50, 3, 1, "verbose=-1", nullptr,
                                        &handle), 0);
    ASSERT_EQ(LGBM_DatasetSaveBinary(handle, dataset.c_str()), 0);
    LGBM_DatasetFree(handle);
  }
  using namespace std::string_literals;
  const std::string not_text = ", not a LightGBM text model.";
  // The refusal holds the message's whole tail, since the last two cases end as damaged texts and
  // the others with the shared ending.
  const struct {
    const char* name;
    // Entries with embedded NUL bytes use the s suffix, as a plain literal would be cut at the
    // first NUL. The ONNX literal is split before "1.16" because a hex escape would otherwise take
    // in the digit 1.
    std::string bytes;
    std::string refusal;  // after "Model file <path> is "
  } cases[] = {
      {"xgboost.json", R"({"learner": {"gradient_booster": {"name": "gbtree"}}, "version": [2, 1, 0]})",
       "a JSON file" + not_text},
      {"dump.json", "\xef\xbb\xbf\r\n  {\n  \"name\": \"tree\", \"version\": \"v4\"}", "a JSON file" + not_text},
      {"list.json", "[{\"tree_index\": 0}]", "a JSON file" + not_text},
      {"model.zip", "PK\x03\x04\x14\x00\x00\x00\x08\x00"s + std::string(40, '\x01'), "a zip archive" + not_text},
      {"model.onnx", "\x08\x07\x12\x08skl2onnx\x1a\x04" "1.16\x3a\x10"s + std::string(16, '\0'),
       "an ONNX model" + not_text},
      {"train.bin", read_file(dataset), "a LightGBM binary dataset" + not_text},
      {"model.txt.gz", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"s + std::string(30, '\x7f'),
       "a gzip-compressed file" + not_text},
      {"model.pkl", "\x80\x04\x95\x10\x01\x00\x00\x00\x00\x00\x00\x8c\x08lightgbm"s, "a Python pickle" + not_text},
      {"brace.txt", "{tree\nversion=v4\n", R"(damaged: the first line is "{tree", not "tree".)"},
      {"pk.txt", "PK\nversion=v4\n", R"(damaged: the first line is "PK", not "tree".)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (temp.path() / c.name).string();
    write_text(path, c.bytes);
    EXPECT_EQ(predict_fails(path), "Model file " + path + " is " + c.refusal);
  }
}

}  // namespace
