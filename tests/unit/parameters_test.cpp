// Parameter texts, the iteration limit and the model folder preparation.
#include <gtest/gtest.h>

#include <fstream>

#include "arbor.h"
#include "call/result.h"
#include "predict/predict.h"
#include "test_support.h"
#include "train/train.h"

namespace {

TEST(TrainParameters, HostTextThenThreadCount) {
  struct Case {
    const char* parameters;
    std::int32_t threads;
    const char* text;
  };
  for (const Case& c : {Case{nullptr, 0, ""}, Case{"", -2, ""}, Case{nullptr, 4, "num_threads=4"},
                        Case{"", 4, "num_threads=4"}, Case{"objective=binary", 0, "objective=binary "},
                        Case{"objective=binary", 4, "objective=binary num_threads=4"},
                        Case{"num_threads=2", 8, "num_threads=2 num_threads=8"}}) {
    lgbm_train_config config{};
    config.parameters = c.parameters;
    config.num_threads = c.threads;
    EXPECT_EQ(arbor::train::compose_train_parameters(config), c.text);
  }
}

TEST(PredictParameters, OnlyTheThreadCount) {
  lgbm_predict_config config{};
  EXPECT_EQ(arbor::predict::compose_predict_parameters(config), "");
  config.num_threads = -1;
  EXPECT_EQ(arbor::predict::compose_predict_parameters(config), "");
  config.num_threads = 4;
  EXPECT_EQ(arbor::predict::compose_predict_parameters(config), "num_threads=4");
}

TEST(EffectiveIteration, AllBelowOneElseCappedByTheModel) {
  struct Case {
    std::int32_t requested;
    std::int32_t model;
    std::int32_t effective;
  };
  for (const Case& c : {Case{0, 200, -1}, Case{-5, 200, -1}, Case{50, 200, 50}, Case{500, 200, 200},
                        Case{200, 200, 200}, Case{1, 200, 1}}) {
    EXPECT_EQ(arbor::predict::effective_iteration(c.requested, c.model), c.effective) << c.requested;
  }
}

TEST(ModelDirectory, CreatesMissingFoldersOnly) {
  arbor_test::ScratchTempDir temp;
  std::string message;
  EXPECT_TRUE(arbor::train::prepare_model_directory(nullptr, message));
  EXPECT_TRUE(arbor::train::prepare_model_directory("", message));
  EXPECT_TRUE(arbor::train::prepare_model_directory("bare_name.txt", message));

  const auto nested = temp.path() / "a" / "b" / "c" / "model.txt";
  EXPECT_TRUE(arbor::train::prepare_model_directory(nested.string().c_str(), message));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "a" / "b" / "c"));
  EXPECT_FALSE(std::filesystem::exists(nested)) << "only the folders are made";
  EXPECT_TRUE(arbor::train::prepare_model_directory(nested.string().c_str(), message)) << "existing folders are fine";
  EXPECT_EQ(message, "");
}

TEST(ModelDirectory, AFileInTheWayIsReported) {
  arbor_test::ScratchTempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  const auto path = temp.path() / "file" / "sub" / "model.txt";
  std::string message;
  EXPECT_FALSE(arbor::train::prepare_model_directory(path.string().c_str(), message));
  // The old text's start, then the folder and the system's reason.
  const std::string start = "Failed to create the folder for the model file: " + (temp.path() / "file" / "sub").string() + ": ";
  ASSERT_GT(message.size(), start.size() + 1) << message;
  EXPECT_EQ(message.substr(0, start.size()), start);
  EXPECT_EQ(message.back(), '.');
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(ModelPath, NamesTheLogByNameBeforeTheLogExists) {
  arbor_test::ScratchTempDir temp;
  std::filesystem::create_directory(temp.path() / "sub");
  const std::string path = (temp.path() / "sub" / ".." / "arbor.log").string();
  ASSERT_FALSE(std::filesystem::exists(temp.log_path()));
  EXPECT_EQ(arbor::train::check_model_path(path.c_str()), "The model path names the trace log: " + path + ".");
  EXPECT_EQ(arbor::train::check_model_path((temp.path() / "sub" / "arbor.log").string().c_str()), std::nullopt);
  EXPECT_EQ(arbor::train::check_model_path(nullptr), std::nullopt);
  EXPECT_EQ(arbor::train::check_model_path(""), std::nullopt);
}

}  // namespace
