// Matrix copies on Win32: blocks from operator new; pages of their own from
// VirtualAlloc.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace arbor::platform {

void* allocate_matrix_memory(std::size_t bytes) { return ::operator new(bytes); }

void release_matrix_memory(void* memory, std::size_t) noexcept { ::operator delete(memory); }

void* allocate_pages(std::size_t bytes) {
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release_pages(void* memory, std::size_t) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

// A commitment rather than a reservation: address space is plenty on 64-bit
// Windows, and an allocation fails when the commit limit is reached. No
// page is touched, so none is made resident.
bool memory_available(std::size_t bytes) noexcept {
  if (bytes == 0) return true;
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return false;
  VirtualFree(block, 0, MEM_RELEASE);
  return true;
}

}  // namespace arbor::platform
