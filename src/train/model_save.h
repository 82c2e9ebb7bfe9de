// Saving the trained model at the host's model_path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "call/result.h"

namespace arbor::train {

// What the size of a trained booster's model text is estimated from.
struct TrainedModel {
  std::int32_t iterations = 0;           // rounds run
  std::int32_t trees_per_iteration = 1;  // the class count
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::string_view parameters;  // the text that LightGBM trained with
  // Parameters whose value LightGBM was handed in place of the host's (the
  // forced files' private copies): the main name and the host's value, which
  // the saved file states, as LightGBM trained on the host's own file would.
  std::vector<std::pair<std::string_view, std::string_view>> values_as_given;
};

// A buffer size that holds the model text of such a booster in the usual
// case (within a few times its size), so that LightGBM is asked for the text
// once; at most max_model_text_estimate.
inline constexpr std::size_t max_model_text_estimate = std::size_t{256} << 20;
std::size_t estimated_model_text_bytes(const TrainedModel& model);

// Takes the model text from LightGBM (all iterations, split importances:
// what LGBM_BoosterSaveModel writes) and puts it at model_path through
// platform::replace_file_contents, so that whatever was there is replaced
// only by the complete, flushed model. LightGBM gets a buffer of the
// estimated size and is asked again only when the text did not fit. A
// failure of the library's own write leaves one "train" line with the
// system's reason.
Outcome save_model_file(void* booster, const char* model_path, const TrainedModel& model);

}  // namespace arbor::train
