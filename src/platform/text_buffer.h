// Memory for the bytes of a file read whole and of the text made from it,
// handed out from a small process-wide pool of free blocks and given back to
// it. Calls that load models one after another reuse the same pages instead
// of getting fresh ones from the system for every call and faulting each of
// them in again; what a call reads is still read afresh into them.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace arbor::platform {

// The release of a text buffer: back to the pool (or, when the pool keeps
// larger blocks, to the system), or, for memory of new[] that did not come
// from take_text_buffer (capacity 0), delete[]. A
// moved-from release has capacity 0, so that a buffer put in its place with
// new[] is released with delete[].
class TextBufferRelease {
 public:
  TextBufferRelease() = default;
  explicit TextBufferRelease(std::size_t capacity) noexcept : capacity_(capacity) {}
  TextBufferRelease(TextBufferRelease&& other) noexcept : capacity_(std::exchange(other.capacity_, 0)) {}
  TextBufferRelease& operator=(TextBufferRelease&& other) noexcept {
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  void operator()(char* bytes) const noexcept;
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  std::size_t capacity_ = 0;
};

using TextBuffer = std::unique_ptr<char[], TextBufferRelease>;

// At least bytes bytes, not initialised: the smallest free block of the pool
// that holds them and is not much larger (more than four times), else a new
// one. A free block passed over again and again as much larger than the
// requests goes back to the system. Throws std::bad_alloc when the memory is
// not there.
TextBuffer take_text_buffer(std::size_t bytes);

// Bytes held in free blocks of the pool: at most 32 blocks and 512 MiB, the
// largest given back.
std::size_t text_bytes_cached() noexcept;

}  // namespace arbor::platform
