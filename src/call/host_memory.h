// Memory that passes to the host: the prediction array and the failure
// message, both from the C heap, and their release behind lgbm_free, side by
// side so that allocation and release are read (and tortured) together.
#pragma once

#include <cstdint>
#include <memory>

namespace arbor {

// Gives a block of host memory back; null is ignored.
void release_host_memory(void* memory) noexcept;

struct HostMemoryRelease {
  void operator()(double* memory) const noexcept { release_host_memory(memory); }
};
// A prediction array owned by the call until it is handed to the host.
using PredictionBuffer = std::unique_ptr<double, HostMemoryRelease>;

// An uninitialised array of count float64 values, or null when the heap has
// none or count does not fit in memory.
PredictionBuffer allocate_predictions(std::int64_t count) noexcept;

// A NUL-terminated copy of text, or null when the heap has none.
char* copy_message(const char* text) noexcept;

}  // namespace arbor
