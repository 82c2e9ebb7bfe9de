// The C heap behind every block handed to the host: malloc for prediction
// arrays, a string copy for messages, free behind lgbm_free.
#include "call/host_memory.h"

#include <cstdlib>
#include <cstring>

namespace arbor {

void release_host_memory(void* memory) noexcept { std::free(memory); }

PredictionBuffer allocate_predictions(std::int64_t count) noexcept {
  if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(double)) return nullptr;
  return PredictionBuffer(static_cast<double*>(std::malloc(static_cast<std::size_t>(count) * sizeof(double))));
}

char* copy_message(const char* text) noexcept { return strdup(text); }

}  // namespace arbor
