// The paths of the two loaded libraries, written to the trace log once per
// process.
#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor::trace {
namespace {

constinit platform::OnceFlag module_paths_once;

void append_loaded_line(const std::string& path) {
  if (!path.empty()) append_trace_line("native", "loaded: " + path);
}

void log_module_paths() {
  append_loaded_line(platform::module_path_containing(reinterpret_cast<const void*>(&ensure_module_paths_logged)));
  append_loaded_line(platform::lightgbm_module_path());
}

}  // namespace

void ensure_module_paths_logged() noexcept {
  try {
    platform::run_once(module_paths_once, &log_module_paths);
  } catch (...) {
    // Abandoned: the flag stays not done and the next call tries again.
  }
}

}  // namespace arbor::trace
