// The trace line's timestamp: local time to the second and the microseconds
// of the same clock reading, truncated.
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor::trace {
namespace {

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor < 0) --quotient;
  return quotient;
}

}  // namespace

void format_timestamp(std::int64_t reading_100ns, char (&out)[27]) noexcept {
  const std::int64_t seconds = floor_div(reading_100ns, 10000000);
  const std::int64_t micros = floor_div(reading_100ns, 10) - seconds * 1000000;
  std::tm calendar{};
  if (!platform::local_time(seconds, calendar) ||
      std::strftime(out, 20, "%Y-%m-%d %H:%M:%S", &calendar) != 19) {
    std::snprintf(out, 20, "0000-00-00 00:00:00");
  }
  std::snprintf(out + 19, 8, ".%06d", static_cast<int>(micros));
}

std::string trace_timestamp() {
  char stamp[27];
  format_timestamp(platform::wall_clock_100ns(), stamp);
  return std::string(stamp, 26);
}

}  // namespace arbor::trace
