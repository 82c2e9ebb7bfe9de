// Fuzz target: the input is the model file that lgbm_predict loads, as it
// came. The matrix is small and made from the input's length; its column
// count follows the input's "max_feature_idx=" when that names 1 to 64
// features, so that well-formed models get past the feature-count check and
// reach LightGBM's prediction. The library reads and checks the file before
// LightGBM sees it (src/model_file/), so no input is changed or skipped here:
// what once crashed or hung LightGBM's reader is kept in
// fuzz/crashes-lightgbm/ and must now be refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arbor.h"
#include "harness.h"

namespace {

std::int64_t column_count_for(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t key = text.find("max_feature_idx=");
  if (key != std::string::npos) {
    const long index = std::strtol(text.c_str() + key + 16, nullptr, 10);
    if (index >= 0 && index < 64) return index + 1;
  }
  return 1 + static_cast<std::int64_t>(size % 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string model_path = (arbor_fuzz::scratch() / "model.txt").string();
  std::FILE* file = std::fopen(model_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();

  const std::int64_t rows = 1 + static_cast<std::int64_t>(size % 7);
  const std::int64_t cols = column_count_for(data, size);
  std::vector<double> features(static_cast<std::size_t>(rows * cols));
  for (std::size_t i = 0; i < features.size(); ++i) {
    features[i] = arbor_fuzz::value_from_byte(static_cast<std::uint8_t>(i * 37 + size));
  }
  static const std::int32_t iteration_limits[] = {0, 1, 2, -5, 1000};

  lgbm_predict_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.model_path = model_path.c_str();
  config.num_threads = static_cast<std::int32_t>(size % 3);
  config.num_iteration = iteration_limits[size % 5];
  config.row_major = static_cast<std::int32_t>(size / 3 % 2);
  lgbm_predict_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_predict(&config, &result, &message);
  if (status == 0) {
    // What the host relies on: a message slot cleared, as many values as
    // rows times classes, each of them readable.
    if (message != nullptr || result.predictions == nullptr || result.num_classes < 1 ||
        result.prediction_length != rows * result.num_classes) {
      std::abort();
    }
    volatile double sum = 0;
    for (std::int64_t i = 0; i < result.prediction_length; ++i) sum = sum + result.predictions[i];
  } else if (status != -1 || message == nullptr) {
    std::abort();
  }
  lgbm_free(result.predictions);
  lgbm_free(message);
  return 0;
}
