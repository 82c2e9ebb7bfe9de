// Folders above the model file are created before training, so that LightGBM
// can write the file where the host asked.
#include "call/messages.h"
#include "call/result.h"
#include "platform/platform.h"
#include "train/train.h"

namespace arbor::train {
namespace {

// "Failed to create the folder for the model file: <folder>: <reason>." with
// the system's reason, without the full stop or line end it may carry.
std::string folder_failure(const std::filesystem::path& folder, const std::error_code& error) {
  std::string reason = error ? error.message() : std::string("unknown reason");
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ')) {
    reason.pop_back();
  }
  std::string message(messages::model_folder_failed);
  message.pop_back();  // the full stop
  return message + ": " + platform::narrow_from_path(folder) + ": " + reason + ".";
}

}  // namespace

bool prepare_model_directory(const char* model_path, std::string& message) {
  if (model_path == nullptr) return true;
  std::filesystem::path path;
  if (!platform::path_from_narrow(model_path, path)) {
    message = messages::model_path_unreadable;
    return false;
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return true;
  std::error_code error;
  const bool exists = std::filesystem::exists(parent, error);
  if (error || (!exists && !platform::create_directories(parent, error))) {
    message = folder_failure(parent, error);
    return false;
  }
  return true;
}

}  // namespace arbor::train
