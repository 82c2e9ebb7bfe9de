// Reading an open file to its end into a buffer of the calling thread's
// cache, shared by both platforms' whole-file reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace arbor::platform {

// Reads through read_some(into, room), which returns the bytes it read, 0 at
// the end of the file, or -1 on failure: one read of the expected size and
// one that finds the end, more only when the file grows meanwhile. The bytes
// are NUL-terminated. False when read_some fails.
template <class ReadSome>
bool read_to_end(std::size_t expected, FileContents& out, ReadSome read_some) {
  std::size_t capacity = expected + 1;
  TextBuffer bytes = take_text_buffer(capacity + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t larger = capacity * 2;
      TextBuffer grown = take_text_buffer(larger + 1);
      std::memcpy(grown.get(), bytes.get(), size);
      bytes = std::move(grown);
      capacity = larger;
    }
    const std::ptrdiff_t count = read_some(bytes.get() + size, capacity - size);
    if (count < 0) return false;
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  bytes[size] = '\0';
  out.bytes = std::move(bytes);
  out.size = size;
  return true;
}

}  // namespace arbor::platform
