// Win32 forms of the once-flag and of the process-wide lock: storage for an
// INIT_ONCE and an SRWLOCK, both all zero bits when initial, so they are
// constant-initialised and never torn down. Kept opaque so that common code
// never sees windows.h.
#pragma once

namespace arbor::platform {

struct OnceFlag {
  void* init_once = nullptr;
};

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
