// Wall clock and local-time conversion on Win32. The precise clock exists
// from Windows 8 on; older systems get the coarse one.
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

using GetTimeFunction = void(WINAPI*)(LPFILETIME);

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_offset_100ns = 116444736000000000;

GetTimeFunction precise_clock() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTimeFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
}

}  // namespace

std::int64_t wall_clock_100ns() noexcept {
  static const GetTimeFunction precise = precise_clock();
  FILETIME now{};
  if (precise != nullptr) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  const std::int64_t since_1601 =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return since_1601 - epoch_offset_100ns;
}

bool local_time(std::int64_t seconds, std::tm& out) noexcept {
  const __time64_t value = seconds;
  return _localtime64_s(&out, &value) == 0;
}

}  // namespace arbor::platform
