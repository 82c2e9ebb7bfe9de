// The trace log as a host sees it: LightGBM's own output forwarded on every
// host thread, and calls unaffected by a log that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "api_helpers.h"

namespace {

using namespace arbor_test;

// Captures what the process writes to its standard output.
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::filesystem::path& file) : path_(file) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    return read_file(path_);
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

void train_verbosely(const Data& data, int* status) {
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=1 num_threads=1", 2);
  lgbm_train_result result{};
  *status = lgbm_train(&config, &result, nullptr);
  if (*status == 0) lgbm_free(result.predictions);
}

TEST(LightGBMOutput, ReachesTheLogFromEveryHostThreadAndNeverStdout) {
  ScratchTempDir temp;
  const Data data = make_binary(200, 4);
  StdoutCapture capture(temp.path() / "stdout.txt");
  int first = -1;
  int second = -1;
  train_verbosely(data, &first);
  std::thread other(train_verbosely, std::cref(data), &second);
  other.join();
  const std::string printed = capture.finish();
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 0);
  EXPECT_EQ(printed.find("[LightGBM]"), std::string::npos) << printed;

  const std::vector<LogLine> lines = read_log(temp.log_path());
  // Each LightGBM message arrives as three calls: the level, the text, a line
  // feed; the text may hold line breaks of its own, carried into the file.
  std::size_t heads = 0;
  for (std::size_t k = 0; k + 2 < lines.size(); ++k) {
    if (lines[k].tag != "lgbm" || lines[k].message != "[LightGBM] [Info] ") continue;
    ++heads;
    EXPECT_EQ(lines[k + 1].tag, "lgbm");
    EXPECT_FALSE(lines[k + 1].message.empty()) << "the text itself";
    std::size_t end = k + 2;
    while (end < lines.size() && lines[end].timestamp.empty()) ++end;  // continuation lines
    ASSERT_LT(end + 1, lines.size());
    EXPECT_EQ(lines[end].tag, "lgbm");
    EXPECT_EQ(lines[end].message, "") << "the line feed LightGBM sends on its own";
    EXPECT_EQ(lines[end + 1].timestamp, "") << "an empty line follows that entry";
    EXPECT_EQ(lines[end + 1].message, "");
  }
  std::size_t requests = 0;
  std::size_t heads_after_second_request = 0;
  for (const LogLine& line : lines) {
    if (line.tag == "train" && line.message.starts_with("row_count=")) ++requests;
    if (requests == 2 && line.message == "[LightGBM] [Info] ") ++heads_after_second_request;
  }
  EXPECT_GT(heads, 0u);
  EXPECT_GT(heads_after_second_request, 0u) << "the second host thread is forwarded too";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.tag == "native"; }), 2)
      << "the module lines are written once per process";
}

TEST(UnwritableLog, CallsWorkAsWithAWorkingLog) {
  ScratchTempDir temp;
  const auto missing = temp.path() / "no" / "such" / "dir";
  set_temp_variable(&missing);
  const Data data = make_binary(100, 3);
  const std::string path = (temp.path() / "model.txt").string();
  lgbm_train_config train = train_config_for(data);
  train.model_path = path.c_str();
  lgbm_train_result trained{};
  ASSERT_EQ(lgbm_train(&train, &trained, nullptr), 0);
  lgbm_predict_result predicted{};
  const lgbm_predict_config predict = predict_config_for(data, path);
  ASSERT_EQ(lgbm_predict(&predict, &predicted, nullptr), 0);
  EXPECT_TRUE(std::equal(trained.predictions, trained.predictions + trained.prediction_length, predicted.predictions));
  lgbm_free(trained.predictions);
  lgbm_free(predicted.predictions);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
