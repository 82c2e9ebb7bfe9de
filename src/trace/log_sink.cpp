// LightGBM's own log forwarded into the trace log, from every host thread
// that calls in.
#include <LightGBM/c_api.h>

#include "trace/trace_log.h"

namespace arbor::trace {
namespace {

extern "C" void forward_lightgbm_log(const char* message) {
  append_trace_line("lgbm", message != nullptr ? message : "");
}

}  // namespace

void ensure_log_sink_registered() noexcept {
  // LightGBM keeps its log callback in a thread_local: register it on each
  // host thread before that thread's first LightGBM call.
  thread_local bool registered = false;
  if (registered) return;
  LGBM_RegisterLogCallback(&forward_lightgbm_log);
  registered = true;
}

}  // namespace arbor::trace
