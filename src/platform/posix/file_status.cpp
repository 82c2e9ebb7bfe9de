// What a path names and how large it is, on POSIX: stat follows links and
// opens nothing, so a FIFO or device is told apart without blocking or
// reading it.
#include <sys/stat.h>

#include "platform/platform.h"

namespace arbor::platform {

PathKind path_kind(const std::filesystem::path& path) noexcept {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return PathKind::absent;
  return S_ISREG(status.st_mode) ? PathKind::regular_file : PathKind::other;
}

bool file_size(const std::filesystem::path& path, std::uintmax_t& size) noexcept {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (error) return false;
  size = bytes;
  return true;
}

}  // namespace arbor::platform
