// The thread count of a call: read from its parameter text as LightGBM would
// read it, checked against the bound that the OpenMP runtime can serve, and
// applied to the calling host thread for the length of the call.
//
// LightGBM keeps one process-wide count that a thread key in a parameter
// text sets and that it reads more than once within a call; calls on other
// host threads setting another count in between make it write past buffers
// sized by the first reading. Without a thread key LightGBM leaves that
// count unset and asks the OpenMP runtime (omp_get_max_threads), whose
// setting in libgomp belongs to each host thread. So where the runtime's
// setting is per thread, a call hands LightGBM its text without thread keys
// and sets its count on its own thread; elsewhere the text keeps its keys and
// calls of different settings pass the thread-count gate one setting at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arbor {

class ThreadCountPass;

// A thread key of a parameter text, split as LightGBM splits the text: the
// entry as written, where it starts, and its key and value with the blanks
// and quotation marks around them removed.
struct ThreadKey {
  std::string_view entry;
  std::size_t offset = 0;
  std::string key;
  std::string value;
};
// Every entry whose key is num_threads or one of LightGBM's aliases of it, in
// order.
std::vector<ThreadKey> thread_keys_of(std::string_view parameter_text);

// The largest thread count a call may ask for: 1024, or the machine's
// logical processor count where that is larger.
std::int32_t largest_thread_count();

// The message for a thread count above the largest: the record's
// num_threads first, then each thread key of the host's parameter text under
// any of LightGBM's names (also those that LightGBM would ignore as
// repeated). Empty when every count is within the bound.
std::string thread_count_refusal(std::int32_t record_count, std::string_view host_parameters);

// The thread count that LightGBM would take from a parameter text: the first
// value of num_threads, else of the alias that LightGBM prefers.
struct ThreadCountSetting {
  std::int32_t count = 0;     // 0 when none is set or it is not above 0
  bool malformed = false;     // the value is not an integer: LightGBM refuses it itself
};
ThreadCountSetting thread_count_setting_of(std::string_view parameter_text);

// The text with every thread key removed, every other byte kept.
std::string without_thread_keys(std::string_view parameter_text);

// The call's thread count applied while it lives; owns the parameter text
// that the call hands to LightGBM.
//
// Before LightGBM opens a parallel region, the threads of the call's count
// (its own, else the OpenMP runtime's: OMP_NUM_THREADS or the logical
// processors) are made sure to exist: the OpenMP runtime ends the process
// when it cannot start one. Where the setting belongs to the host thread, a
// call whose threads cannot all be started runs with those that can;
// elsewhere the count is shared by the calls running, and the call is
// refused.
class CallThreadCount {
 public:
  explicit CallThreadCount(std::string_view parameter_text);
  ~CallThreadCount();
  CallThreadCount(const CallThreadCount&) = delete;
  CallThreadCount& operator=(const CallThreadCount&) = delete;

  const std::string& lightgbm_parameters() const noexcept { return lightgbm_parameters_; }
  // The threads LightGBM runs with in this call, and the count it was asked
  // for (larger only when not all of its threads could be started).
  int threads() const noexcept { return threads_; }
  int asked_threads() const noexcept { return asked_threads_; }
  // Why the call may not go on (its threads cannot be started and the count
  // cannot be lowered for it alone); empty when it may.
  const std::string& refusal() const noexcept { return refusal_; }

 private:
  void make_threads_exist(int count);

  std::string lightgbm_parameters_;
  int previous_setting_ = 0;  // the thread's own setting, restored when above 0
  int threads_ = 1;
  int asked_threads_ = 1;
  std::string refusal_;
  std::unique_ptr<ThreadCountPass> pass_;
};

// The message of a call whose threads cannot be started.
std::string threads_not_startable_message(int asked, int startable);

}  // namespace arbor
