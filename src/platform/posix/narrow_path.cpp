// Narrow path texts on POSIX: the file system's own bytes.
#include "platform/platform.h"

namespace arbor::platform {

std::string narrow_from_path(const std::filesystem::path& path) { return path.native(); }

}  // namespace arbor::platform
