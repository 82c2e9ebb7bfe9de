// The gate between calls that set different LightGBM thread counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
