// Narrow paths and folder creation on POSIX: narrow names are the file
// system's own bytes.
#include "platform/platform.h"

namespace arbor::platform {

bool path_from_narrow(const char* text, std::filesystem::path& out) {
  out = std::filesystem::path(text);
  return true;
}

bool create_directories(const std::filesystem::path& path, std::error_code& error) {
  std::filesystem::create_directories(path, error);
  return !error;
}

}  // namespace arbor::platform
