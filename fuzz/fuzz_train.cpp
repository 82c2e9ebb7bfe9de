// Fuzz target: an lgbm_train_config built from the input. Layout, each field
// read from the front (missing bytes read as zero):
//   flags        bit 0 row_major; bit 1 group_sizes given; bit 2 group sizes
//                made to partition the rows (else taken from the input);
//                bit 3 features as raw 8-byte doubles (else one byte each);
//                bit 4 labels as raw doubles; bit 5 model_path given;
//                bits 6-7 non-zero: the record is broken in the way the
//                next byte picks
//   rows - 1 (mod 64), columns - 1 (mod 8), iterations, threads, groups
//   [fault kind]  [group sizes]  features  labels
//   parameter text up to a NUL, model path text up to a NUL or the end
// The matrix stays within 64 x 8 and the rounds within 8 (or the library's
// default of 100), the parameter text passes constrain_parameters, and the
// model path is rebuilt under the scratch folder, which is emptied after
// every run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arbor.h"
#include "harness.h"

namespace {

std::int32_t small_signed(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// Counts and pointers that the library must reject before it reads anything.
void break_record(lgbm_train_config& config, std::uint8_t kind) {
  switch (kind % 7) {
    case 0: config.features = nullptr; break;
    case 1: config.labels = nullptr; break;
    case 2: config.row_count = 0; break;
    case 3: config.row_count = -1; break;
    case 4: config.column_count = -5; break;
    case 5: config.row_count = 2147483648LL; break;
    case 6: config.column_count = 1LL << 40; break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  arbor_fuzz::Input input(data, size);
  const std::uint8_t flags = input.byte();
  const std::int64_t rows = 1 + input.byte() % 64;
  const std::int64_t cols = 1 + input.byte() % 8;
  static const std::int32_t iteration_counts[] = {1, 2, 3, 4, 5, 8, 0, -1};
  const std::int32_t iterations = iteration_counts[input.byte() % 8];
  const std::int32_t threads = small_signed(input.byte()) % 3;
  const std::int32_t group_count = input.byte() % 9;
  const std::uint8_t fault = (flags >> 6) != 0 ? input.byte() : 0;

  std::vector<std::int32_t> groups(static_cast<std::size_t>(group_count));
  if ((flags & 4) != 0) {
    // Sizes that sum to rows: as even as the count allows, at least 1 each.
    for (std::int32_t g = 0; g < group_count; ++g) groups[g] = static_cast<std::int32_t>(rows / group_count);
    if (group_count > 0) groups[0] += static_cast<std::int32_t>(rows % group_count);
  } else {
    for (std::int32_t& size_of_group : groups) size_of_group = small_signed(input.byte());
  }
  std::vector<double> features(static_cast<std::size_t>(rows * cols));
  for (double& value : features) value = (flags & 8) != 0 ? input.raw_double() : arbor_fuzz::value_from_byte(input.byte());
  std::vector<double> labels(static_cast<std::size_t>(rows));
  for (double& value : labels) {
    if ((flags & 16) != 0) {
      value = input.raw_double();
    } else {
      // Mostly class labels and relevance grades, 0 to 3.
      const std::uint8_t b = input.byte();
      value = (b & 0x80) != 0 ? arbor_fuzz::value_from_byte(b) : b % 4;
    }
  }

  const std::string parameters = arbor_fuzz::constrain_parameters(input.text());
  const std::filesystem::path models = arbor_fuzz::scratch() / "models";
  const std::string model_path = arbor_fuzz::model_path_under(models, input.text());

  lgbm_train_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.labels = labels.data();
  config.group_sizes = (flags & 2) != 0 ? groups.data() : nullptr;
  config.group_count = group_count;
  config.num_iterations = iterations;
  config.parameters = parameters.c_str();
  config.model_path = (flags & 32) != 0 ? model_path.c_str() : nullptr;
  config.num_threads = threads;
  config.row_major = flags & 1;
  if ((flags >> 6) != 0) break_record(config, fault);

  lgbm_train_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_train(&config, &result, &message);
  if (status == 0) {
    if (message != nullptr || result.predictions == nullptr || result.num_classes < 1 ||
        result.prediction_length != rows * result.num_classes || result.iterations_completed < 1) {
      std::abort();
    }
    volatile double sum = 0;
    for (std::int64_t i = 0; i < result.prediction_length; ++i) sum = sum + result.predictions[i];
  } else if (status != -1 || message == nullptr) {
    std::abort();
  }
  lgbm_free(result.predictions);
  lgbm_free(message);
  std::error_code ignored;
  std::filesystem::remove_all(models, ignored);
  return 0;
}
