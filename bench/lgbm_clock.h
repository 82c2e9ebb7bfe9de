// Clocks the time a thread spends inside LightGBM's C API. The bench links
// lgbm_clock ahead of lib_lightgbm, so its LGBM_* definitions interpose on
// the library's calls and on the bench's own direct calls alike; each one
// reads the clock around the real function, found with dlsym(RTLD_NEXT).
//
// LightGBM's log callback runs inside its calls, but what it does there
// (arbor's trace lines) is the caller's work: the interposer registers its
// own sink, forwards to the callback the caller registered and clocks that
// time separately, so that it can be counted back to the caller.
#pragma once

#include <cstdint>

namespace lgbm_clock {

// The caller's own time before one outermost LGBM_* call: from the end of
// the previous one (or the reset) to its start, the forwarded log callback
// not counted back.
struct Gap {
  const char* before = nullptr;  // the function whose call ends the gap
  std::int64_t ns = 0;
};
constexpr int max_gaps = 32;

struct Reading {
  std::int64_t lightgbm_ns = 0;  // inside outermost LGBM_* calls, callback included
  std::int64_t callback_ns = 0;  // inside the forwarded log callback
  std::int64_t calls = 0;        // outermost LGBM_* calls
  std::int64_t log_messages = 0; // messages LightGBM passed to the sink
  Gap gaps[max_gaps];            // the first max_gaps of them
  int gap_count = 0;
  std::int64_t tail_ns = 0;      // from the end of the last call to read()
  std::int64_t fsync_ns = 0;     // inside fsync outside LightGBM: arbor's save of the model file
  std::int64_t fsyncs = 0;
};

// The calling thread's totals since its last reset.
Reading read() noexcept;
void reset() noexcept;

// While a thread is in direct mode, LightGBM's messages on that thread are
// dropped (a host calling LightGBM itself with a silent callback); outside it
// they go to the callback registered through LGBM_RegisterLogCallback.
// Entering direct mode registers the interposer's sink on the thread when
// nothing has been registered there yet.
void set_direct_mode(bool direct) noexcept;

// The clock of the interposer, in nanoseconds: CLOCK_MONOTONIC, which the
// harness reads too (bench::now_ns).
std::int64_t now_ns() noexcept;

}  // namespace lgbm_clock
