// The shared checks and the failure-message convention.
#include <gtest/gtest.h>

#include <LightGBM/c_api.h>

#include <cstdlib>
#include <string>

#include "call/result.h"

namespace {

TEST(FitsInt32, AcceptsTheSigned32BitRangeOnly) {
  struct Case {
    std::int64_t value;
    bool fits;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2147483647, true}, Case{-1, false},
                        Case{2147483648LL, false}, Case{INT64_MIN, false}, Case{INT64_MAX, false}}) {
    std::int32_t out = 77;
    EXPECT_EQ(arbor::fits_int32(c.value, out), c.fits) << c.value;
    EXPECT_EQ(out, c.fits ? static_cast<std::int32_t>(c.value) : 77) << "rejection leaves the place as it was";
  }
}

TEST(IsNonEmpty, NullAndEmptyAreAbsent) {
  EXPECT_FALSE(arbor::is_non_empty(nullptr));
  EXPECT_FALSE(arbor::is_non_empty(""));
  EXPECT_TRUE(arbor::is_non_empty("x"));
}

TEST(FailWithMessage, StoresAHeapCopyOrNothing) {
  EXPECT_EQ(arbor::fail_with_message(nullptr, "ignored"), -1);

  const char text[] = "a message";
  char* slot = nullptr;
  EXPECT_EQ(arbor::fail_with_message(&slot, text), -1);
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot, text);
  EXPECT_STREQ(slot, "a message");
  std::free(slot);

  EXPECT_EQ(arbor::fail_with_message(&slot, nullptr), -1);
  EXPECT_STREQ(slot, "Unknown LightGBM error.");
  std::free(slot);
}

TEST(FailWithLightGBMError, PrefersLightGBMsOwnText) {
  BoosterHandle booster = nullptr;
  int iterations = 0;
  ASSERT_NE(LGBM_BoosterCreateFromModelfile("/nonexistent/model.txt", &iterations, &booster), 0);
  const std::string expected = LGBM_GetLastError();
  ASSERT_FALSE(expected.empty());

  char* slot = nullptr;
  EXPECT_EQ(arbor::fail_with_lightgbm_error(&slot, "fallback"), -1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(expected, slot);
  std::free(slot);
}

TEST(Outcome, ReportsThroughTheMatchingOperation) {
  char* slot = reinterpret_cast<char*>(1);
  EXPECT_EQ(arbor::Outcome::success().report(&slot), 0);
  EXPECT_EQ(slot, reinterpret_cast<char*>(1)) << "success leaves the slot to the pipeline";

  EXPECT_EQ(arbor::Outcome::failure(std::string("composed ") + "text").report(&slot), -1);
  EXPECT_STREQ(slot, "composed text");
  std::free(slot);
}

}  // namespace
