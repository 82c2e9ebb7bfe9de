// The parameter text and iteration limit of one prediction.
#include <algorithm>

#include "predict/predict.h"

namespace arbor::predict {

std::string compose_predict_parameters(const lgbm_predict_config& config) {
  if (config.num_threads <= 0) return {};
  return "num_threads=" + std::to_string(config.num_threads);
}

std::int32_t effective_iteration(std::int32_t requested, std::int32_t model_max_iteration) {
  if (requested < 1) return -1;
  return std::min(requested, model_max_iteration);
}

}  // namespace arbor::predict
