// The POSIX form of the once-flag: constant-initialised, never torn down.
#pragma once

#include <pthread.h>

#include <atomic>

namespace arbor::platform {

struct OnceFlag {
  std::atomic<int> state{0};  // 0 not done, 1 running, 2 done
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

}  // namespace arbor::platform
