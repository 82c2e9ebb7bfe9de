// lgbm_predict on the real LightGBM: round trips, layouts, iteration limits,
// bad model files and inputs, and the trace lines of a call.
#include <gtest/gtest.h>

#include <fstream>

#include "api_helpers.h"

namespace {

using namespace arbor_test;
using Lines = std::vector<std::pair<std::string, std::string>>;

// One model per test binary, trained through the library.
class Predict : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The order matters: model_path() reads
  // model_dir_, so the folder has to exist before the path is asked for. The training call writes
  // a 30-iteration model over 400 rows and 6 columns, and the later tests compare against what it
  // returned.
  static void SetUpTestSuite() {
    model_dir_ = new ScratchTempDir();
    training_ = new Data(make_binary(400, 6, 11));
    lgbm_train_config config = train_config_for(*training_, "objective=binary verbose=-1", 30);
    // The config stores only a pointer to the characters, so the string needs a name that lives
    // until lgbm_train returns.
    const std::string path = model_path();
    config.model_path = path.c_str();
    lgbm_train_result result{};
    ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
    // The predictions are copied out first, because the buffer in the result has to be handed back
    // through lgbm_free.
    in_sample_ = new std::vector<double>(result.predictions, result.predictions + result.prediction_length);
    lgbm_free(result.predictions);
  }
  static void TearDownTestSuite() {
    delete in_sample_;
    delete training_;
    delete model_dir_;
  }
  // The path is worked out on the first call and then kept, so that call must come after
  // model_dir_ is set. Returning a reference to a static string also lets configs hold its c_str()
  // for the whole run.
  static const std::string& model_path() {
    static const std::string path = (model_dir_->path() / "model.txt").string();
    return path;
  }

  ScratchTempDir temp;  // this test's own trace log
  // These three are static because GoogleTest builds a new fixture object for each test. They
  // belong to SetUpTestSuite and TearDownTestSuite; tests only read them, since a change would
  // reach the tests that run afterwards.
  static inline ScratchTempDir* model_dir_ = nullptr;
  static inline Data* training_ = nullptr;
  static inline std::vector<double>* in_sample_ = nullptr;
};

