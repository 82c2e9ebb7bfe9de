// The two ways of doing one piece of work that the benchmark compares: through
// arbor's exports, and through LightGBM's C API directly as a host would (for
// prediction: load the model file, compute the length, predict, free; for
// training: dataset, labels narrowed to float32, booster, rounds, in-sample
// prediction, model save and releases).
#include "paths.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <LightGBM/c_api.h>

#include "arbor.h"
#include "clock.h"
#include "lgbm_clock.h"
#include "platform/platform.h"

namespace bench {
namespace {

[[noreturn]] void die(const char* what, const char* detail) {
  std::fprintf(stderr, "arbor_bench: %s failed: %s\n", what, detail != nullptr ? detail : "(no message)");
  std::exit(2);
}

void check_lightgbm(int status, const char* what) {
  if (status != 0) die(what, LGBM_GetLastError());
}

// Starts the clocks of one call; finish() reads them.
class CallClock {
 public:
  explicit CallClock(bool direct) : direct_(direct) {
    lgbm_clock::set_direct_mode(direct);
    lgbm_clock::reset();
    start_ = now_ns();
  }
  CallTiming finish() {
    const std::int64_t end = now_ns();
    const lgbm_clock::Reading reading = lgbm_clock::read();
    if (direct_) lgbm_clock::set_direct_mode(false);
    CallTiming timing;
    timing.wall_ns = end - start_;
    timing.lightgbm_ns = reading.lightgbm_ns - reading.callback_ns;
    timing.calls = reading.calls;
    timing.log_messages = reading.log_messages;
    timing.clock = reading;
    return timing;
  }

 private:
  bool direct_;
  std::int64_t start_ = 0;
};

}  // namespace

std::string train_parameter_text(const TrainWork& work) {
  std::string text;
  if (!work.parameters.empty()) text = work.parameters + " ";
  if (work.num_threads > 0) text += "num_threads=" + std::to_string(work.num_threads);
  return text;
}

std::string predict_parameter_text(const PredictWork& work) {
  return work.num_threads > 0 ? "num_threads=" + std::to_string(work.num_threads) : std::string();
}

// The thread count a host gives LightGBM for a call: its own thread's OpenMP
// setting, which the file load's parse runs at, and num_threads in the
// prediction's parameters. Without the first, the parse would run at
// whatever LightGBM's process-wide count was left at (after an arbor call:
// unset, every core).
class HostThreadSetting {
 public:
  explicit HostThreadSetting(int count) : previous_(count > 0 ? arbor::platform::openmp_thread_setting() : 0) {
    if (count > 0) arbor::platform::set_openmp_thread_setting(count);
  }
  ~HostThreadSetting() {
    if (previous_ > 0) arbor::platform::set_openmp_thread_setting(previous_);
  }
  HostThreadSetting(const HostThreadSetting&) = delete;
  HostThreadSetting& operator=(const HostThreadSetting&) = delete;

 private:
  int previous_;
};

CallTiming predict_direct(const PredictWork& work) {
  const std::string parameters = predict_parameter_text(work);
  const HostThreadSetting threads(work.num_threads);
  CallClock clock(true);
  BoosterHandle booster = nullptr;
  int iterations = 0;
  check_lightgbm(LGBM_BoosterCreateFromModelfile(work.model_path.c_str(), &iterations, &booster), "model load");
  std::int64_t length = 0;
  check_lightgbm(LGBM_BoosterCalcNumPredict(booster, static_cast<int>(work.rows), C_API_PREDICT_NORMAL, 0, -1, &length),
                 "prediction length");
  double* predictions = static_cast<double*>(std::malloc(static_cast<std::size_t>(length) * sizeof(double)));
  if (predictions == nullptr) die("allocation", "predictions");
  check_lightgbm(LGBM_BoosterPredictForMat(booster, work.features, C_API_DTYPE_FLOAT64, static_cast<int32_t>(work.rows),
                                           static_cast<int32_t>(work.cols), 1, C_API_PREDICT_NORMAL, 0, -1,
                                           parameters.c_str(), &length, predictions),
                 "prediction");
  check_lightgbm(LGBM_BoosterFree(booster), "booster release");
  std::free(predictions);
  return clock.finish();
}

CallTiming predict_arbor(const PredictWork& work) {
  lgbm_predict_config config{};
  config.features = work.features;
  config.row_count = work.rows;
  config.column_count = work.cols;
  config.model_path = work.model_path.c_str();
  config.num_threads = work.num_threads;
  config.row_major = 1;
  lgbm_predict_result result{};
  char* message = nullptr;
  CallClock clock(false);
  if (lgbm_predict(&config, &result, &message) != 0) die("lgbm_predict", message);
  lgbm_free(result.predictions);
  return clock.finish();
}

CallTiming train_direct(const TrainWork& work) {
  const std::string parameters = train_parameter_text(work);
  const int32_t rows = static_cast<int32_t>(work.rows);
  const int32_t cols = static_cast<int32_t>(work.cols);
  CallClock clock(true);
  auto labels = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) labels[i] = static_cast<float>(work.labels[i]);
  DatasetHandle dataset = nullptr;
  check_lightgbm(LGBM_DatasetCreateFromMat(work.features, C_API_DTYPE_FLOAT64, rows, cols, 1, parameters.c_str(),
                                           nullptr, &dataset),
                 "dataset creation");
  check_lightgbm(LGBM_DatasetSetField(dataset, "label", labels.get(), rows, C_API_DTYPE_FLOAT32), "labels");
  BoosterHandle booster = nullptr;
  check_lightgbm(LGBM_BoosterCreate(dataset, parameters.c_str(), &booster), "booster creation");
  for (int i = 0; i < work.iterations; ++i) {
    int finished = 0;
    check_lightgbm(LGBM_BoosterUpdateOneIter(booster, &finished), "boosting round");
    if (finished != 0) break;
  }
  std::int64_t length = 0;
  check_lightgbm(LGBM_BoosterCalcNumPredict(booster, rows, C_API_PREDICT_NORMAL, 0, -1, &length), "prediction length");
  double* predictions = static_cast<double*>(std::malloc(static_cast<std::size_t>(length) * sizeof(double)));
  if (predictions == nullptr) die("allocation", "predictions");
  check_lightgbm(LGBM_BoosterPredictForMat(booster, work.features, C_API_DTYPE_FLOAT64, rows, cols, 1,
                                           C_API_PREDICT_NORMAL, 0, -1, parameters.c_str(), &length, predictions),
                 "in-sample prediction");
  check_lightgbm(LGBM_BoosterSaveModel(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, work.model_path.c_str()),
                 "model save");
  check_lightgbm(LGBM_BoosterFree(booster), "booster release");
  check_lightgbm(LGBM_DatasetFree(dataset), "dataset release");
  std::free(predictions);
  labels.reset();
  return clock.finish();
}

CallTiming train_arbor(const TrainWork& work) {
  lgbm_train_config config{};
  config.features = work.features;
  config.row_count = work.rows;
  config.column_count = work.cols;
  config.labels = work.labels;
  config.num_iterations = work.iterations;
  config.parameters = work.parameters.c_str();
  config.model_path = work.model_path.c_str();
  config.num_threads = work.num_threads;
  config.row_major = 1;
  lgbm_train_result result{};
  char* message = nullptr;
  CallClock clock(false);
  if (lgbm_train(&config, &result, &message) != 0) die("lgbm_train", message);
  lgbm_free(result.predictions);
  return clock.finish();
}

}  // namespace bench
