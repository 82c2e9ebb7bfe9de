// The benchmark's one clock: monotonic wall time in nanoseconds. The clocking
// interposer (lgbm_clock) reads the same clock inside the LGBM_* calls, so
// that a call's wall time and the time inside LightGBM subtract.
#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The wall time of work(), in nanoseconds.
template <class Work>
double time_ns(Work&& work) {
  const std::int64_t start = now_ns();
  work();
  return static_cast<double>(now_ns() - start);
}

}  // namespace bench
