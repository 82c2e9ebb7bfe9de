// Matrix copies on POSIX. Blocks from 32 MiB up, which glibc's malloc maps
// afresh for every call anyway, get a mapping of their own aligned to 2 MiB,
// so that transparent huge pages can back all of it; where they do not, its
// 4 KiB pages are mapped in one go before the copy fills them, instead of one
// fault each. The mapping is marked for huge pages only where that advice
// costs nothing: where the system gives huge pages only to marked memory and
// gets them without compacting memory on the fault (defrag "defer" or
// "never"). Where marked memory is compacted for on the fault ("always",
// "madvise", "defer+madvise"), a first 100 MB copy into marked memory took
// up to three times as long as into plain fresh memory; where every mapping
// gets huge pages anyway (enabled "always"), the mark adds nothing but that
// compaction. Smaller blocks come from operator new, where the allocator may
// hand back pages that are already mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

constexpr std::size_t own_mapping_from = std::size_t{32} << 20;

// Linux 5.14's MADV_POPULATE_WRITE, which older C library headers (the
// release build's glibc 2.28) lack; an older kernel refuses it with EINVAL,
// and the pages then come with their faults.
#ifdef MADV_POPULATE_WRITE
constexpr int populate_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_write = 23;
#endif
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }

// The chosen word of a transparent-huge-page setting file ("always [madvise]
// never" gives "madvise"), into out; false when it cannot be read.
bool chosen_mode(const char* path, char (&out)[16]) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* open = std::strchr(text, '[');
  const char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
  if (close == nullptr || close - open - 1 >= static_cast<std::ptrdiff_t>(sizeof out)) return false;
  std::memcpy(out, open + 1, static_cast<std::size_t>(close - open - 1));
  out[close - open - 1] = '\0';
  return true;
}

// How the system backs a fresh mapping with transparent huge pages.
struct HugePagePlan {
  bool advise = false;     // mark it: huge pages come only then, and with no compaction on the fault
  bool huge_pages = false; // huge pages may back it, marked or not
};

// Read for every large copy, whose filling costs a thousand times more, so
// that a changed setting counts at once.
HugePagePlan huge_page_plan() {
  HugePagePlan plan;
  char enabled[16];
  char defrag[16];
  if (!chosen_mode("/sys/kernel/mm/transparent_hugepage/enabled", enabled)) return plan;
  if (std::strcmp(enabled, "always") == 0) {
    plan.huge_pages = true;
  } else if (std::strcmp(enabled, "madvise") == 0 &&
             chosen_mode("/sys/kernel/mm/transparent_hugepage/defrag", defrag) &&
             (std::strcmp(defrag, "defer") == 0 || std::strcmp(defrag, "never") == 0)) {
    plan.advise = true;
    plan.huge_pages = true;
  }
  return plan;
}

}  // namespace

void* allocate_matrix_memory(std::size_t bytes) {
  if (bytes < own_mapping_from) return ::operator new(bytes);
  const std::size_t length = mapped_length(bytes);
  // One huge page more than needed, to cut an aligned block out of it.
  void* mapping = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  if (aligned > start) munmap(mapping, aligned - start);
  const std::uintptr_t tail = aligned + length;
  const std::uintptr_t end = start + length + huge_page;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  // Advice only: a failure changes nothing.
  const HugePagePlan plan = huge_page_plan();
#ifdef MADV_HUGEPAGE
  if (plan.advise) madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  // 4 KiB pages, every one of them written by the copy right after: mapped
  // in one go, they cost no fault each (a 102 MB copy 62 ms instead of 83).
  // Huge pages are left to their faults: each is cleared just before the
  // copy fills it, while it is still in the cache.
  if (!plan.huge_pages) madvise(reinterpret_cast<void*>(aligned), length, populate_write);
  return reinterpret_cast<void*>(aligned);
}

void* allocate_pages(std::size_t bytes) {
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  return mapping;
}

void release_pages(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) munmap(memory, bytes);
}

// A private writable mapping is what the allocator's own blocks are: an
// address-space limit counts it, and under strict overcommit
// (vm.overcommit_memory=2) the kernel charges it against the commit limit
// when it is made, which a mapping without write access or with
// MAP_NORESERVE would escape. No page is touched, so none becomes resident.
bool memory_available(std::size_t bytes) noexcept {
  if (bytes == 0) return true;
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  munmap(mapping, bytes);
  return true;
}

void release_matrix_memory(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes < own_mapping_from) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, mapped_length(bytes));
}

}  // namespace arbor::platform
