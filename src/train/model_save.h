// Saving the trained model at the host's model_path.
#pragma once

#include "call/result.h"

namespace arbor::train {

// Takes the model text from LightGBM (all iterations, split importances:
// what LGBM_BoosterSaveModel writes) and puts it at model_path through
// platform::replace_file_contents, so that whatever was there is replaced
// only by the complete, flushed model. A failure of the library's own write
// leaves one "train" line with the system's reason.
Outcome save_model_file(void* booster, const char* model_path);

}  // namespace arbor::train
