// The parameter text that training hands to LightGBM.
#include "call/result.h"
#include "train/train.h"

namespace arbor::train {

std::string compose_train_parameters(const lgbm_train_config& config) {
  std::string text;
  if (is_non_empty(config.parameters)) text.append(config.parameters).push_back(' ');
  if (config.num_threads > 0) text.append("num_threads=").append(std::to_string(config.num_threads));
  return text;
}

}  // namespace arbor::train