// Runs a call that must succeed and hands back a copy of the predictions, with the library's
// buffer already freed. After a failure it returns an empty vector and leaves classes as it was,
// so the caller's own comparison fails too.
std::vector<double> predict_ok(const lgbm_predict_config& config, std::int32_t* classes = nullptr) {
  lgbm_predict_result result = marked<lgbm_predict_result>();
  // Starts as a non-null value so that the null check below passes only if the call itself wrote
  // null.
  char* message = reinterpret_cast<char*>(0x1);
  const int status = lgbm_predict(&config, &result, &message);
  EXPECT_EQ(status, 0) << (status != 0 ? take_message(message) : "");
  if (status != 0) return {};
  EXPECT_EQ(message, nullptr);
  if (classes != nullptr) *classes = result.num_classes;
  std::vector<double> out(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  return out;
}

// Runs a call that must return -1 and leave the result struct as it was, then returns the message
// text for the caller to compare.
std::string predict_fails(const lgbm_predict_config& config) {
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* message = nullptr;
  EXPECT_EQ(lgbm_predict(&config, &result, &message), -1);
  EXPECT_TRUE(unchanged(result));
  return take_message(message);
}

// The comparison is exact, with no tolerance: writing the model to text and loading it again must
// not change a single bit of any prediction.
TEST_F(Predict, SavedModelGivesTheInSamplePredictionsExactly) {
  std::int32_t classes = 0;
  EXPECT_EQ(predict_ok(predict_config_for(*training_, model_path()), &classes), *in_sample_);
  EXPECT_EQ(classes, 1);
}

// A matrix of many blocks, the last one short, gives LightGBM's predictions
// of the whole matrix.
TEST_F(Predict, MatrixOfManyBlocksGivesLightGBMsPredictions) {
  // Eight full blocks hold 8 x 87,381 = 699,048 rows, which leaves 952 for the ninth. An error in
  // the offset of a block or in the size of the last one shows up as a difference in the vectors.
  const Data data = make_binary(700000, 6, 21);  // nine blocks of 87,381 rows, the last one short
  EXPECT_EQ(predict_ok(predict_config_for(data, model_path())),
            direct_predict(model_path(), data.features, 700000, 6, 1));
}

// Only the pointer and the layout flag differ from the row-major call, so the expected values are
// the same in-sample predictions. by_column must outlive the call, as the config does not own it.
TEST_F(Predict, ColumnMajorGivesTheSamePredictions) {
  const std::vector<double> by_column = training_->column_major();
  lgbm_predict_config config = predict_config_for(*training_, model_path());
  config.features = by_column.data();
  config.row_major = 0;
  EXPECT_EQ(predict_ok(config), *in_sample_);
}

// 300 rows x 5 classes give 1500 values. The comparison with direct_predict also fixes their
// order, which the length alone would not.
TEST_F(Predict, MulticlassGivesRowsTimesClasses) {
  const Data data = make_multiclass(300, 4, 5);
  lgbm_train_config train = train_config_for(data, "objective=multiclass num_class=5 verbose=-1", 5);
  const std::string path = (temp.path() / "multi.txt").string();
  train.model_path = path.c_str();
  lgbm_train_result trained{};
  ASSERT_EQ(lgbm_train(&train, &trained, nullptr), 0);
  lgbm_free(trained.predictions);

  std::int32_t classes = 0;
  const std::vector<double> predictions = predict_ok(predict_config_for(data, path), &classes);
  EXPECT_EQ(classes, 5);
  EXPECT_EQ(predictions.size(), 1500u);
  EXPECT_EQ(predictions, direct_predict(path, data.features, 300, 4, 1));
}

// Zero and negative limits become -1, which gives LightGBM's result for the whole model. A limit
// above the model's 30 iterations is cut to 30, so 500 behaves like 30, while 1, 12 and 30 pass
// through unchanged.
TEST_F(Predict, IterationLimitMatchesLightGBM) {
  struct Case {
    std::int32_t requested;
    int direct;  // what LightGBM itself is given for the same result
  };
  const Data rows = make_binary(50, 6, 12);
  for (const Case& c : {Case{0, -1}, Case{-5, -1}, Case{1, 1}, Case{12, 12}, Case{30, 30}, Case{500, 30}}) {
    lgbm_predict_config config = predict_config_for(rows, model_path());
    config.num_iteration = c.requested;
    EXPECT_EQ(predict_ok(config), direct_predict(model_path(), rows.features, 50, 6, 1, c.direct)) << c.requested;
  }
  // All six calls write to the same log of this test, so the limits appear in the order of the
  // cases. The prefix "effective_iteration=" is 20 characters long, hence substr(20).
  const std::vector<LogLine> lines = read_log(temp.log_path());
  std::vector<std::string> limits;
  for (const LogLine& line : lines) {
    if (line.message.starts_with("effective_iteration=")) limits.push_back(line.message.substr(20));
  }
  EXPECT_EQ(limits, (std::vector<std::string>{"-1", "-1", "1", "12", "30", "30"}));
}

// Covers a file that the library did not write, with 5 features and 8 rounds instead of the shared
// model's 6 and 30.
TEST_F(Predict, ModelWrittenByLightGBMItselfLoads) {
  const Data data = make_binary(300, 5, 13);
  const std::string path = (temp.path() / "direct.txt").string();
  direct_train_and_save(data, "objective=binary verbose=-1", 8, path);
  EXPECT_EQ(predict_ok(predict_config_for(data, path)), direct_predict(path, data.features, 300, 5, 1));
}

TEST_F(Predict, BadInputsFailBeforeAnything) {
  struct Case {
    const char* name;
    // A plain function pointer is enough here because the lambdas in the table capture nothing.
    void (*spoil)(lgbm_predict_config&);
  };
  const Case cases[] = {
      {"no rows", [](lgbm_predict_config& c) { c.row_count = 0; }},
      {"negative columns", [](lgbm_predict_config& c) { c.column_count = -1; }},
      {"null features", [](lgbm_predict_config& c) { c.features = nullptr; }},
      {"empty model path", [](lgbm_predict_config& c) { c.model_path = ""; }},
      {"null model path", [](lgbm_predict_config& c) { c.model_path = nullptr; }},
  };
  const std::string path = model_path();
  for (const Case& c : cases) {
    // Each case starts from a fresh good config, so exactly one field is wrong when the call is
    // made.
    lgbm_predict_config config = predict_config_for(*training_, path);
    c.spoil(config);
    EXPECT_EQ(predict_fails(config), "Prediction data must include features and a valid model path.") << c.name;
  }
  // This test has a log folder of its own, so a missing file shows that none of the five calls got
  // as far as writing a line.
  EXPECT_FALSE(std::filesystem::exists(temp.log_path())) << "nothing traced, no start-up step";
}

TEST_F(Predict, BadModelFilesAreRefusedBeforeLightGBM) {
  // The unnamed stream is closed at the end of the statement, which leaves a file of zero bytes.
  std::ofstream(temp.path() / "empty.txt");
  // The text ends in "garbage" without a line break, and that is the damage the message reports,
  // although num_class=abc is not a number either.
  std::ofstream(temp.path() / "corrupt.txt") << "tree\nversion=v4\nnum_class=abc\n\x01\x02 garbage";
  // The library reads and checks the file itself: LightGBM sees none of them.
  const struct {
    const char* name;
    const char* message;  // after "Model file <path> "
  } files[] = {{"missing.txt", nullptr},
               {"empty.txt", "is damaged: the file is empty."},
               {"corrupt.txt", "is damaged: the last line has no line break: the file is cut short."}};
  // missing.txt is never created. Its null message selects the "Could not open" text, while the
  // other two build theirs from the path and the stated damage.
  for (const auto& file : files) {
    const std::string path = (temp.path() / file.name).string();
    EXPECT_EQ(predict_fails(predict_config_for(*training_, path)),
              file.message != nullptr ? "Model file " + path + " " + file.message
                                      : "Could not open " + path + ": " + arbor_test::missing_file_reason() + ".");
  }
  // A load that succeeded would add "booster_loaded", so three lines for three calls show that
  // each stopped before that point.
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "predict");
  ASSERT_EQ(lines.size(), 3u) << "only the request line of each call";
  EXPECT_TRUE(lines[0].message.ends_with("model_path=" + (temp.path() / "missing.txt").string()));
}

