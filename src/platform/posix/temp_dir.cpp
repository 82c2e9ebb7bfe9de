// The current user's temporary directory on POSIX: TMPDIR first, as
// std::filesystem reports it, confirmed as an existing directory.
#include "platform/platform.h"

namespace arbor::platform {

bool temp_directory(std::filesystem::path& out) noexcept {
  try {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    // temp_directory_path has confirmed that the path names a directory.
    if (error) return false;
    out = std::move(dir);
    return true;
  } catch (...) {
    return false;
  }
}

bool file_size(const std::filesystem::path& path, std::uintmax_t& size) noexcept {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (error) return false;
  size = bytes;
  return true;
}

}  // namespace arbor::platform
