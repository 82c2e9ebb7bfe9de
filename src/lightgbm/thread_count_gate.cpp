// The gate between calls that set different LightGBM thread counts.
#include "lightgbm/thread_count_gate.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "lightgbm/thread_count.h"

namespace arbor {
namespace {

// Calls that wait, in order of arrival; consecutive arrivals of one setting
// form one group, which enters as a whole.
struct WaitingGroup {
  std::uint64_t ticket;
  std::string setting;
  int members;
};

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string setting;  // of the calls inside
  int inside = 0;
  std::deque<WaitingGroup> waiting;
  std::uint64_t next_ticket = 0;
  std::uint64_t admitted = 0;  // groups whose ticket is below it have entered
};

// Never destroyed: a call still running while the process exits must not
// find its mutex torn down.
Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

}  // namespace

std::string thread_setting_of(std::string_view parameter_text) {
  std::string setting;
  for (const ThreadKey& key : thread_keys_of(parameter_text)) setting.append(key.entry).push_back(' ');
  return setting;
}

ThreadCountPass::ThreadCountPass(std::string setting) {
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  if (g.waiting.empty() && setting.empty() && g.inside > 0) {
    // No count of its own: LightGBM's count does not change when it runs
    // under the one inside.
    setting_ = g.setting;  // may throw, before anything is counted
    joined_ = true;
    ++g.inside;
    return;
  }
  if (g.waiting.empty() && (g.inside == 0 || g.setting == setting)) {
    setting_ = setting;
    g.setting = std::move(setting);
    ++g.inside;
    return;
  }
  if (setting.empty()) {
    // Behind a waiting call it would lengthen that call's wait: it queues
    // with the last group instead and runs under that group's setting.
    setting_ = g.waiting.back().setting;  // may throw, before anything is counted
    joined_ = true;
  } else {
    setting_ = setting;
    if (g.waiting.empty() || g.waiting.back().setting != setting) {
      g.waiting.push_back({g.next_ticket, std::move(setting), 0});
      ++g.next_ticket;
    }
  }
  ++g.waiting.back().members;
  const std::uint64_t ticket = g.waiting.back().ticket;
  // The call that let the group in has counted it inside.
  g.changed.wait(lock, [&] { return g.admitted > ticket; });
}

ThreadCountPass::~ThreadCountPass() {
  Gate& g = gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (--g.inside > 0 || g.waiting.empty()) return;
  WaitingGroup& next = g.waiting.front();
  g.setting = std::move(next.setting);
  g.inside = next.members;
  g.admitted = next.ticket + 1;
  g.waiting.pop_front();
  g.changed.notify_all();
}

std::string text_under(std::string_view parameter_text, const ThreadCountPass& pass) {
  std::string text(parameter_text);
  if (!pass.joined() || pass.setting().empty()) return text;
  if (!text.empty()) text.push_back(' ');
  return text.append(pass.setting());
}

}  // namespace arbor