TEST_F(Predict, ModelWithMoreTreesPerIterationThanClassesIsRefused) {
  // LightGBM loads such a file, sizes the prediction for one value per row
  // and writes two: past the end of the buffer on the last row. The file is
  // refused before LightGBM reads it.
  std::string text = read_file(model_path());
  // The line break is part of the key so that only the exact value 1 matches, not the start of a
  // value such as 10.
  const std::string key = "num_tree_per_iteration=1\n";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, key.size(), "num_tree_per_iteration=2\n");
  const std::string path = (temp.path() / "two_trees_per_iteration.txt").string();
  // Binary mode writes the line breaks unchanged, so the replaced digit is the only difference
  // from the good model.
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(predict_fails(predict_config_for(*training_, path)),
            "Model file " + path +
                " is damaged: num_tree_per_iteration is 2 for num_class 1: a model has one tree per class in each "
                "iteration.");
}

// The model has to be loaded before its feature count can be compared, so the trace reaches
// model_num_feature=6 and ends there.
TEST_F(Predict, ColumnCountMustMatchTheModel) {
  const Data narrow = make_binary(20, 4, 14);
  EXPECT_EQ(predict_fails(predict_config_for(narrow, model_path())), "Model expects 6 features but received 4.");
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "predict");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "model_num_feature=6") << "no num_classes= line follows";
}

