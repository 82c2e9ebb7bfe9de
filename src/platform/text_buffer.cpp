// The process-wide pool behind take_text_buffer: a few free blocks under one
// lock, the best fitting handed out, the largest kept. It holds no block of
// any thread's own, so that nothing depends on thread-local destructors
// (which, in a DLL under Wine, deadlocked on the heap's lock at thread exit)
// and threads that end leave nothing behind them. The blocks are pages of
// their own, which go back to the system as soon as the pool drops them.
#include "platform/text_buffer.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

// Sizes are rounded up to this, so that a file a little larger than the last
// one still fits.
constexpr std::size_t granule = std::size_t{64} << 10;
// Room for two blocks (a file's bytes and its reduced text) of each of 16
// calls at once, and no more than this in all.
constexpr int pool_slots = 32;
constexpr std::size_t pool_bytes_limit = std::size_t{512} << 20;
// A free block passed over this many times, as much larger than a request,
// goes back to the system.
constexpr int passed_over_limit = 8;

struct Slot {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  int passed_over = 0;
};

constinit Mutex pool_lock;
constinit Slot pool[pool_slots];
constinit std::size_t pool_bytes = 0;
std::atomic<std::size_t> bytes_pooled{0};

// Throws std::bad_alloc for a size that no block can have.
std::size_t rounded(std::size_t bytes) {
  if (bytes > SIZE_MAX - granule) throw std::bad_alloc();
  return bytes < granule ? granule : (bytes + granule - 1) / granule * granule;
}

void drop(const Slot& slot) noexcept { release_pages(slot.bytes, slot.capacity); }

// Much larger: more than four times the request and a quarter granule.
bool much_larger(std::size_t capacity, std::size_t bytes) { return capacity / 4 > bytes + granule / 4; }

// Takes slot's block out of the pool; the caller holds the lock.
Slot take_out(Slot& slot) {
  const Slot taken = slot;
  slot = Slot{};
  pool_bytes -= taken.capacity;
  bytes_pooled.store(pool_bytes, std::memory_order_relaxed);
  return taken;
}

void put_in(Slot& slot, char* bytes, std::size_t capacity) {
  slot = Slot{bytes, capacity, 0};
  pool_bytes += capacity;
  bytes_pooled.store(pool_bytes, std::memory_order_relaxed);
}

}  // namespace

void TextBufferRelease::operator()(char* bytes) const noexcept {
  if (capacity_ == 0) {
    delete[] bytes;
    return;
  }
  Slot dropped{bytes, capacity_, 0};
  {
    const std::lock_guard<Mutex> guard(pool_lock);
    Slot* smallest = nullptr;
    for (Slot& slot : pool) {
      if (slot.bytes == nullptr) {
        smallest = &slot;
        break;
      }
      if (smallest == nullptr || slot.capacity < smallest->capacity) smallest = &slot;
    }
    if (smallest->bytes == nullptr || smallest->capacity < capacity_) {
      const std::size_t freed = smallest->bytes != nullptr ? smallest->capacity : 0;
      if (pool_bytes - freed + capacity_ <= pool_bytes_limit) {
        dropped = smallest->bytes != nullptr ? take_out(*smallest) : Slot{};
        put_in(*smallest, bytes, capacity_);
      }
    }
  }
  drop(dropped);
}

TextBuffer take_text_buffer(std::size_t bytes) {
  Slot taken;
  Slot dropped;
  {
    const std::lock_guard<Mutex> guard(pool_lock);
    Slot* best = nullptr;
    for (Slot& slot : pool) {
      if (slot.bytes == nullptr || slot.capacity < bytes) continue;
      if (much_larger(slot.capacity, bytes)) {
        if (++slot.passed_over >= passed_over_limit && dropped.bytes == nullptr) dropped = take_out(slot);
        continue;
      }
      if (best == nullptr || slot.capacity < best->capacity) best = &slot;
    }
    if (best != nullptr) taken = take_out(*best);
  }
  drop(dropped);
  if (taken.bytes != nullptr) return TextBuffer(taken.bytes, TextBufferRelease(taken.capacity));
  const std::size_t capacity = rounded(bytes);
  return TextBuffer(static_cast<char*>(allocate_pages(capacity)), TextBufferRelease(capacity));
}

std::size_t text_bytes_cached() noexcept { return bytes_pooled.load(std::memory_order_relaxed); }

}  // namespace arbor::platform
