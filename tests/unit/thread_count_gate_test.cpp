// The gate between calls that set different LightGBM thread counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "lightgbm/thread_count.h"
#include "lightgbm/thread_count_gate.h"

namespace {

using arbor::thread_setting_of;
using arbor::ThreadCountPass;
using namespace std::chrono_literals;

TEST(ThreadSetting, TakesEveryNameOfTheKey) {
  EXPECT_EQ(thread_setting_of(""), "");
  EXPECT_EQ(thread_setting_of("objective=binary verbose=-1"), "");
  EXPECT_EQ(thread_setting_of("num_threads=4"), "num_threads=4 ");
  EXPECT_EQ(thread_setting_of("objective=binary num_threads=4"), "num_threads=4 ");
  EXPECT_EQ(thread_setting_of("nthread=2\tn_jobs=3\nnum_thread=1 nthreads=5"),
            "nthread=2 n_jobs=3 num_thread=1 nthreads=5 ");
  EXPECT_EQ(thread_setting_of("num_threads_extra=4 max_bin=num_threads"), "");
}

TEST(ThreadCountGate, SameSettingsTogetherOthersWait) {
  std::atomic<bool> other_inside{false};
  std::thread other;
  {
    const ThreadCountPass first("num_threads=2 ");
    const ThreadCountPass second("num_threads=2 ");  // would deadlock if same settings excluded each other
    other = std::thread([&] {
      const ThreadCountPass pass("num_threads=3 ");
      other_inside = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(other_inside.load()) << "a different setting waits for the calls inside";
  }
  other.join();
  EXPECT_TRUE(other_inside.load()) << "and enters once they have left";
}

TEST(ThreadCountGate, AWaitingSettingIsNotStarved) {
  std::atomic<int> order{0};
  std::atomic<int> other_at{-1};
  std::atomic<int> late_at{-1};
  auto first = std::make_unique<ThreadCountPass>("num_threads=1 ");
  std::thread other([&] {
    const ThreadCountPass pass("num_threads=3 ");
    other_at = order++;
  });
  std::this_thread::sleep_for(50ms);
  std::thread late([&] {
    const ThreadCountPass pass("num_threads=1 ");  // same setting as the one inside, but arrives after a waiter
    late_at = order++;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(late_at.load(), -1) << "a newcomer does not overtake a waiting setting";
  first.reset();
  other.join();
  late.join();
  EXPECT_EQ(other_at.load(), 0);
  EXPECT_EQ(late_at.load(), 1);
}

// A call that holds a pass on a thread of its own until it is let go, so that
// a call that waits makes the test fail, not hang.
class Caller {
 public:
  explicit Caller(std::string setting)
      : thread_([this, setting = std::move(setting)] {
          const ThreadCountPass pass(setting);
          setting_ = pass.setting();
          joined_ = pass.joined();
          inside_ = true;
          leave_.acquire();
        }) {}
  ~Caller() {
    leave();
  }
  // Whether it is inside within ten seconds.
  bool enters() {
    for (int i = 0; i < 1000 && !inside_; ++i) std::this_thread::sleep_for(10ms);
    return inside_;
  }
  // Whether it is still outside after 50 ms.
  bool stays_out() {
    std::this_thread::sleep_for(50ms);
    return !inside_;
  }
  void leave() {
    if (!thread_.joinable()) return;
    leave_.release();
    thread_.join();
  }
  const std::string& setting() const { return setting_; }
  bool joined() const { return joined_; }

 private:
  std::atomic<bool> inside_{false};
  std::binary_semaphore leave_{0};
  std::string setting_;
  bool joined_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

TEST(ThreadCountGate, CallWithoutACountJoinsTheSettingInsideAtOnceWhileNobodyWaits) {
  Caller training("num_threads=4 ");
  ASSERT_TRUE(training.enters());
  Caller prediction("");
  ASSERT_TRUE(prediction.enters()) << "a call without a count waited with nobody waiting";
  EXPECT_TRUE(prediction.joined());
  EXPECT_EQ(prediction.setting(), "num_threads=4 ");
  Caller other("num_threads=2 ");
  training.leave();
  EXPECT_TRUE(other.stays_out()) << "LightGBM's count must not change under the call that joined";
  prediction.leave();
  EXPECT_TRUE(other.enters());
}

// Once a call with a count waits, calls without one queue behind it, so that
// calls without a count that keep overlapping one another cannot hold it back:
// it waits only for the calls inside when it came. Inside first: a call with a
// count, or calls without one.
TEST(ThreadCountGate, CallWithoutACountQueuesBehindAWaitingCall) {
  for (const char* inside_setting : {"num_threads=4 ", ""}) {
    SCOPED_TRACE(std::string("inside: '") + inside_setting + "'");
    auto first = std::make_unique<Caller>(inside_setting);
    ASSERT_TRUE(first->enters());
    Caller waiting("num_threads=2 ");
    ASSERT_TRUE(waiting.stays_out());
    Caller late("");
    EXPECT_TRUE(late.stays_out()) << "a call without a count went ahead of a waiting call";
    Caller later("");  // overlaps the first one and the late one
    EXPECT_TRUE(later.stays_out());
    first.reset();
    EXPECT_TRUE(waiting.enters()) << "the waiting call waited for calls that came after it";
    ASSERT_TRUE(late.enters());
    ASSERT_TRUE(later.enters());
    for (const Caller* queued : {&late, &later}) {
      EXPECT_TRUE(queued->joined());
      EXPECT_EQ(queued->setting(), "num_threads=2 ") << "it runs under the setting of the group it queued with";
    }
  }
}

TEST(ThreadCountGate, CallWithoutACountAloneRunsUnderItsOwnEmptySetting) {
  std::atomic<bool> counted_inside{false};
  std::thread counted;
  {
    const ThreadCountPass alone("");
    EXPECT_FALSE(alone.joined());
    EXPECT_EQ(alone.setting(), "");
    const ThreadCountPass second("");
    EXPECT_EQ(second.setting(), "");
    counted = std::thread([&] {
      const ThreadCountPass pass("num_threads=2 ");  // LightGBM's count is unset under the calls inside
      counted_inside = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(counted_inside.load());
  }
  counted.join();
  EXPECT_TRUE(counted_inside.load());
}

TEST(ThreadCountGate, TextUnderAPassCarriesTheJoinedSetting) {
  const ThreadCountPass inside("nthread=2 n_jobs=3 ");
  const ThreadCountPass joined("");
  EXPECT_EQ(arbor::text_under("objective=binary", joined), "objective=binary nthread=2 n_jobs=3 ");
  EXPECT_EQ(arbor::text_under("", joined), "nthread=2 n_jobs=3 ");
  EXPECT_EQ(arbor::text_under("objective=binary nthread=2 n_jobs=3", inside),
            "objective=binary nthread=2 n_jobs=3") << "a call's own keys stay as they are";
  EXPECT_EQ(arbor::thread_count_setting_of(arbor::text_under("verbose=-1", joined)).count,
            arbor::thread_count_setting_of("nthread=2 n_jobs=3").count);
}

TEST(ThreadCountGate, WaitingSettingsEnterInTheOrderTheyCame) {
  std::mutex order_lock;
  std::vector<std::string> order;
  auto first = std::make_unique<ThreadCountPass>("num_threads=1 ");
  std::vector<std::thread> waiting;
  // A second setting, a third, then the second again: the late one does not
  // join the second setting's group ahead of the third.
  for (const char* setting : {"num_threads=2 ", "num_threads=3 ", "num_threads=2 "}) {
    waiting.emplace_back([&, setting] {
      const ThreadCountPass pass(setting);
      std::lock_guard<std::mutex> lock(order_lock);
      order.push_back(setting);
      std::this_thread::sleep_for(20ms);  // inside, while the next group would overtake
    });
    std::this_thread::sleep_for(50ms);
  }
  first.reset();
  for (auto& thread : waiting) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"num_threads=2 ", "num_threads=3 ", "num_threads=2 "}));
}

}  // namespace
