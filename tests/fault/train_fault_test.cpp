// lgbm_train against a LightGBM whose calls fail on demand: every LightGBM
// exit of the pipeline, the releases before its message, and the exact
// arguments of every call of a successful run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fault_helpers.h"

namespace arbor_fault {
namespace {

namespace fs = std::filesystem;
using arbor_test::Data;

const std::string sample_count = "LGBM_GetSampleCount";
const std::string sample_indices = "LGBM_SampleIndices";
const std::string create_dataset = "LGBM_DatasetCreateFromSampledColumn";
const std::string push_rows = "LGBM_DatasetPushRows";
const std::string set_field = "LGBM_DatasetSetField";
const std::string free_dataset = "LGBM_DatasetFree";
const std::string feature_bins = "LGBM_DatasetGetFeatureNumBin";
const std::string create_booster = "LGBM_BoosterCreate";
const std::string update = "LGBM_BoosterUpdateOneIter";
const std::string num_classes = "LGBM_BoosterGetNumClasses";
const std::string calc_num_predict = "LGBM_BoosterCalcNumPredict";
const std::string predict_for_mat = "LGBM_BoosterPredictForMat";
const std::string save_model = "LGBM_BoosterSaveModelToString";
const std::string free_booster = "LGBM_BoosterFree";
const std::string last_error = "LGBM_GetLastError";
const std::string register_callback = "LGBM_RegisterLogCallback";

// What a failing LightGBM call of lgbm_train leads to.
struct TrainExit {
  const char* id;
  std::string function;
  int occurrence;  // 0: any call of the function
  const char* message;  // the fixed text, seen when LightGBM offers none
  std::vector<std::string> releases;  // the calls between the failing one and LGBM_GetLastError
  const char* first_unwritten;  // the first trace line of a successful run that is missing; null: none
  bool keeps_model_file;
};

const std::vector<TrainExit> train_exits = {
    {"sample_count_fails", sample_count, 0, "LightGBM failed to create dataset from matrix.", {}, "train: dataset_created", false},
    {"sample_fails", sample_indices, 0, "LightGBM failed to create dataset from matrix.", {}, "train: dataset_created", false},
    {"dataset_creation_fails", create_dataset, 0, "LightGBM failed to create dataset from matrix.", {}, "train: dataset_created", false},
    {"row_push_fails", push_rows, 0, "LightGBM failed to create dataset from matrix.", {free_dataset}, "train: dataset_created",
     false},
    {"forced_columns_fail", feature_bins, 0, "LightGBM failed to report which columns the dataset uses.", {free_dataset},
     "train: labels_assigned", false},
    {"label_assignment_fails", set_field, 1, "LightGBM failed to assign labels to dataset.", {free_dataset}, "train: labels_assigned",
     false},
    {"group_assignment_fails", set_field, 2, "LightGBM failed to assign group identifiers.", {free_dataset}, "train: groups_assigned",
     false},
    {"booster_creation_fails", create_booster, 0, "LightGBM failed to create booster.", {free_dataset}, "train: booster_created", false},
    {"iteration_fails", update, 0, "LightGBM failed during training iterations.", {free_booster, free_dataset},
     "train.predict: calc_num_predict=", false},
    {"class_count_fails", num_classes, 0, "LightGBM failed to determine class count.", {free_booster, free_dataset},
     "train.predict: calc_num_predict=", false},
    {"prediction_size_fails", calc_num_predict, 0, "LightGBM failed to calculate prediction size.", {free_booster, free_dataset},
     "train.predict: calc_num_predict=", false},
    {"prediction_fails", predict_for_mat, 0, "LightGBM failed to generate predictions for training data.",
     {free_booster, free_dataset}, "train.predict: actual_length=", false},
    {"model_save_fails", save_model, 0, "LightGBM failed to save the trained model to disk.", {free_booster, free_dataset},
     nullptr, false},
    {"booster_release_fails", free_booster, 0, "LightGBM failed to release booster resources.", {free_dataset}, nullptr, true},
    {"dataset_release_fails", free_dataset, 0, "LightGBM failed to release dataset resources.", {}, nullptr, true},
};

const TrainExit* exit_for(const std::string& function, int occurrence) {
  for (const TrainExit& exit : train_exits) {
    if (exit.function == function && (exit.occurrence == 0 || exit.occurrence == occurrence)) return &exit;
  }
  return nullptr;
}

struct TrainRun {
  int status = 0;
  std::string message;
  lgbm_train_result result = marked<lgbm_train_result>();
  std::vector<fault_call> calls;
  std::vector<std::string> lines;
};

// One lgbm_train call into a fresh trace log; arm the interposer first.
TrainRun run_train(const lgbm_train_config& config, const fs::path& log) {
  fs::remove(log);
  TrainRun run;
  Message message;
  run.status = lgbm_train(&config, &run.result, message.slot());
  run.message = message.str();
  run.calls = recorded_calls();
  run.lines = trace_of(log, "train");
  // Each call's private copy of a forced file has a name of its own.
  for (std::string& line : run.lines) {
    const std::size_t copy = line.find(".arbor-input.");
    if (copy != std::string::npos) line.replace(copy, line.find(".tmp", copy) + 4 - copy, "<copy>");
  }
  if (run.status == 0) lgbm_free(run.result.predictions);
  return run;
}

std::vector<fault_call> without_registration(std::vector<fault_call> calls) {
  std::erase_if(calls, [](const fault_call& call) { return call.name == register_callback; });
  return calls;
}

void* created_by(const std::vector<fault_call>& calls, const std::string& function) {
  for (const fault_call& call : calls) {
    if (call.name == function) return call.created;
  }
  return nullptr;
}

class TrainFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { fault_reset(); }

