// What a call makes sure of before LightGBM allocates anything or opens a
// parallel region: that its threads exist (said in the trace when fewer than
// asked for could be started) and that the memory LightGBM will take for it
// can be had now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lightgbm/thread_count.h"

namespace arbor {

// One trace line under tag when the call runs with fewer threads than it
// asked for.
void trace_thread_shortfall(std::string_view tag, const CallThreadCount& threads) noexcept;

// The out-of-memory message naming what did not fit, when bytes cannot be had
// at this moment; nothing when they can.
std::optional<std::string> check_memory(std::uint64_t bytes, std::string_view what);

}  // namespace arbor
