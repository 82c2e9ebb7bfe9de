// The once-per-process step: one body run, waiting callers, and a body
// abandoned by an exception leaving the flag not done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

namespace {

std::atomic<int> runs{0};
std::atomic<bool> fail_next{false};

void counted_body() {
  ++runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others arrive while it runs
  if (fail_next.exchange(false)) throw std::runtime_error("abandoned");
}

TEST(RunOnce, OneRunForManyThreads) {
  static constinit arbor::platform::OnceFlag flag;
  runs = 0;
  std::vector<std::thread> threads;
  std::atomic<int> returned{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      arbor::platform::run_once(flag, &counted_body);
      EXPECT_EQ(runs.load(), 1) << "nobody returns before the body has finished";
      ++returned;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(returned.load(), 8);
  arbor::platform::run_once(flag, &counted_body);
  EXPECT_EQ(runs.load(), 1);
}

TEST(RunOnce, AbandonedBodyRunsAgainNextTime) {
  static constinit arbor::platform::OnceFlag flag;
  runs = 0;
  fail_next = true;
  EXPECT_THROW(arbor::platform::run_once(flag, &counted_body), std::runtime_error);
  EXPECT_EQ(runs.load(), 1);
  arbor::platform::run_once(flag, &counted_body);
  EXPECT_EQ(runs.load(), 2) << "the flag was left not done";
  arbor::platform::run_once(flag, &counted_body);
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
