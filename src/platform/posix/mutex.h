// The POSIX form of the process-wide lock: std::mutex, which is
// constant-initialised and has a trivial destructor here.
#pragma once

#include <mutex>

namespace arbor::platform {

using Mutex = std::mutex;

}  // namespace arbor::platform
