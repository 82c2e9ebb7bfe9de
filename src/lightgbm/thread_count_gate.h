// LightGBM keeps one process-wide thread count: every call sets it from its
// parameter text, and within a call LightGBM reads it more than once, once to
// size per-thread buffers and again for the parallel loop that fills them. A
// concurrent call that sets another count in between makes the loop write
// past those buffers. Calls whose thread settings agree therefore run
// together; a call with other settings waits until they have finished.
#pragma once

#include <string>
#include <string_view>

namespace arbor {

// The thread settings of a parameter text: its num_threads entries (under any
// of LightGBM's names for the key), in order; empty when it sets none.
std::string thread_setting_of(std::string_view parameter_text);

// Holds a place among the calls of one thread setting while it lives.
class ThreadCountPass {
 public:
  explicit ThreadCountPass(std::string setting);
  ~ThreadCountPass();
  ThreadCountPass(const ThreadCountPass&) = delete;
  ThreadCountPass& operator=(const ThreadCountPass&) = delete;

 private:
  std::string setting_;
};

}  // namespace arbor
