// The pool of text buffers: the next call gets the pages of the last one, a
// block much larger than the calls need goes back to the system, and threads
// that take blocks and end leave no more behind than the pool keeps.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/text_buffer.h"

namespace {

using arbor::platform::take_text_buffer;
using arbor::platform::text_bytes_cached;

constexpr std::size_t mib = std::size_t{1} << 20;

TEST(TextBuffer, TheNextCallsGetTheSameBlocks) {
  const char* file = nullptr;
  const char* text = nullptr;
  {
    auto a = take_text_buffer(3 * mib);
    auto b = take_text_buffer(3 * mib + 10);
    file = a.get();
    text = b.get();
    EXPECT_EQ(text_bytes_cached(), 0u);
  }
  EXPECT_GE(text_bytes_cached(), 6 * mib);
  for (int call = 0; call < 3; ++call) {
    auto a = take_text_buffer(3 * mib - 100);  // a file a little smaller
    auto b = take_text_buffer(3 * mib);
    EXPECT_TRUE((a.get() == file && b.get() == text) || (a.get() == text && b.get() == file)) << call;
    a[0] = b[3 * mib - 1] = 'x';
  }
}

TEST(TextBuffer, ABlockMuchLargerThanTheCallsNeedIsReleased) {
  take_text_buffer(40 * mib).reset();
  EXPECT_GE(text_bytes_cached(), 40 * mib);
  for (int call = 0; call < 20; ++call) {
    auto small = take_text_buffer(100 << 10);
    EXPECT_LT(small.get_deleter().capacity(), mib) << "a small request gets a small block";
  }
  EXPECT_LT(text_bytes_cached(), 2 * mib);
}

TEST(TextBuffer, ThreadsThatEndLeaveNoMoreThanThePoolKeeps) {
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 24; ++i) {
      threads.emplace_back([] {
        auto a = take_text_buffer(2 * mib);
        auto b = take_text_buffer(mib);
        a[0] = b[0] = 'x';
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(text_bytes_cached(), 32 * (2 * mib + (64 << 10))) << round;
  }
}

// A buffer released on another thread than the one that took it, and memory
// of new[] put in place of a moved-from buffer, are released too.
TEST(TextBuffer, ReleasedWhereverItEnds) {
  arbor::platform::TextBuffer moved;
  std::thread([&] { moved = take_text_buffer(mib); }).join();
  arbor::platform::TextBuffer emptied = take_text_buffer(mib);
  arbor::platform::TextBuffer holder = std::move(emptied);
  emptied.reset(new char[16]);
  EXPECT_EQ(emptied.get_deleter().capacity(), 0u);
  moved.reset();
}

}  // namespace
