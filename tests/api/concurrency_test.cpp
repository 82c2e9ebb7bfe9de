// Many host threads calling the library at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "api_helpers.h"

namespace {

using namespace arbor_test;

TEST(Concurrency, HostThreadsPredictFromOneModelFile) {
  ScratchTempDir temp;
  const Data data = make_binary(500, 8, 21);
  const std::string path = (temp.path() / "model.txt").string();
  lgbm_train_config train = train_config_for(data, "objective=binary verbose=-1", 20);
  train.model_path = path.c_str();
  lgbm_train_result trained{};
  ASSERT_EQ(lgbm_train(&train, &trained, nullptr), 0);
  const std::vector<double> expected(trained.predictions, trained.predictions + trained.prediction_length);
  lgbm_free(trained.predictions);

  constexpr int threads = 12;
  constexpr int calls = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      lgbm_predict_config config = predict_config_for(data, path);
      config.num_threads = 1 + t % 3;
      for (int i = 0; i < calls; ++i) {
        lgbm_predict_result result{};
        char* message = nullptr;
        if (lgbm_predict(&config, &result, &message) != 0 ||
            !std::equal(expected.begin(), expected.end(), result.predictions)) {
          ++wrong;
        }
        lgbm_free(result.predictions);
        lgbm_free(message);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);

  const std::vector<LogLine> lines = read_log(temp.log_path());
  std::size_t samples = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].tag == "lgbm") continue;
    ASSERT_EQ(lines[k].timestamp.size(), 26u) << "whole lines only: " << lines[k].message;
    if (k > 0 && !lines[k - 1].timestamp.empty()) {
      EXPECT_LE(lines[k - 1].timestamp, lines[k].timestamp);
    }
    if (lines[k].message.starts_with("prediction_sample=")) ++samples;
  }
  EXPECT_EQ(samples, static_cast<std::size_t>(threads * calls));
}

// Each prediction's model text is read into blocks of a pool that later calls
// reuse, whichever thread makes them: threads that predict once and end, a
// wave at a time, get the same predictions (and, in the DLL under Wine,
// deadlocked at their end when the blocks were kept by thread-local storage).
TEST(Concurrency, ShortLivedHostThreadsPredict) {
  ScratchTempDir temp;
  const Data data = make_binary(300, 6, 22);
  const std::string path = (temp.path() / "model.txt").string();
  direct_train_and_save(data, "objective=binary verbose=-1", 40, path);
  const std::vector<double> expected = direct_predict(path, data.features, 300, 6, 1);

  std::atomic<int> wrong{0};
  for (int wave = 0; wave < 6; ++wave) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&] {
        const lgbm_predict_config config = predict_config_for(data, path);
        lgbm_predict_result result{};
        char* message = nullptr;
        if (lgbm_predict(&config, &result, &message) != 0 ||
            !std::equal(expected.begin(), expected.end(), result.predictions)) {
          ++wrong;
        }
        lgbm_free(result.predictions);
        lgbm_free(message);
      });
    }
    for (auto& worker : workers) worker.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Concurrency, HostThreadsTrainAtOnce) {
  ScratchTempDir temp;
  const Data data = make_binary(300, 5, 22);
  const char* parameters = "objective=binary deterministic=true num_threads=1 verbose=-1";
  lgbm_train_config config = train_config_for(data, parameters, 8);
  lgbm_train_result alone{};
  ASSERT_EQ(lgbm_train(&config, &alone, nullptr), 0);
  const std::vector<double> expected(alone.predictions, alone.predictions + alone.prediction_length);
  lgbm_free(alone.predictions);

  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&] {
      lgbm_train_result result{};
      if (lgbm_train(&config, &result, nullptr) != 0 ||
          !std::equal(expected.begin(), expected.end(), result.predictions)) {
        ++wrong;
      }
      lgbm_free(result.predictions);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Concurrency, FirstCallsOfTheProcessTrainPredictAndFailAtOnce) {
  // The model comes from LightGBM directly, so that the library's own first
  // call, with its one-time steps, is one of the racing calls below.
  ScratchTempDir temp;
  const Data data = make_binary(200, 4, 23);
  const std::string model = (temp.path() / "model.txt").string();
  direct_train_and_save(data, "objective=binary num_threads=1 verbose=-1", 5, model);
  const std::vector<double> expected =
      direct_predict(model, data.features, static_cast<std::int32_t>(data.rows), static_cast<std::int32_t>(data.cols), 1);
  const std::string missing = (temp.path() / "missing.txt").string();

  constexpr int threads = 9;
  std::atomic<int> waiting{threads};
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string saved = (temp.path() / ("out" + std::to_string(t)) / "model.txt").string();
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      char* message = nullptr;
      if (t % 3 == 0) {
        lgbm_train_config config = train_config_for(data, "objective=binary num_threads=1", 3);
        config.model_path = saved.c_str();
        lgbm_train_result result{};
        if (lgbm_train(&config, &result, &message) != 0 || !std::filesystem::exists(saved)) ++wrong;
        lgbm_free(result.predictions);
      } else if (t % 3 == 1) {
        lgbm_predict_config config = predict_config_for(data, model);
        config.num_threads = 1;
        lgbm_predict_result result{};
        if (lgbm_predict(&config, &result, &message) != 0 ||
            !std::equal(expected.begin(), expected.end(), result.predictions)) {
          ++wrong;
        }
        lgbm_free(result.predictions);
      } else {
        lgbm_predict_config config = predict_config_for(data, missing);
        lgbm_predict_result result{};
        if (lgbm_predict(&config, &result, &message) != -1 || message == nullptr) ++wrong;
      }
      lgbm_free(message);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);

  const std::vector<LogLine> lines = read_log(temp.log_path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "native");
  EXPECT_EQ(lines[1].tag, "native");
  EXPECT_EQ(lines_of(lines, "native").size(), 2u) << "written once, before any call's own line";
  std::size_t lightgbm_lines = 0;
  for (const LogLine& line : lines) lightgbm_lines += line.tag == "lgbm" ? 1 : 0;
  EXPECT_GT(lightgbm_lines, 0u) << "the training threads' LightGBM output reached the log";
}

}  // namespace

namespace {

using namespace arbor_test;

// LightGBM sizes per-thread buffers from its process-wide thread count and
// fills them in a loop that reads the count again; calls that set different
// counts at once must not interleave there (mostly-zero columns take the
// sparse path where the buffers are).
TEST(Concurrency, HostThreadsWithDifferentThreadCounts) {
  ScratchTempDir temp;
  Data data = make_binary(3000, 12, 23);
  for (std::size_t i = 0; i < data.features.size(); ++i) {
    if (i % 7 != 0) data.features[i] = 0.0;
  }
  const std::string path = (temp.path() / "model.txt").string();
  lgbm_train_config saving = train_config_for(data, "objective=binary verbose=-1", 3);
  saving.model_path = path.c_str();
  lgbm_train_result saved{};
  ASSERT_EQ(lgbm_train(&saving, &saved, nullptr), 0);
  lgbm_free(saved.predictions);

  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 2);
        config.num_threads = 1 + (t + i) % 4;
        lgbm_train_result trained{};
        if (lgbm_train(&config, &trained, nullptr) != 0) ++failed;
        lgbm_free(trained.predictions);
        lgbm_predict_config predict = predict_config_for(data, path);
        predict.num_threads = 1 + (t + i + 1) % 4;
        lgbm_predict_result predicted{};
        if (lgbm_predict(&predict, &predicted, nullptr) != 0) ++failed;
        lgbm_free(predicted.predictions);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
