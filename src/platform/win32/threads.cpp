// Threads for LightGBM's parallel regions on Win32. The Visual C++ OpenMP
// runtime starts its workers with the process's default stack size (the
// reservation in the executable's header); the probe starts its threads the
// same way, each waiting until all have been started or a start has failed,
// so that all of them exist at the same moment. The runtime's workers are
// left to the runtime: it has no entry that another compiler's code can call
// to open a region, and its threads cost commitment only for the pages they
// use.
#include <windows.h>

#include <vector>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

DWORD WINAPI wait_for_release(void* released) {
  WaitForSingleObject(static_cast<HANDLE>(released), INFINITE);
  return 0;
}

}  // namespace

int startable_threads(int count) noexcept {
  if (count <= 1) return count < 1 ? 1 : count;
  const HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (released == nullptr) return 1;
  std::vector<HANDLE> started;
  try {
    started.reserve(static_cast<std::size_t>(count - 1));
  } catch (...) {
    CloseHandle(released);
    return 1;
  }
  for (int i = 1; i < count; ++i) {
    const HANDLE thread = CreateThread(nullptr, 0, wait_for_release, released, 0, nullptr);
    if (thread == nullptr) break;
    started.push_back(thread);
  }
  SetEvent(released);
  for (HANDLE thread : started) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(released);
  return static_cast<int>(started.size()) + 1;
}

// A thread's stack is address space reserved, of which only the pages used
// are committed: on 64-bit Windows the reservation always fits.
bool thread_stacks_available(int) noexcept { return true; }

void start_openmp_workers(int) noexcept {}

}  // namespace arbor::platform
