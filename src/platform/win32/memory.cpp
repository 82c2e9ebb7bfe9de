// Matrix copies on Win32: blocks from operator new.
#include <new>

#include "platform/platform.h"

namespace arbor::platform {

void* allocate_matrix_memory(std::size_t bytes) { return ::operator new(bytes); }

void release_matrix_memory(void* memory, std::size_t) noexcept { ::operator delete(memory); }

}  // namespace arbor::platform
