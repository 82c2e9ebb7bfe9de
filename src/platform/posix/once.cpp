// One-time initialisation on POSIX. pthread_once cannot leave its flag not
// done when the body is abandoned, so the states are kept by hand.
#include "platform/platform.h"

namespace arbor::platform {
namespace {

enum : int { not_done = 0, running = 1, done = 2 };

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~MutexLock() { pthread_mutex_unlock(&mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

// Returns true when this caller must run the body.
bool claim(OnceFlag& flag) {
  MutexLock lock(flag.mutex);
  while (flag.state.load(std::memory_order_relaxed) == running) {
    pthread_cond_wait(&flag.changed, &flag.mutex);
  }
  if (flag.state.load(std::memory_order_relaxed) == done) return false;
  flag.state.store(running, std::memory_order_relaxed);
  return true;
}

void settle(OnceFlag& flag, int state) {
  MutexLock lock(flag.mutex);
  flag.state.store(state, std::memory_order_release);
  pthread_cond_broadcast(&flag.changed);
}

}  // namespace

void run_once(OnceFlag& flag, void (*body)()) {
  if (flag.state.load(std::memory_order_acquire) == done) return;
  if (!claim(flag)) return;
  try {
    body();
  } catch (...) {
    settle(flag, not_done);
    throw;
  }
  settle(flag, done);
}

}  // namespace arbor::platform