  arbor_test::ScratchTempDir temp_;
};

TEST_F(TrainFaultTest, InterposerStandsBetweenLibraryAndLightGBM) {
  const Data data = arbor_test::make_binary(40, 3);
  const TrainRun run = run_train(arbor_test::train_config_for(data, "objective=binary verbose=-1", 2), temp_.log_path());
  ASSERT_EQ(run.status, 0) << run.message;
  const std::vector<std::string> names = names_of(run.calls);
  ASSERT_NE(std::find(names.begin(), names.end(), create_dataset), names.end())
      << "libarbor's LightGBM calls bypass the interposer";
  EXPECT_EQ(fault_live_datasets(), 0);
  EXPECT_EQ(fault_live_boosters(), 0);
}

struct TrainScenario {
  const char* name;
  bool ranking;  // query groups, no model file; else binary with a model file
  bool lightgbm_text;  // the failing call leaves an error text behind
  bool forced_splits = false;  // a forced-splits file, whose columns the dataset is asked about
};

void PrintTo(const TrainScenario& scenario, std::ostream* out) { *out << scenario.name; }

class TrainEveryCallFails : public TrainFaultTest, public ::testing::WithParamInterface<TrainScenario> {};

// Each LightGBM call of a successful run is made to fail in turn.
TEST_P(TrainEveryCallFails, ReleasesThenReportsAndKeepsResult) {
  const TrainScenario& scenario = GetParam();
  const Data data = scenario.ranking ? arbor_test::make_ranking({10, 14, 12, 14}, 4)
                                     : arbor_test::make_binary(scenario.forced_splits ? 100 : 50, 4);
  std::string parameters = scenario.ranking ? "objective=lambdarank verbose=-1" : "objective=binary verbose=-1";
  if (scenario.forced_splits) {
    const fs::path splits = temp_.path() / "splits.json";
    std::ofstream(splits) << R"({"feature": 1, "threshold": 0.5, "left": {"feature": 2, "threshold": 0.5}})";
    parameters += " forcedsplits_filename=" + splits.string();
  }
  lgbm_train_config config = arbor_test::train_config_for(data, parameters.c_str(), 3);
  const std::string model_path = (temp_.path() / "model" / "trained.txt").string();
  if (!scenario.ranking) config.model_path = model_path.c_str();
  config.num_threads = 2;

  const TrainRun baseline = run_train(config, temp_.log_path());
  ASSERT_EQ(baseline.status, 0) << baseline.message;
  const std::vector<fault_call> calls = without_registration(baseline.calls);
  const std::vector<std::string> names = names_of(calls);
  ASSERT_EQ(std::count(names.begin(), names.end(), set_field), scenario.ranking ? 2 : 1);
  // The model text, in one call into a buffer sized from the model.
  ASSERT_EQ(std::count(names.begin(), names.end(), save_model), scenario.ranking ? 0 : 1);

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string function = calls[i].name;
    const int occurrence = occurrence_of(calls, i);
    const TrainExit* exit = exit_for(function, occurrence);
    SCOPED_TRACE(function + " #" + std::to_string(occurrence));
    ASSERT_NE(exit, nullptr) << "no exit known for this call";
    SCOPED_TRACE(exit->id);

    fs::remove(model_path);
    fault_reset();
    const std::string text = scenario.lightgbm_text ? "injected: " + function + " #" + std::to_string(occurrence) : "";
    fault_fail_nth_call(i + 1, text.c_str());
    const TrainRun run = run_train(config, temp_.log_path());

    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.message, scenario.lightgbm_text ? text : std::string(exit->message));
    EXPECT_TRUE(unchanged(run.result));
    EXPECT_EQ(fault_live_datasets(), 0);
    EXPECT_EQ(fault_live_boosters(), 0);

