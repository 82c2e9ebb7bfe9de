// Where the OpenMP runtime keeps one thread setting for the whole process,
// LightGBM's thread count comes from each call's parameter text, into one
// process-wide count that LightGBM reads more than once within a call, once
// to size per-thread buffers and again for the parallel loop that fills them.
// A concurrent call that sets another count in between makes the loop write
// past those buffers. Calls whose thread settings agree therefore run
// together; a call with other settings waits until they have finished.
// Waiting calls enter in the order they came, those of one setting that
// arrived one after another together; a newcomer joins the calls inside only
// while nobody waits, so that no setting waits behind later arrivals, and a
// waiting call's wait is bounded by the calls inside when it came and the
// groups ahead of it.
//
// A call that sets no count takes whatever setting it meets and hands
// LightGBM that setting's thread keys, so that LightGBM's count stays what it
// is under every call inside. With nobody waiting it runs at once, inside the
// running setting (or under its own empty one when nothing runs); once a call
// with a count waits, it queues with the last waiting group and enters with
// it, under that group's setting.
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
  // setting: the call's own (thread_setting_of its text), empty when it sets
  // no count.
  explicit ThreadCountPass(std::string setting);
  ~ThreadCountPass();
  ThreadCountPass(const ThreadCountPass&) = delete;
  ThreadCountPass& operator=(const ThreadCountPass&) = delete;

  // The setting the call runs under: its own, or for a call without one, the
  // setting it joined (empty when it joined none).
  const std::string& setting() const noexcept { return setting_; }
  // Whether the call set no count and took the setting of others (the one
  // running when it came, or the one of the group it queued with).
  bool joined() const noexcept { return joined_; }

 private:
  std::string setting_;
  bool joined_ = false;
};

// The parameter text a call hands LightGBM under its pass: the call's own
// text, with the joined setting's thread keys added when it sets none itself.
std::string text_under(std::string_view parameter_text, const ThreadCountPass& pass);

}  // namespace arbor
