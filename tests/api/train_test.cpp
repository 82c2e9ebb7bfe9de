// lgbm_train on the real LightGBM: the main paths, the checks before any
// LightGBM call, and the trace lines of a call.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>

#include "api_helpers.h"

namespace {

using namespace arbor_test;
using Lines = std::vector<std::pair<std::string, std::string>>;

std::vector<LogLine> without_lightgbm(const std::vector<LogLine>& lines) {
  std::vector<LogLine> kept;
  for (const LogLine& line : lines) {
    if (line.tag != "lgbm") kept.push_back(line);
  }
  return kept;
}

class Train : public ::testing::Test {
 protected:
  ScratchTempDir temp;
  std::string model_path() const { return (temp.path() / "models" / "nested" / "model.txt").string(); }
  std::vector<LogLine> log() const { return without_lightgbm(read_log(temp.log_path())); }
};

TEST_F(Train, BinaryEndToEnd) {
  const Data data = make_binary(300, 6);
  const std::string path = model_path();
  lgbm_train_config config = train_config_for(data);
  config.model_path = path.c_str();
  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = reinterpret_cast<char*>(0x1);  // a stale pointer the call must overwrite

  ASSERT_EQ(lgbm_train(&config, &result, &message), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(result.prediction_length, 300);
  EXPECT_EQ(result.num_classes, 1);
  EXPECT_EQ(result.iterations_completed, 10);
  ASSERT_NE(result.predictions, nullptr);
  const std::vector<double> in_sample(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  for (double p : in_sample) ASSERT_TRUE(p > 0 && p < 1) << p;

  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(direct_predict(path, data.features, 300, 6, 1), in_sample) << "the saved model is the trained one";

  const std::vector<LogLine> lines = log();
  ASSERT_GE(lines.size(), 2u);
  const std::pair<LogLine, const char*> modules[] = {{lines[0], library_file_name}, {lines[1], lightgbm_file_name}};
  for (const auto& [line, file_name] : modules) {
    EXPECT_EQ(line.tag, "native");
    ASSERT_TRUE(line.message.starts_with("loaded: ")) << line.message;
    const std::filesystem::path loaded = line.message.substr(8);
    EXPECT_TRUE(loaded.is_absolute()) << line.message;
    EXPECT_TRUE(loaded.filename().string().starts_with(file_name)) << line.message;
    EXPECT_TRUE(std::filesystem::is_regular_file(loaded)) << line.message;
  }
  EXPECT_EQ(std::filesystem::path(lines[1].message.substr(8)).filename(), lightgbm_file_name);
  const Lines expected = {{"train", "row_count=300, column_count=6, num_iterations=10"},
                          {"train.features", expected_preview(data)},
                          {"train", std::string("lightgbm_parameters=") + config.parameters + " "},
                          {"train", "dataset_block_rows=300, blocks=1"},
                          {"train", "dataset_created"},
                          {"train", "labels_assigned"},
                          {"train", "booster_created"},
                          {"train.predict", "calc_num_predict=300"},
                          {"train.predict.input", expected_preview(data)},
                          {"train.predict", "block_rows=300, blocks=1"},
                          {"train.predict", "actual_length=300"}};
  EXPECT_EQ(tags_and_messages(std::vector<LogLine>(lines.begin() + 2, lines.end())), expected);
}

TEST_F(Train, RankingWithGroups) {
  const Data data = make_ranking({10, 25, 5, 40, 20}, 5);
  lgbm_train_config config = train_config_for(data, "objective=lambdarank min_data_in_leaf=5 verbose=-1", 5);
  lgbm_train_result result = marked<lgbm_train_result>();
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
  EXPECT_EQ(result.prediction_length, 100);
  EXPECT_EQ(result.num_classes, 1);
  EXPECT_EQ(result.iterations_completed, 5);
  lgbm_free(result.predictions);

  const Lines expected = {{"train", "row_count=100, column_count=5, num_iterations=5"},
                          {"train.features", expected_preview(data)},
                          {"train", std::string("lightgbm_parameters=") + config.parameters + " "},
                          {"train", "dataset_block_rows=100, blocks=1"},
                          {"train", "dataset_created"},
                          {"train", "labels_assigned"},
                          {"train", "groups_assigned"},
                          {"train", "booster_created"},
                          {"train.predict", "calc_num_predict=100"},
                          {"train.predict.input", expected_preview(data)},
                          {"train.predict", "block_rows=100, blocks=1"},
                          {"train.predict", "actual_length=100"}};
  EXPECT_EQ(tags_and_messages(lines_of(log(), "train")), expected);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "models")) << "no model path, no file";
}

TEST_F(Train, MulticlassGivesRowsTimesClasses) {
  const Data data = make_multiclass(240, 4, 3);
  lgbm_train_config config = train_config_for(data, "objective=multiclass num_class=3 verbose=-1", 4);
  lgbm_train_result result = marked<lgbm_train_result>();
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
  EXPECT_EQ(result.num_classes, 3);
  ASSERT_EQ(result.prediction_length, 720);
  for (int i = 0; i < 240; ++i) {
    const double sum = result.predictions[3 * i] + result.predictions[3 * i + 1] + result.predictions[3 * i + 2];
    EXPECT_NEAR(sum, 1.0, 1e-9) << "row " << i << ": the classes of a row stand together";
  }
  lgbm_free(result.predictions);
}

// The dataset is made from blocks of rows (for linear trees from one whole
// copy): the model and the in-sample predictions are what LightGBM itself
// makes of the whole matrix.
TEST_F(Train, SavesTheModelThatLightGBMTrainsItself) {
  struct Case {
    const char* name;
    std::string parameters;
    bool row_major;
  };
  const Data data = make_binary(300, 6, 31);
  const std::vector<double> by_column = data.column_major();
  // LightGBM reads a private copy of a forced file; the saved parameters
  // still name the host's file, as LightGBM trained on it directly does.
  const std::string splits = (temp.path() / "splits.json").string();
  std::ofstream(splits) << R"({"feature":0,"threshold":0.5})";
  for (const Case& c : {Case{"binary", "objective=binary verbose=-1", true},
                        Case{"column-major", "objective=binary verbose=-1", false},
                        Case{"linear trees", "objective=regression linear_tree=true verbose=-1", true},
                        Case{"linear trees, column-major", "objective=regression linear_tree=true verbose=-1", false},
                        Case{"forced split", "objective=binary verbose=-1 forced_splits=" + splits, true}}) {
    SCOPED_TRACE(c.name);
    const std::string direct = (temp.path() / "direct.txt").string();
    direct_train_and_save(data, c.parameters.c_str(), 8, direct);
    lgbm_train_config config = train_config_for(data, c.parameters.c_str(), 8);
    config.features = c.row_major ? data.features.data() : by_column.data();
    config.row_major = c.row_major ? 1 : 0;
    const std::string path = model_path();
    config.model_path = path.c_str();
    lgbm_train_result result{};
    ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
    const std::vector<double> in_sample(result.predictions, result.predictions + result.prediction_length);
    lgbm_free(result.predictions);
    // The whole text but the rounds line: the library's states the rounds
    // the file holds, LightGBM's its configured count.
    const auto without_rounds = [](const std::string& text) {
      const std::size_t line = text.find("\n[num_iterations: ");
      return line == std::string::npos ? text : text.substr(0, line) + text.substr(text.find('\n', line + 1));
    };
    EXPECT_EQ(without_rounds(read_file(path)), without_rounds(read_file(direct)));
    EXPECT_EQ(in_sample, direct_predict(direct, data.features, 300, 6, 1));
  }
}

TEST_F(Train, ColumnMajorTrainsTheSameModel) {
  const Data data = make_binary(200, 5);
  const std::vector<double> by_column = data.column_major();
  const char* parameters = "objective=binary deterministic=true num_threads=1 verbose=-1";
  lgbm_train_config config = train_config_for(data, parameters, 5);
  lgbm_train_result row_result{}, column_result{};
  ASSERT_EQ(lgbm_train(&config, &row_result, nullptr), 0);
  config.features = by_column.data();
  config.row_major = 0;
  ASSERT_EQ(lgbm_train(&config, &column_result, nullptr), 0);
  ASSERT_EQ(row_result.prediction_length, column_result.prediction_length);
  EXPECT_TRUE(std::equal(row_result.predictions, row_result.predictions + row_result.prediction_length,
                         column_result.predictions));
  lgbm_free(row_result.predictions);
  lgbm_free(column_result.predictions);

  const std::vector<LogLine> previews = lines_of(log(), "train.features");
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_NE(previews[1].message, previews[0].message) << "the column-major copy is previewed as stored";
  EXPECT_NE(previews[1].message.find(" |"), std::string::npos);
}

TEST_F(Train, IterationBudgetDefaultsTo100) {
  const Data data = make_binary(200, 4);
  for (std::int32_t requested : {0, -7}) {
    lgbm_train_config config = train_config_for(data, "objective=binary learning_rate=0.01 num_threads=1 verbose=-1", requested);
    lgbm_train_result result{};
    ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
    EXPECT_EQ(result.iterations_completed, 100) << requested;
    lgbm_free(result.predictions);
  }
  const std::vector<LogLine> lines = lines_of(log(), "train");
  EXPECT_EQ(lines.front().message, "row_count=200, column_count=4, num_iterations=0");
  const auto second = std::find_if(lines.begin() + 1, lines.end(),
                                   [](const LogLine& line) { return line.message.starts_with("row_count="); });
  ASSERT_NE(second, lines.end());
  EXPECT_EQ(second->message, "row_count=200, column_count=4, num_iterations=-7");
}

TEST_F(Train, ConstantFeaturesFinishAfterOneRound) {
  Data data = make_binary(100, 3);
  std::fill(data.features.begin(), data.features.end(), 1.0);
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 50);
  lgbm_train_result result{};
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
  EXPECT_EQ(result.iterations_completed, 1);
  lgbm_free(result.predictions);
}