    // The same calls up to the failing one, then the releases, then the error text.
    std::vector<std::string> expected(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    expected.insert(expected.end(), exit->releases.begin(), exit->releases.end());
    expected.push_back(last_error);
    ASSERT_EQ(names_of(run.calls), expected);
    EXPECT_EQ(run.calls[i].injected, 1);
    for (std::size_t j = i + 1; j < run.calls.size(); ++j) {
      if (run.calls[j].name == free_booster) {
        EXPECT_EQ(run.calls[j].handle, created_by(run.calls, create_booster));
      }
      if (run.calls[j].name == free_dataset) {
        EXPECT_EQ(run.calls[j].handle, created_by(run.calls, create_dataset));
      }
    }

    EXPECT_EQ(run.lines, lines_before(baseline.lines, exit->first_unwritten));
    EXPECT_EQ(fs::exists(model_path), exit->keeps_model_file && !scenario.ranking);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TrainEveryCallFails,
                         ::testing::Values(TrainScenario{"BinaryWithModelFile", false, true},
                                           TrainScenario{"BinaryWithModelFileNoText", false, false},
                                           TrainScenario{"RankingWithGroups", true, true},
                                           TrainScenario{"RankingWithGroupsNoText", true, false},
                                           TrainScenario{"BinaryWithForcedSplits", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Prediction lengths that LightGBM reports: the two exits of the library's own
// (an invalid length, a buffer that cannot be allocated), and a calculated length that the written length then replaces.
TEST_F(TrainFaultTest, PredictionLengthFromLightGBMDecides) {
  const Data data = arbor_test::make_binary(30, 3);
  const lgbm_train_config config = arbor_test::train_config_for(data, "objective=binary verbose=-1", 2);
  const TrainRun baseline = run_train(config, temp_.log_path());
  ASSERT_EQ(baseline.status, 0) << baseline.message;
  const std::vector<std::string> before_calc = lines_before(baseline.lines, "train.predict: calc_num_predict=");

  struct Case {
    const char* name;
    std::int64_t calculated;
    const char* message;  // null: success
  };
  const std::int64_t too_large = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"zero prediction length", 0, "LightGBM reported an invalid prediction length during training."},
      {"negative prediction length", -3, "LightGBM reported an invalid prediction length during training."},
      {"prediction buffer too large", too_large, "Failed to allocate memory for LightGBM predictions."},
      {"longer than written", data.rows + 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault_reset();
    fault_set_calc_num_predict(c.calculated);
    const TrainRun run = run_train(config, temp_.log_path());
    const std::vector<std::string> names = names_of(run.calls);
    EXPECT_EQ(std::count(names.begin(), names.end(), last_error), 0);
    EXPECT_EQ(fault_live_datasets(), 0);
    EXPECT_EQ(fault_live_boosters(), 0);
    if (c.message == nullptr) {
      ASSERT_EQ(run.status, 0) << run.message;
      EXPECT_EQ(run.result.prediction_length, data.rows);
      EXPECT_EQ(only_call(run.calls, predict_for_mat).length_in, c.calculated);
      EXPECT_EQ(run.lines.back(), "train.predict: actual_length=" + std::to_string(data.rows));
      continue;
    }
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.message, c.message);
    EXPECT_TRUE(unchanged(run.result));
    const std::vector<std::string> tail(std::find(names.begin(), names.end(), calc_num_predict) + 1, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{free_booster, free_dataset}));
    std::vector<std::string> lines = before_calc;
    if (c.calculated > 0) lines.push_back("train.predict: calc_num_predict=" + std::to_string(c.calculated));
    EXPECT_EQ(run.lines, lines);
  }
}

// The model text's size as LightGBM reports it: a text that outgrew the
// buffer is asked for again into a buffer of the size reported; a size that
// is not the text's (no NUL where it says the text ends) fails the save.
TEST_F(TrainFaultTest, ModelTextSizeFromLightGBMDecides) {
  const Data data = arbor_test::make_binary(40, 3);
  lgbm_train_config config = arbor_test::train_config_for(data, "objective=binary verbose=-1 num_iterations=2", 2);
  const fs::path model_path = temp_.path() / "grown.txt";
  const std::string path = model_path.string();
  config.model_path = path.c_str();
  const TrainRun baseline = run_train(config, temp_.log_path());
  ASSERT_EQ(baseline.status, 0) << baseline.message;
  const std::int64_t size = static_cast<std::int64_t>(arbor_test::read_file(model_path).size()) + 1;

  struct Case {
    const char* name;
    std::int64_t growth;
    std::int64_t shortfall;
    int calls;
    bool saved;
  };
  for (const Case& c : {Case{"grew past the buffer", 10, 0, 2, true}, Case{"grew far past it", 1 << 24, 0, 2, true},
                        Case{"understated by 10", 0, 10, 1, false}, Case{"understated to 1 byte", 0, size - 1, 1, false},
                        Case{"understated to none", 0, size, 1, false},
                        Case{"understated below none", 0, size + 7, 1, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(model_path);
    fault_reset();
    fault_grow_model_text(c.growth);
    fault_understate_model_text(c.shortfall);
    const TrainRun run = run_train(config, temp_.log_path());
    std::vector<fault_call> saves = run.calls;
    std::erase_if(saves, [](const fault_call& call) { return call.name != save_model; });
    ASSERT_EQ(saves.size(), static_cast<std::size_t>(c.calls));
    EXPECT_EQ(fault_live_boosters(), 0);
    if (c.saved) {
      ASSERT_EQ(run.status, 0) << run.message;
      EXPECT_EQ(saves[1].length_in, saves[0].length_out);
      EXPECT_EQ(saves[1].length_out, size);
      EXPECT_EQ(arbor_test::read_file(model_path), fault_last_model_text());
      EXPECT_EQ(run.lines, baseline.lines);
      continue;
    }
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.message, "LightGBM failed to save the trained model to disk.");
    EXPECT_TRUE(unchanged(run.result));
    EXPECT_FALSE(fs::exists(model_path));
    std::vector<std::string> lines = baseline.lines;
    lines.push_back("train: model_save_failed: LightGBM reported a model text of " + std::to_string(size - c.shortfall) +
                    " bytes");
    EXPECT_EQ(run.lines, lines);
  }
}

// The buffer that LightGBM first gets is sized from the model: models of
// every shape are saved with one call, into a buffer not far above the text.
TEST_F(TrainFaultTest, ModelTextFitsTheFirstBuffer) {
  struct Case {
    const char* name;
    Data data;
    const char* parameters;
    std::int32_t rounds;
  };
  const std::vector<Case> cases = {
      {"tiny binary", arbor_test::make_binary(40, 3), "objective=binary", 2},
      {"binary, 100 rounds", arbor_test::make_binary(1000, 10), "objective=binary", 100},
      {"deep trees", arbor_test::make_binary(3000, 10), "objective=binary num_leaves=255 min_data_in_leaf=1", 10},
      {"deep trees by aliases", arbor_test::make_binary(3000, 10), "objective=binary max_leaf_nodes=300 min_child_samples=2", 10},
      {"multiclass", arbor_test::make_multiclass(600, 5, 4), "objective=multiclass num_class=4", 20},
      {"wide", arbor_test::make_binary(100, 3000), "objective=binary", 3},
      {"linear trees", arbor_test::make_binary(1000, 20), "objective=regression linear_tree=true", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds in the text: the file is then LightGBM's text as it stands.
    const std::string parameters = std::string(c.parameters) + " verbose=-1 num_iterations=" + std::to_string(c.rounds);
    lgbm_train_config config = arbor_test::train_config_for(c.data, parameters.c_str(), c.rounds);
    const std::string path = (temp_.path() / "shape.txt").string();
    config.model_path = path.c_str();
    fault_reset();
    const TrainRun run = run_train(config, temp_.log_path());
    ASSERT_EQ(run.status, 0) << run.message;
    const fault_call& save = only_call(run.calls, save_model);
    const std::int64_t text_size = static_cast<std::int64_t>(arbor_test::read_file(path).size()) + 1;
    EXPECT_EQ(save.length_out, text_size);
    EXPECT_GE(save.length_in, text_size);
    EXPECT_LE(save.length_in, 8 * text_size + 65536) << "text " << text_size;
  }
}

TEST_F(TrainFaultTest, FinishedFlagStopsTheRounds) {
  const Data data = arbor_test::make_binary(40, 3);
  fault_finish_on_update(7);
  const TrainRun run = run_train(arbor_test::train_config_for(data, "objective=binary verbose=-1", 20), temp_.log_path());
  ASSERT_EQ(run.status, 0) << run.message;
  EXPECT_EQ(run.result.iterations_completed, 7);
  const std::vector<std::string> names = names_of(run.calls);
  EXPECT_EQ(std::count(names.begin(), names.end(), update), 7);
}

// Arguments of every LightGBM call of a successful run.
struct ArgumentCase {
  const char* name;
  const char* parameters;
  std::int32_t num_threads;
  std::int32_t row_major;
  bool ranking;
  bool model_file;
  const char* lightgbm_parameters;  // the text that dataset, booster and prediction receive
  int layout;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class TrainArguments : public TrainFaultTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(TrainArguments, EveryCallGetsWhatTheCallerGave) {
  const ArgumentCase& c = GetParam();
  Data data = c.ranking ? arbor_test::make_ranking({7, 9, 8}, 3) : arbor_test::make_binary(24, 3);
  if (!c.ranking) {
    data.labels[0] = 3e38;    // near the float32 limit, still finite
    data.labels[1] = -1e-50;  // below float32's smallest: -0
    data.labels[2] = 0.1;
  }
  const std::vector<double> stored = c.row_major != 0 ? data.features : data.column_major();
  lgbm_train_config config = arbor_test::train_config_for(data, c.parameters, 4);
  config.features = stored.data();
  config.num_threads = c.num_threads;
  config.row_major = c.row_major;
  const std::string model_path = (temp_.path() / "models" / "args.txt").string();
  if (c.model_file) config.model_path = model_path.c_str();

  const TrainRun run = run_train(config, temp_.log_path());
  ASSERT_EQ(run.status, 0) << run.message;
  const std::vector<fault_call> calls = without_registration(run.calls);

  std::vector<std::string> expected = {sample_count, sample_indices, create_dataset, push_rows, set_field};
  if (c.ranking) expected.push_back(set_field);
  expected.push_back(create_booster);
  expected.insert(expected.end(), static_cast<std::size_t>(run.result.iterations_completed), update);
  expected.insert(expected.end(), {num_classes, calc_num_predict, predict_for_mat});
  if (c.model_file) expected.push_back(save_model);
  expected.insert(expected.end(), {free_booster, free_dataset});
  ASSERT_EQ(names_of(calls), expected);

  const std::int64_t rows = data.rows;
  const std::int64_t cols = data.cols;
  const std::size_t shown = static_cast<std::size_t>(std::min<std::int64_t>(rows * cols, FAULT_VALUES_MAX));
  // The dataset from LightGBM's sample of the rows (here all of them, in
  // order), then the rows pushed from the library's own row-major copy.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].text_given, 1) << calls[i].name;
    EXPECT_STREQ(calls[i].text, c.lightgbm_parameters) << calls[i].name;
    EXPECT_EQ(calls[i].rows, rows) << calls[i].name;
  }
  EXPECT_EQ(calls[0].length_out, rows);
  EXPECT_EQ(calls[1].length_out, rows);
  ASSERT_EQ(calls[1].value_count, std::min<std::int64_t>(rows, FAULT_VALUES_MAX));
  for (int i = 0; i < calls[1].value_count; ++i) EXPECT_EQ(calls[1].values[i], i);
  const fault_call& dataset = calls[2];
  EXPECT_EQ(dataset.cols, cols);
  EXPECT_EQ(dataset.length_in, rows);
  EXPECT_EQ(dataset.length_out, rows);
  std::vector<double> first_column;
  for (std::int64_t i = 0; i < rows; ++i) first_column.push_back(data.features[static_cast<std::size_t>(i * cols)]);
  first_column.resize(std::min<std::size_t>(first_column.size(), FAULT_VALUES_MAX));
  EXPECT_EQ(std::vector<double>(dataset.values, dataset.values + dataset.value_count), first_column);
  const fault_call& push = calls[3];
  EXPECT_EQ(push.handle, dataset.created);
  EXPECT_NE(push.data, stored.data()) << "LightGBM must get the library's own copy";
  EXPECT_EQ(push.data_type, 1);
  EXPECT_EQ(push.rows, rows);
  EXPECT_EQ(push.cols, cols);
  EXPECT_EQ(push.start_row, 0);
  EXPECT_EQ(std::vector<double>(push.values, push.values + push.value_count),
            std::vector<double>(data.features.begin(), data.features.begin() + static_cast<std::ptrdiff_t>(shown)));

  const fault_call& labels = calls[4];
  EXPECT_EQ(labels.handle, dataset.created);
  EXPECT_STREQ(labels.text, "label");
  EXPECT_EQ(labels.data_type, 0);
  EXPECT_EQ(labels.rows, rows);
  ASSERT_EQ(labels.value_count, std::min<std::int64_t>(rows, FAULT_VALUES_MAX));
  for (int i = 0; i < labels.value_count; ++i) EXPECT_EQ(labels.values[i], static_cast<float>(data.labels[i])) << i;
  if (!c.ranking) {
    EXPECT_EQ(labels.values[0], static_cast<double>(3e38f));
    EXPECT_EQ(labels.values[1], 0.0);
    EXPECT_TRUE(std::signbit(labels.values[1]));
    EXPECT_EQ(labels.values[2], static_cast<double>(0.1f));
  }

  std::size_t next = 5;
  if (c.ranking) {
    const fault_call& groups = calls[next++];
    EXPECT_EQ(groups.handle, dataset.created);
    EXPECT_STREQ(groups.text, "group");
    EXPECT_EQ(groups.data, data.groups.data()) << "LightGBM gets the caller's group sizes themselves";
    EXPECT_EQ(groups.rows, static_cast<std::int64_t>(data.groups.size()));
    EXPECT_EQ(groups.data_type, 2);
    EXPECT_EQ(std::vector<double>(groups.values, groups.values + groups.value_count),
              std::vector<double>(data.groups.begin(), data.groups.end()));
  }

  const fault_call& booster = calls[next++];
  EXPECT_EQ(booster.handle, dataset.created);
  EXPECT_EQ(booster.text_given, 1);
  EXPECT_STREQ(booster.text, c.lightgbm_parameters);
  for (const fault_call& call : calls) {
    if (call.name == update || call.name == num_classes) {
      EXPECT_EQ(call.handle, booster.created) << call.name;
    }
  }

  const fault_call& calc = only_call(calls, calc_num_predict);
  EXPECT_EQ(calc.handle, booster.created);
  EXPECT_EQ(calc.rows, rows);
  EXPECT_EQ(calc.predict_type, 0);
  EXPECT_EQ(calc.start_iteration, 0);
  EXPECT_EQ(calc.num_iteration, -1);

  const fault_call& predict = only_call(calls, predict_for_mat);
  EXPECT_EQ(predict.handle, booster.created);
  EXPECT_NE(predict.data, stored.data()) << "prediction runs on the library's own copy";
  EXPECT_EQ(std::vector<double>(predict.values, predict.values + predict.value_count),
            std::vector<double>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(shown)));
  EXPECT_EQ(predict.data_type, 1);
  EXPECT_EQ(predict.rows, rows);
  EXPECT_EQ(predict.cols, cols);
  EXPECT_EQ(predict.layout, c.layout);
  EXPECT_EQ(predict.predict_type, 0);
  EXPECT_EQ(predict.start_iteration, 0);
  EXPECT_EQ(predict.num_iteration, -1);
  EXPECT_EQ(predict.text_given, 1) << "LightGBM rejects a null parameter text";
  EXPECT_STREQ(predict.text, "") << "only thread keys, which the thread's own setting replaces here";
  EXPECT_EQ(predict.length_in, calc.length_out);
  EXPECT_EQ(run.result.prediction_length, predict.length_out);

  if (c.model_file) {
    // The text of LGBM_BoosterSaveModel: all iterations, split importances,
    // in one call into a buffer that holds it.
    const fault_call& save = only_call(calls, save_model);
    EXPECT_EQ(save.handle, booster.created);
    EXPECT_EQ(save.start_iteration, 0);
    EXPECT_EQ(save.num_iteration, -1);
    EXPECT_EQ(save.importance_type, 0);
    EXPECT_EQ(save.status, 0);
    EXPECT_NE(save.data, nullptr);
    // LightGBM's text, its header stating the rounds the file holds.
    const std::string rounds_line = "\n[num_iterations: " + std::to_string(run.result.iterations_completed) + "]\n";
    const auto without_rounds = [](std::string text) {
      const std::size_t line = text.find("\n[num_iterations: ");
      return line == std::string::npos ? text : text.erase(line, text.find('\n', line + 1) - line);
    };
    const std::string file = arbor_test::read_file(model_path);
    EXPECT_NE(file.find(rounds_line), std::string::npos);
    EXPECT_EQ(without_rounds(file), without_rounds(fault_last_model_text()));
    EXPECT_GE(save.length_in, save.length_out);
  }
  EXPECT_EQ(calls[calls.size() - 2].handle, booster.created);
  EXPECT_EQ(calls.back().handle, dataset.created);
  EXPECT_EQ(fault_live_datasets(), 0);
  EXPECT_EQ(fault_live_boosters(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainArguments,
    ::testing::Values(ArgumentCase{"NullParametersRowMajor", nullptr, 0, 1, false, true, "", 1},
                      ArgumentCase{"EmptyParametersColumnMajor", "", 0, 0, false, false, "", 0},
                      ArgumentCase{"ParametersAndThreadsRowMajorSeven", "objective=regression verbose=-1", 2, 7, false,
                                   true, "objective=regression verbose=-1 ", 1},
                      ArgumentCase{"RankingNegativeRowMajor", "objective=lambdarank verbose=-1", 0, -1, true, false,
                                   "objective=lambdarank verbose=-1 ", 1}),
    [](const auto& info) { return std::string(info.param.name); });


// What the barrier traces of the interposer's std::runtime_error: its text, or,
// where the library links a C++ runtime of its own (the release build for old
// glibc), that it caught an exception of another runtime, which is no
// std::exception of its own.
std::string traced_exception(const std::string& what) {
#ifdef ARBOR_TEST_PRIVATE_CXX_RUNTIME
  (void)what;
  return "an exception that is not a std::exception";
#else
  return what;
#endif
}

// An exception the pipelines do not expect (here thrown by the interposer in
// place of LightGBM) ends at the exports' barrier: the fixed text for the
// host, what was caught in the trace log, no handle left alive.
TEST_F(TrainFaultTest, BarrierTracesWhatItCaught) {
  const Data data = arbor_test::make_binary(30, 3);
  const lgbm_train_config train = arbor_test::train_config_for(data, "objective=binary verbose=-1", 2);
  fault_throw_in_call_of(create_booster.c_str(), "interposed exception 42");
  const TrainRun run = run_train(train, temp_.log_path());
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.message, "arbor met an unexpected internal error.");
  EXPECT_TRUE(unchanged(run.result));
  EXPECT_EQ(fault_live_datasets(), 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "train: internal_error: " + traced_exception("interposed exception 42"));

  const std::string model = (temp_.path() / "model.txt").string();
  fault_reset();
  lgbm_train_config saving = train;
  saving.model_path = model.c_str();
  ASSERT_EQ(run_train(saving, temp_.log_path()).status, 0);
  fault_throw_in_call_of("LGBM_BoosterGetNumFeature", "interposed exception 43");
  lgbm_predict_config predict = arbor_test::predict_config_for(data, model);
  lgbm_predict_result result = marked<lgbm_predict_result>();
  Message message;
  fs::remove(temp_.log_path());
  EXPECT_EQ(lgbm_predict(&predict, &result, message.slot()), -1);
  EXPECT_EQ(message.str(), "arbor met an unexpected internal error.");
  EXPECT_TRUE(unchanged(result));
  EXPECT_EQ(fault_live_boosters(), 0);
  const std::vector<std::string> lines = trace_of(temp_.log_path(), "predict");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "predict: internal_error: " + traced_exception("interposed exception 43"));
}

}  // namespace
}  // namespace arbor_fault
