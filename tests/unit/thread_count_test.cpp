// Reading a call's thread count as LightGBM reads it, and the bound on it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lightgbm/thread_count.h"

namespace {

using namespace arbor;

struct Reading {
  const char* text;
  std::int32_t count;
  bool malformed;
  const char* without_keys;
};

TEST(ThreadCountSetting, ReadAsLightGBMReadsIt) {
  const Reading cases[] = {
      {"", 0, false, ""},
      {"objective=binary verbose=-1", 0, false, "objective=binary verbose=-1"},
      {"num_threads=4", 4, false, ""},
      {"objective=binary num_threads=4 verbose=-1", 4, false, "objective=binary  verbose=-1"},
      {"num_threads=2 num_threads=6", 2, false, " "},                 // the first value of one key
      {"nthread=2 num_threads=6", 6, false, " "},                     // the name over any alias
      {"num_thread=3 nthreads=5 nthread=7 n_jobs=9", 9, false, "   "},  // the shortest alias
      {"nthreads=5 nthread=7", 7, false, " "},
      {"num_threads= nthread=4", 0, false, " "},                      // an empty value sets nothing
      {"num_threads", 0, false, ""},
      {"num_threads=-3", 0, false, ""},
      {"num_threads=+3", 3, false, ""},
      {"num_threads=0", 0, false, ""},
      {"'num_threads'=\"5\"\tverbose=-1", 5, false, "\tverbose=-1"},  // quotes and blanks around
      {"=num_threads==5=", 5, false, ""},                             // empty pieces between '=' dropped
      {"\fnum_threads=5\v", 5, false, ""},
      {"num_threads=four", 0, true, "num_threads=four"},
      {"num_threads=4.5", 0, true, "num_threads=4.5"},
      {"num_threads=1=2", 0, false, "num_threads=1=2"},               // three pieces: LightGBM skips it
      {"num_threads_extra=4 max_bin=num_threads", 0, false, "num_threads_extra=4 max_bin=num_threads"},
  };
  for (const Reading& c : cases) {
    const ThreadCountSetting setting = thread_count_setting_of(c.text);
    EXPECT_EQ(setting.count, c.count) << c.text;
    EXPECT_EQ(setting.malformed, c.malformed) << c.text;
    if (!c.malformed) {
      EXPECT_EQ(without_thread_keys(c.text), c.without_keys) << c.text;
    }
  }
}

TEST(ThreadCountBound, NamesTheCountAndTheBound) {
  const std::int32_t bound = largest_thread_count();
  EXPECT_GE(bound, 1024);
  EXPECT_GE(bound, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
  const std::string limit = " the limit of " + std::to_string(bound) + " threads.";
  const std::string above = std::to_string(bound + 1);

  EXPECT_EQ(thread_count_refusal(bound, ""), "");
  EXPECT_EQ(thread_count_refusal(bound + 1, ""), "The thread count num_threads=" + above + " is above" + limit);
  EXPECT_EQ(thread_count_refusal(100000, "nthread=2"), "The thread count num_threads=100000 is above" + limit);
  EXPECT_EQ(thread_count_refusal(0, "objective=binary num_threads=" + std::to_string(bound) + " nthread=-99"), "");
  EXPECT_EQ(thread_count_refusal(0, "num_threads=abc n_jobs=-5 nthreads="), "") << "LightGBM's own to refuse";
  for (const char* key : {"num_threads", "num_thread", "nthread", "nthreads", "n_jobs"}) {
    const std::string entry = std::string(key) + "=" + above;
    EXPECT_EQ(thread_count_refusal(0, "objective=binary " + entry),
              "The thread count " + entry + " in the parameters is above" + limit);
  }
  EXPECT_EQ(thread_count_refusal(0, "num_threads=2 num_threads=50000"),
            "The thread count num_threads=50000 in the parameters is above" + limit)
      << "also a repeat that LightGBM would ignore";
  EXPECT_EQ(thread_count_refusal(0, "'nthread'=\"20000\""),
            "The thread count 'nthread'=\"20000\" in the parameters is above" + limit);
  // LightGBM's reading wraps these around into counts of any size.
  EXPECT_EQ(thread_count_refusal(0, "num_threads=99999999999"),
            "The thread count num_threads=99999999999 in the parameters does not fit in 32 bits; the limit is " +
                std::to_string(bound) + " threads.");
  EXPECT_NE(thread_count_refusal(0, "num_threads=-2147483653"), "");
}

}  // namespace
