// Where the OpenMP runtime keeps one thread setting for the whole process,
// LightGBM's thread count comes from each call's parameter text, into one
// process-wide count that LightGBM reads more than once within a call, once
// to size per-thread buffers and again for the parallel loop that fills them.
// A concurrent call that sets another count in between makes the loop write
// past those buffers. Calls whose thread settings agree therefore run
// together; a call with other settings waits until they have finished.
// Waiting calls enter in the order they came, those of one setting that
// arrived one after another together; a newcomer joins the calls inside only
// while nobody waits, so that no setting waits for ever.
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
};

}  // namespace arbor