TEST_F(Predict, RowsBeyond32BitsFailAfterTheLoadAndReadNothing) {
  // The array holds a single row while the config claims 2147483648, one more than a 32-bit signed
  // integer can hold. Reading a second row would run past the array, so the call has to fail on
  // the count alone.
  const double one_row[6] = {0, 0, 0, 0, 0, 0};
  lgbm_predict_config config = predict_config_for(*training_, model_path());
  config.features = one_row;
  config.row_count = 2147483648LL;
  EXPECT_EQ(predict_fails(config), "LightGBM requires row and column counts to fit within 32-bit integers.");
  // The expected lines fix the order: the request is traced, the model is loaded, and only then
  // are the counts checked, so no row_count32 line follows.
  const Lines expected = {{"predict", "row_count=2147483648, column_count=6, model_path=" + model_path()},
                          {"predict", "booster_loaded"},
                          {"predict", "model_max_iteration=30, parameters="}};
  EXPECT_EQ(tags_and_messages(lines_of(read_log(temp.log_path()), "predict")), expected);
}

// Makes the same call twice, without and with num_threads, and compares the whole trace. Adding,
// removing or reordering a trace line in the library means changing the list here.
TEST_F(Predict, TraceLinesOfASuccessfulCall) {
  const Data rows = make_binary(3, 6, 15);
  lgbm_predict_config config = predict_config_for(rows, model_path());
  const std::vector<double> predictions = predict_ok(config);
  ASSERT_EQ(predictions.size(), 3u);
  config.num_threads = 4;
  predict_ok(config);

  // %g keeps six significant digits, so the sample line is compared as rounded text and not as
  // exact values.
  auto format = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  const std::string preview = expected_preview(rows);
  auto call = [&](const std::string& parameters, const std::string& per_call) -> Lines {
    return {{"predict", "row_count=3, column_count=6, model_path=" + model_path()},
            {"predict", "booster_loaded"},
            {"predict", "model_max_iteration=30, parameters=" + parameters},
            {"predict", "row_count32=3, column_count32=6"},
            {"predict", "model_num_feature=6"},
            {"predict", "num_classes=1"},
            {"predict", "effective_iteration=-1"},
            {"predict", "calling_calc_num_predict"},
            {"predict", "calc_num_predict=3"},
            {"predict.features", preview},
            {"predict.input", preview},
            {"predict", "calling_predict_for_mat"},
            {"predict", "per_call_params=" + per_call},
            {"predict", "block_rows=3, blocks=1"},
            {"predict", "predict_for_mat_success"},
            {"predict", "actual_length=3"},
            {"predict", "prediction_sample= " + format(predictions[0]) + " | " + format(predictions[1]) + " | " +
                            format(predictions[2])}};
  };
  Lines expected = call("", "<none>");
  const Lines threaded = call("num_threads=4", "num_threads=4");
  expected.insert(expected.end(), threaded.begin(), threaded.end());
  EXPECT_EQ(tags_and_messages(lines_of(read_log(temp.log_path()), "predict")), expected);
}

// Six predictions are made but four are shown, which gives three separators. The sample is the
// last line that a successful call writes.
TEST_F(Predict, SampleLineShowsTheFirstFourValues) {
  const Data rows = make_binary(6, 6, 16);
  const std::vector<double> predictions = predict_ok(predict_config_for(rows, model_path()));
  ASSERT_EQ(predictions.size(), 6u);
  const std::vector<LogLine> lines = read_log(temp.log_path());
  const std::string& sample = lines.back().message;
  EXPECT_TRUE(sample.starts_with("prediction_sample= ")) << sample;
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '|'), 3) << sample;
}

}  // namespace
