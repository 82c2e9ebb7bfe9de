// The gate between calls that set different LightGBM thread counts.
#include "lightgbm/thread_count_gate.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace arbor {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string setting;  // of the calls inside
  int inside = 0;
  int waiting = 0;
  std::map<std::string, int> waiting_by_setting;

  int waiting_for_other_settings() const {
    const auto same = waiting_by_setting.find(setting);
    return waiting - (same == waiting_by_setting.end() ? 0 : same->second);
  }
  // A call joins those of its own setting only while no other setting waits,
  // so that a steady stream of one setting cannot starve another.
  bool may_enter(const std::string& wanted) const {
    return inside == 0 || (wanted == setting && waiting_for_other_settings() == 0);
  }
};

Gate& gate() {
  static Gate instance;
  return instance;
}

bool is_thread_key(std::string_view key) {
  return key == "num_threads" || key == "num_thread" || key == "nthread" || key == "nthreads" || key == "n_jobs";
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r\"'");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n\r\"'");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string thread_setting_of(std::string_view parameter_text) {
  std::string setting;
  std::size_t start = 0;
  while (start < parameter_text.size()) {
    std::size_t end = parameter_text.find_first_of(" \t\n\r", start);
    if (end == std::string_view::npos) end = parameter_text.size();
    const std::string_view entry = parameter_text.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && is_thread_key(trimmed(entry.substr(0, equals)))) {
      setting.append(entry).push_back(' ');
    }
    start = end + 1;
  }
  return setting;
}

ThreadCountPass::ThreadCountPass(std::string setting) : setting_(std::move(setting)) {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  if (!g.may_enter(setting_)) {
    auto counted = g.waiting_by_setting.try_emplace(setting_, 0).first;  // the one step that may throw
    ++counted->second;
    ++g.waiting;
    g.changed.wait(lock, [&] { return g.may_enter(setting_); });
    --g.waiting;
    if (--counted->second == 0) g.waiting_by_setting.erase(counted);
  }
  if (g.inside == 0) g.setting = setting_;
  ++g.inside;
}

ThreadCountPass::~ThreadCountPass() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (--g.inside == 0) g.changed.notify_all();
}

}  // namespace arbor
