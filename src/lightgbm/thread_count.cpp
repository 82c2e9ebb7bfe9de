// The thread count of a call: reading, bound, and the setting for the call.
#include "lightgbm/thread_count.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "lightgbm/thread_count_gate.h"
#include "parameters/parameter_text.h"
#include "platform/platform.h"

namespace arbor {
namespace {

// A count that every real machine's processors fit under, far below the
// tens of thousands at which thread creation fails and the OpenMP runtime
// ends the process.
constexpr std::int32_t thread_count_bound = 1024;

constexpr std::string_view canonical_key = "num_threads";

// An integer as LightGBM's Atoi reads it; its magnitude held just above
// INT_MAX, where LightGBM's own reading would wrap around.
struct ReadInteger {
  bool integer = false;
  bool negative = false;
  std::int64_t magnitude = 0;
};

ReadInteger read_integer(std::string_view value) {
  const parameters::IntegerReading read = parameters::read_integer(value);
  const std::int64_t magnitude = read.value < 0 ? -read.value : read.value;
  return {read.complete, read.value < 0, std::min<std::int64_t>(magnitude, std::int64_t{INT_MAX} + 1)};
}

// LightGBM's order among aliases given together: the shorter name first,
// then the alphabetically smaller.
bool preferred_alias(std::string_view x, std::string_view y) {
  return x.size() < y.size() || (x.size() == y.size() && x < y);
}

const ThreadKey* deciding_key(const std::vector<ThreadKey>& keys) {
  const ThreadKey* decides = nullptr;
  for (const ThreadKey& key : keys) {
    if (decides == nullptr) {
      decides = &key;
    } else if (key.key == canonical_key) {
      if (decides->key != canonical_key) decides = &key;
    } else if (decides->key != canonical_key && preferred_alias(key.key, decides->key)) {
      decides = &key;
    }
  }
  return decides;
}

std::string above_bound_message(std::string_view count, std::string_view where, bool fits) {
  std::string text = "The thread count ";
  text.append(count).append(where);
  text.append(fits ? " is above the limit of " : " does not fit in 32 bits; the limit is ");
  return text.append(std::to_string(largest_thread_count())).append(" threads.");
}

}  // namespace

std::vector<ThreadKey> thread_keys_of(std::string_view parameter_text) {
  std::vector<ThreadKey> keys;
  const parameters::ParameterText parsed = parameters::ParameterText::parse(parameter_text);
  for (const parameters::ParameterEntry& entry : parsed.entries()) {
    if (entry.main_key != canonical_key) continue;
    keys.push_back({parameter_text.substr(entry.offset, entry.length), entry.offset, entry.key, entry.value});
  }
  return keys;
}

std::int32_t largest_thread_count() {
  // Read once: the standard library asks the system (on Linux, a file under
  // /sys) on every call.
  static const unsigned processors = std::thread::hardware_concurrency();
  return processors > static_cast<unsigned>(thread_count_bound) && processors <= INT_MAX
             ? static_cast<std::int32_t>(processors)
             : thread_count_bound;
}

std::string thread_count_refusal(std::int32_t record_count, std::string_view host_parameters) {
  const std::int32_t bound = largest_thread_count();
  if (record_count > bound) return above_bound_message("num_threads=" + std::to_string(record_count), "", true);
  for (const ThreadKey& key : thread_keys_of(host_parameters)) {
    const ReadInteger read = read_integer(key.value);
    if (!read.integer) continue;
    const bool fits = read.magnitude <= INT_MAX;
    if (!fits || (!read.negative && read.magnitude > bound)) {
      return above_bound_message(key.entry, " in the parameters", fits);
    }
  }
  return {};
}

ThreadCountSetting thread_count_setting_of(std::string_view parameter_text) {
  ThreadCountSetting setting;
  const std::vector<ThreadKey> keys = thread_keys_of(parameter_text);
  const ThreadKey* decides = deciding_key(keys);
  // Repeats of one key: LightGBM keeps the first; an empty value sets nothing.
  if (decides == nullptr || decides->value.empty()) return setting;
  const ReadInteger read = read_integer(decides->value);
  if (!read.integer) {
    setting.malformed = true;
  } else if (!read.negative && read.magnitude > 0 && read.magnitude <= INT_MAX) {
    setting.count = static_cast<std::int32_t>(read.magnitude);
  }
  return setting;
}

std::string without_thread_keys(std::string_view parameter_text) {
  std::string text;
  std::size_t copied = 0;
  for (const ThreadKey& key : thread_keys_of(parameter_text)) {
    text.append(parameter_text.substr(copied, key.offset - copied));
    copied = key.offset + key.entry.size();
  }
  return text.append(parameter_text.substr(copied));
}

std::string threads_not_startable_message(int asked, int startable) {
  return "arbor could start only " + std::to_string(startable) + " of the " + std::to_string(asked) +
         " threads the call asks for (the process is out of memory or threads); ask for fewer.";
}

CallThreadCount::CallThreadCount(std::string_view parameter_text) {
  if (!platform::openmp_setting_is_per_thread()) {
    pass_ = std::make_unique<ThreadCountPass>(thread_setting_of(parameter_text));
    lightgbm_parameters_ = text_under(parameter_text, *pass_);
    const ThreadCountSetting setting = thread_count_setting_of(lightgbm_parameters_);
    make_threads_exist(setting.count > 0 ? setting.count : platform::openmp_thread_setting());
    return;
  }
  const ThreadCountSetting setting = thread_count_setting_of(parameter_text);
  if (setting.malformed) {
    // Left in the text, so that LightGBM refuses it with its own message.
    lightgbm_parameters_ = parameter_text;
    return;
  }
  lightgbm_parameters_ = without_thread_keys(parameter_text);
  if (setting.count > 0) {
    previous_setting_ = platform::openmp_thread_setting();
    platform::set_openmp_thread_setting(setting.count);
  }
  make_threads_exist(setting.count > 0 ? setting.count : platform::openmp_thread_setting());
}

void CallThreadCount::make_threads_exist(int count) {
  // The count that the OpenMP runtime's workers of this host thread were
  // last made for: they are kept for later regions, so a call of no more
  // threads needs them started again only where a region of fewer threads
  // (the host's own) let some of them end, and then their stacks must fit.
  thread_local int workers_made_for = 1;
  asked_threads_ = threads_ = count > 1 ? count : 1;
  if (threads_ == 1) return;
  if (threads_ <= workers_made_for && platform::thread_stacks_available(threads_)) return;
  const int startable = platform::startable_threads(threads_);
  if (startable < threads_) {
    if (!platform::openmp_setting_is_per_thread()) {
      refusal_ = threads_not_startable_message(threads_, startable);
      return;
    }
    if (previous_setting_ <= 0) previous_setting_ = platform::openmp_thread_setting();
    platform::set_openmp_thread_setting(startable);
    threads_ = startable;
  }
  platform::start_openmp_workers(threads_);
  workers_made_for = threads_;
}

CallThreadCount::~CallThreadCount() {
  if (previous_setting_ > 0) platform::set_openmp_thread_setting(previous_setting_);
}

}  // namespace arbor
