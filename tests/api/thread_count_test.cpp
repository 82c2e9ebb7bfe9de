// Thread counts as a host gives them: counts above the bound are refused
// before LightGBM sees them (the OpenMP runtime would end or crash the
// process, or run for minutes), the bound itself is served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "api_helpers.h"

namespace {

using namespace arbor_test;

std::int32_t bound() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1024 ? static_cast<std::int32_t>(processors) : 1024;
}

std::string above_bound(const std::string& count, const char* where = "") {
  return "The thread count " + count + where + " is above the limit of " + std::to_string(bound()) + " threads.";
}

// Runs check in a child process with a time limit: a regression that
// crashes, hangs or fails the check fails the test, not the suite.
void expect_in_child(const std::function<bool()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(60));
          std::cerr << "time limit reached\n";
          std::_Exit(3);
        }).detach();
        std::_Exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct RefusedCount {
  const char* name;
  std::int32_t num_threads;
  const char* parameters;  // null: a prediction
  std::string message;
};

TEST(ThreadCounts, AboveTheBoundRefusedBeforeLightGBM) {
  const std::string above = std::to_string(bound() + 1);
  const std::vector<RefusedCount> cases = {
      {"train, record", 100000, "objective=binary", above_bound("num_threads=100000")},
      {"train, record just above", bound() + 1, "objective=binary", above_bound("num_threads=" + above)},
      {"train, text", 0, "objective=binary num_threads=100000", above_bound("num_threads=100000", " in the parameters")},
      {"train, alias", 0, "objective=binary n_jobs=50000", above_bound("n_jobs=50000", " in the parameters")},
      {"train, alias with a valid record", 4, "nthread=20000 objective=binary",
       above_bound("nthread=20000", " in the parameters")},
      {"train, wrapping", 0, "objective=binary num_thread=4294967297",
       "The thread count num_thread=4294967297 in the parameters does not fit in 32 bits; the limit is " +
           std::to_string(bound()) + " threads."},
      {"predict, record", 100000, nullptr, above_bound("num_threads=100000")},
      {"predict, record just above", bound() + 1, nullptr, above_bound("num_threads=" + above)},
  };
  ScratchTempDir temp;
  const Data data = make_binary(60, 4);
  const std::string model = (temp.path() / "model.txt").string();
  direct_train_and_save(data, "objective=binary verbose=-1", 3, model);
  const std::filesystem::path new_folder = temp.path() / "new";
  const std::string saved = (new_folder / "model.txt").string();

  for (const RefusedCount& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child([&] {
      char* slot = nullptr;
      int status = 0;
      bool untouched = false;
      if (c.parameters != nullptr) {
        lgbm_train_config config = train_config_for(data, c.parameters, 3);
        config.num_threads = c.num_threads;
        config.model_path = saved.c_str();
        lgbm_train_result result = marked<lgbm_train_result>();
        status = lgbm_train(&config, &result, &slot);
        untouched = unchanged(result);
      } else {
        lgbm_predict_config config = predict_config_for(data, model);
        config.num_threads = c.num_threads;
        lgbm_predict_result result = marked<lgbm_predict_result>();
        status = lgbm_predict(&config, &result, &slot);
        untouched = unchanged(result);
      }
      const std::string message = take_message(slot);
      bool reached_lightgbm = false;
      for (const LogLine& line : read_log(temp.log_path())) {
        reached_lightgbm |= line.message == "dataset_created" || line.message == "booster_loaded";
      }
      const bool ok = status == -1 && message == c.message && untouched && !reached_lightgbm &&
                      !std::filesystem::exists(new_folder);
      if (!ok) std::cerr << "status " << status << ", message: " << message << "\n";
      return ok;
    });
  }
}

TEST(ThreadCounts, TheBoundItselfIsServed) {
  ScratchTempDir temp;
  const Data data = make_binary(60, 4);
  const std::string model = (temp.path() / "model.txt").string();
  direct_train_and_save(data, "objective=binary verbose=-1", 3, model);
  const std::vector<double> expected = direct_predict(model, data.features, 1, 4, 1);
  expect_in_child([&] {
    lgbm_predict_config config = predict_config_for(data, model);
    config.row_count = 1;
    config.num_threads = bound();
    lgbm_predict_result result{};
    char* slot = nullptr;
    const bool ok = lgbm_predict(&config, &result, &slot) == 0 && result.prediction_length == 1 &&
                    result.predictions[0] == expected[0];
    if (!ok) std::cerr << take_message(slot) << "\n";
    lgbm_free(result.predictions);
    return ok;
  });
}

}  // namespace