TEST_F(Train, BareModelFileNameIsSavedInTheWorkingFolder) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  const Data data = make_binary(100, 3);
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 2);
  config.model_path = "bare_model.txt";
  lgbm_train_result result{};
  const int status = lgbm_train(&config, &result, nullptr);
  std::filesystem::current_path(previous);
  ASSERT_EQ(status, 0);
  lgbm_free(result.predictions);
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "bare_model.txt"));
}

// The checks before LightGBM is called: each case breaks one thing of a good
// configuration and names the message and the lines that precede the failure.
struct CheckCase {
  const char* name;
  std::function<void(lgbm_train_config&, std::vector<std::int32_t>&)> mutate;
  const char* message;      // nullptr: the call succeeds
  bool traces_request;      // the first "train" line is written
};

const char* bad_data = "Training data must contain at least one row and column with valid feature and label pointers.";
const char* too_wide = "LightGBM requires row and column counts to fit within 32-bit integers.";

const CheckCase check_cases[] = {
    {"zero_rows", [](auto& c, auto&) { c.row_count = 0; }, bad_data, false},
    {"negative_columns", [](auto& c, auto&) { c.column_count = -1; }, bad_data, false},
    {"null_features", [](auto& c, auto&) { c.features = nullptr; }, bad_data, false},
    {"null_labels", [](auto& c, auto&) { c.labels = nullptr; }, bad_data, false},
    {"rows_beyond_32_bits", [](auto& c, auto&) { c.row_count = 2147483648LL; }, too_wide, true},
    {"columns_beyond_32_bits", [](auto& c, auto&) { c.column_count = 2147483648LL; }, too_wide, true},
    {"rows_int64_max", [](auto& c, auto&) { c.row_count = INT64_MAX; }, too_wide, true},
    {"group_of_zero",
     [](auto& c, auto& g) {
       g = {3, 0, 2};
       c.row_count = 5;
     },
     "LightGBM group counts must be positive.", true},
    {"negative_group_before_a_bad_sum",
     [](auto& c, auto& g) {
       g = {-1, 100};
       c.row_count = 5;
     },
     "LightGBM group counts must be positive.", true},
    {"groups_one_too_many",
     [](auto& c, auto& g) {
       g = {2, 2, 2};
       c.row_count = 5;
     },
     "Sum of LightGBM group counts must equal the number of rows.", true},
    {"group_count_zero_ignores_groups",
     [](auto& c, auto& g) {
       g = {1, 1};
       c.group_count = 0;
     },
     nullptr, true},
    {"null_group_sizes_ignores_count", [](auto& c, auto&) { c.group_count = 5; }, nullptr, true},
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class TrainChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TrainChecks, FailWithTheirMessageAndTouchNothing) {
  ScratchTempDir temp;
  const CheckCase& c = GetParam();
  const Data data = make_binary(40, 3);
  const std::string path = (temp.path() / "made" / "by" / "step5" / "m.txt").string();
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 2);
  config.model_path = path.c_str();
  std::vector<std::int32_t> groups;
  c.mutate(config, groups);
  if (!groups.empty()) {
    config.group_sizes = groups.data();
    config.group_count = config.group_count == 0 && c.message == nullptr ? 0 : static_cast<std::int32_t>(groups.size());
  }

  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = nullptr;
  const int status = lgbm_train(&config, &result, &message);
  const std::vector<LogLine> lines = without_lightgbm(read_log(temp.log_path()));
  ASSERT_GE(lines.size(), 2u) << "the start-up steps ran first";
  EXPECT_EQ(lines[0].tag, "native");
  const std::vector<LogLine> train_lines = lines_of(lines, "train");

  if (c.message == nullptr) {
    ASSERT_EQ(status, 0) << take_message(message);
    lgbm_free(result.predictions);
    for (const LogLine& line : train_lines) EXPECT_NE(line.message, "groups_assigned");
    return;
  }
  EXPECT_EQ(status, -1);
  EXPECT_EQ(take_message(message), c.message);
  EXPECT_TRUE(unchanged(result));
  if (!c.traces_request) {
    EXPECT_TRUE(train_lines.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "made"));
    return;
  }
  ASSERT_EQ(train_lines.size(), 1u) << "nothing after the request line";
  EXPECT_EQ(train_lines[0].message, "row_count=" + std::to_string(config.row_count) +
                                        ", column_count=" + std::to_string(config.column_count) +
                                        ", num_iterations=2");
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "made" / "by" / "step5"))
      << "folders are made before the 32-bit and group checks, and stay";
}

