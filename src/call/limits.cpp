// The checks of a call's threads and memory before LightGBM starts on it.
#include "call/limits.h"

#include "call/messages.h"
#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor {

void trace_thread_shortfall(std::string_view tag, const CallThreadCount& threads) noexcept {
  if (threads.threads() >= threads.asked_threads()) return;
  try {
    trace::append_trace_line(tag, "threads=" + std::to_string(threads.threads()) + " of " +
                                      std::to_string(threads.asked_threads()) + ", no more could be started");
  } catch (...) {
    // A line that cannot be composed is left out, as any trace line is.
  }
}

std::optional<std::string> check_memory(std::uint64_t bytes, std::string_view what) {
  if (bytes <= SIZE_MAX && platform::memory_available(static_cast<std::size_t>(bytes))) return std::nullopt;
  const std::uint64_t megabytes = (bytes + 999'999) / 1'000'000;
  std::string text(messages::out_of_memory);
  text.pop_back();  // the full stop, moved behind what did not fit
  return text.append(": ").append(what).append(" need about ").append(std::to_string(megabytes)).append(
      " MB, which the process cannot have now.");
}

}  // namespace arbor
