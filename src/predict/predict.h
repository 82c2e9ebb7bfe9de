// The prediction pipeline behind lgbm_predict.
#pragma once

#include <string>

#include "arbor.h"

namespace arbor::predict {

std::int32_t predict_from_model_file(const lgbm_predict_config* config, lgbm_predict_result* result,
                                     char** error_message);

// The per-call parameter text: num_threads=N when a thread count is given,
// else empty.
std::string compose_predict_parameters(const lgbm_predict_config& config);

// The iteration limit handed to LightGBM: -1 (all) below 1, else the smaller
// of the requested and the model's count.
std::int32_t effective_iteration(std::int32_t requested, std::int32_t model_max_iteration);

}  // namespace arbor::predict
