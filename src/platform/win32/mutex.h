// The Win32 form of the process-wide lock: storage for an SRWLOCK, all zero
// bits when initial, so it is constant-initialised and never torn down. Kept
// opaque so that common code never sees windows.h.
#pragma once

namespace arbor::platform {

// A non-recursive lock for std::lock_guard. (libstdc++'s std::mutex over
// winpthreads cannot be constant-initialised.)
class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() noexcept;
  void unlock() noexcept;

 private:
  void* srwlock_ = nullptr;
};

}  // namespace arbor::platform
