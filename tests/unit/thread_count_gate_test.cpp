// The gate between calls that set different LightGBM thread counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  auto first = std::make_unique<ThreadCountPass>("");
  std::thread other([&] {
    const ThreadCountPass pass("num_threads=3 ");
    other_at = order++;
  });
  std::this_thread::sleep_for(50ms);
  std::thread late([&] {
    const ThreadCountPass pass("");  // same setting as the one inside, but arrives after a waiter
    late_at = order++;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(late_at.load(), -1) << "a newcomer does not overtake a waiting setting";
  first.reset();
  other.join();
  late.join();
  EXPECT_GE(other_at.load(), 0);
  EXPECT_GE(late_at.load(), 0);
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
