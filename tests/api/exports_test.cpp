// The identity exports, lgbm_free and the first check of both working exports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api_helpers.h"

namespace {

using namespace arbor_test;

TEST(Identity, StampAndBuildInformation) {
  EXPECT_EQ(arbor_abi_stamp(), 539298086u);
  EXPECT_EQ(arbor_abi_stamp(), ARBOR_ABI_STAMP);
  const char* info = arbor_build_info();
  EXPECT_STREQ(info, "arbor=dtype=float64; build=2025-09-26; commit=a3c8d70");
  EXPECT_EQ(arbor_build_info(), info);
}

TEST(Free, AcceptsNullAndLibraryMemory) {
  lgbm_free(nullptr);
  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = nullptr;
  ASSERT_EQ(lgbm_train(nullptr, &result, &message), -1);
  lgbm_free(message);
}

TEST(NullRecords, FailBeforeAnythingElse) {
  ScratchTempDir temp;
  const Data data = make_binary(50, 3);
  const lgbm_train_config train = train_config_for(data);
  const lgbm_predict_config predict = predict_config_for(data, "model.txt");
  const char* train_text = "Invalid training configuration supplied to arbor.";
  const char* predict_text = "Invalid prediction configuration supplied to arbor.";

  lgbm_train_result train_result = marked<lgbm_train_result>();
  lgbm_predict_result predict_result = marked<lgbm_predict_result>();
  char* message = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(lgbm_train(nullptr, &train_result, &message), -1);
  EXPECT_EQ(take_message(message), train_text);
  EXPECT_EQ(lgbm_train(&train, nullptr, &message), -1);
  EXPECT_EQ(take_message(message), train_text);
  EXPECT_EQ(lgbm_predict(nullptr, &predict_result, &message), -1);
  EXPECT_EQ(take_message(message), predict_text);
  EXPECT_EQ(lgbm_predict(&predict, nullptr, &message), -1);
  EXPECT_EQ(take_message(message), predict_text);
  EXPECT_EQ(lgbm_train(nullptr, nullptr, nullptr), -1) << "a null slot: the status alone";
  EXPECT_EQ(lgbm_predict(nullptr, nullptr, nullptr), -1);

  EXPECT_TRUE(unchanged(train_result));
  EXPECT_TRUE(unchanged(predict_result));
  EXPECT_FALSE(std::filesystem::exists(temp.log_path())) << "no trace line, no start-up step";
}

}  // namespace