INSTANTIATE_TEST_SUITE_P(Table, TrainChecks, ::testing::ValuesIn(check_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Train, UncreatableModelFolderFailsWithTheLibrarysMessage) {
  const Data data = make_binary(40, 3);
  std::ofstream(temp.path() / "a_file") << "in the way";
  const std::string path = (temp.path() / "a_file" / "sub" / "m.txt").string();
  lgbm_train_config config = train_config_for(data);
  config.model_path = path.c_str();
  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = nullptr;
  EXPECT_EQ(lgbm_train(&config, &result, &message), -1);
  const std::string text = take_message(message);
  const std::string start = "Failed to create the folder for the model file: " + (temp.path() / "a_file" / "sub").string() + ": ";
  EXPECT_EQ(text.substr(0, start.size()), start) << "the old text's start, the folder, then the system's reason";
  EXPECT_GT(text.size(), start.size() + 1) << text;
  EXPECT_TRUE(unchanged(result));
}

TEST_F(Train, MatrixTooLargeToCopyFailsCleanly) {
  const Data data = make_binary(4, 2);
  lgbm_train_config config = train_config_for(data);
  config.row_count = 2147483647;
  config.column_count = 2147483647;
  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = nullptr;
  EXPECT_EQ(lgbm_train(&config, &result, &message), -1);
  EXPECT_EQ(take_message(message),
            "The feature matrix is too large to copy: row_count x column_count exceeds the addressable memory.");
  EXPECT_TRUE(unchanged(result));
}

}  // namespace
