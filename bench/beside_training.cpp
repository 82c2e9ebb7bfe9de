// One-row predictions (LightGBM at 1 thread, or with no count of their own)
// timed one by one, first alone, then while another host thread trains with
// more threads, over and over. Where calls of different thread counts wait
// for each other, a prediction of another count waits for the whole
// training, and one without a count runs inside the training's setting;
// where each host thread keeps its own OpenMP setting, the two share only the
// machine's cores.
#include "beside_training.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "arbor.h"
#include "clock.h"
#include "stats.h"

namespace bench {
namespace {

double seconds_since(std::int64_t start) { return static_cast<double>(now_ns() - start) / 1e9; }

struct Latencies {
  std::vector<double> ms;
  double median() const { return bench::median(ms); }
  double worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
};

// One prediction of row `row`; its wall time in milliseconds, or -1 on failure.
double time_one_prediction(const Matrix& rows, std::int64_t row, const std::string& model_path, int threads) {
  lgbm_predict_config config{};
  config.features = rows.features.data() + row * rows.cols;
  config.row_count = 1;
  config.column_count = rows.cols;
  config.model_path = model_path.c_str();
  config.num_threads = threads;
  config.row_major = 1;
  lgbm_predict_result result{};
  const std::int64_t start = now_ns();
  const int status = lgbm_predict(&config, &result, nullptr);
  const double elapsed = seconds_since(start) * 1e3;
  lgbm_free(result.predictions);
  return status == 0 ? elapsed : -1.0;
}

Latencies predict_for(const Matrix& rows, const std::string& model_path, int threads, double seconds,
                      const std::atomic<bool>* while_on) {
  Latencies latencies;
  const std::int64_t start = now_ns();
  for (std::int64_t i = 0; seconds_since(start) < seconds || latencies.ms.size() < 20; ++i) {
    if (while_on != nullptr && !while_on->load()) break;
    const double ms = time_one_prediction(rows, i % rows.rows, model_path, threads);
    if (ms >= 0) latencies.ms.push_back(ms);
  }
  return latencies;
}

}  // namespace

std::string prediction_beside_training(const Matrix& predict_rows, const Matrix& train, const std::string& model_path,
                                       int cores, double scale, int prediction_threads) {
  const int training_threads = cores >= 4 ? 4 : 2;
  const double seconds = 6.0 * scale;
  predict_for(predict_rows, model_path, prediction_threads, 0.5, nullptr);  // warm caches
  const Latencies alone = predict_for(predict_rows, model_path, prediction_threads, seconds, nullptr);

  std::atomic<bool> training{true};
  std::atomic<int> trainings{0};
  std::vector<double> training_seconds;
  std::thread trainer([&] {
    const std::int64_t start = now_ns();
    while (seconds_since(start) < seconds) {
      lgbm_train_config config{};
      config.features = train.features.data();
      config.row_count = train.rows;
      config.column_count = train.cols;
      config.labels = train.labels.data();
      config.num_iterations = 30;
      config.parameters = "objective=binary force_row_wise=true verbose=-1";
      config.num_threads = training_threads;
      config.row_major = 1;
      lgbm_train_result result{};
      const std::int64_t began = now_ns();
      if (lgbm_train(&config, &result, nullptr) == 0) training_seconds.push_back(seconds_since(began));
      lgbm_free(result.predictions);
      ++trainings;
    }
    training = false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first training under way
  const Latencies beside = predict_for(predict_rows, model_path, prediction_threads, 1e9, &training);
  trainer.join();

  const double one_training_ms = median(training_seconds) * 1e3;
  std::size_t waited = 0;  // predictions as long as half a training or longer
  for (double ms : beside.ms) waited += ms >= one_training_ms / 2 ? 1 : 0;
  const std::string count = prediction_threads > 0 ? "num_threads=" + std::to_string(prediction_threads)
                                                   : std::string("no thread count");
  char text[2048];
  std::snprintf(
      text, sizeof text,
      "One-row predictions (300 trees, %s) one after another on one host thread, alone and while another "
      "host thread trains (%lld x %lld, 30 rounds, num_threads=%d) again and again; wall time of each prediction:\n\n"
      "| predictions | count | median ms | worst ms | worst / solo median |\n|---|---|---|---|---|\n"
      "| alone | %zu | %.2f | %.2f | %.1f |\n| beside the training | %zu | %.2f | %.2f | %.1f |\n\n"
      "%d trainings ran beside them, %.0f ms each (median); predictions that took half a training or longer: %zu.\n",
      count.c_str(), static_cast<long long>(train.rows), static_cast<long long>(train.cols), training_threads,
      alone.ms.size(), alone.median(), alone.worst(), alone.worst() / alone.median(), beside.ms.size(),
      beside.median(), beside.worst(), beside.worst() / alone.median(), trainings.load(), one_training_ms, waited);
  return text;
}

}  // namespace bench
