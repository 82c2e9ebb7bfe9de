// Start-up steps of every call: LightGBM's log forwarded into the trace log,
// and the paths of the two loaded libraries written once per process.
#include <LightGBM/c_api.h>

#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor::trace {
namespace {

constinit platform::OnceFlag module_paths_once;

extern "C" void forward_lightgbm_log(const char* message) {
  append_trace_line("lgbm", message != nullptr ? message : "");
}

void append_loaded_line(const std::string& path) {
  if (!path.empty()) append_trace_line("native", "loaded: " + path);
}

void log_module_paths() {
  append_loaded_line(platform::module_path_containing(reinterpret_cast<const void*>(&ensure_module_paths_logged)));
  append_loaded_line(platform::lightgbm_module_path());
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

void ensure_module_paths_logged() noexcept {
  try {
    platform::run_once(module_paths_once, &log_module_paths);
  } catch (...) {
    // Abandoned: the flag stays not done and the next call tries again.
  }
}

}  // namespace arbor::trace
