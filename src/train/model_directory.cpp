// Folders above the model file are created before training, so that LightGBM
// can write the file where the host asked.
#include "interface/result.h"
#include "platform/platform.h"
#include "train/train.h"

namespace arbor::train {

bool prepare_model_directory(const char* model_path, const char*& message) {
  if (model_path == nullptr) return true;
  std::filesystem::path path;
  if (!platform::path_from_narrow(model_path, path)) {
    message = model_path_message;
    return false;
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return true;
  std::error_code error;
  const bool exists = std::filesystem::exists(parent, error);
  if (error || (!exists && !platform::create_directories(parent, error))) {
    message = model_folder_message;
    return false;
  }
  return true;
}

}  // namespace arbor::train
