// Wall clock and local-time conversion on POSIX.
#include <time.h>

#include "platform/platform.h"

namespace arbor::platform {

std::int64_t wall_clock_100ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

bool local_time(std::int64_t seconds, std::tm& out) noexcept {
  const time_t value = static_cast<time_t>(seconds);
  return localtime_r(&value, &out) != nullptr;
}

}  // namespace arbor::platform
