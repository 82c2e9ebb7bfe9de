// Calls that ask for more threads than the process can start: the OpenMP
// runtime would end the process inside the call; instead the call runs with
// the threads that could be started and says so in the trace. Each call runs
// in a child whose address space leaves room for a few thread stacks only.
#include <gtest/gtest.h>

#include <cmath>

#include "arbor.h"
#include "limited_child.h"
#include "records.h"
#include "test_support.h"

namespace {

using namespace arbor_test;
using namespace arbor_limits;
namespace fs = std::filesystem;

constexpr std::int32_t asked_threads = 16;
// Room for the call itself and a few 8 MB stacks, not for 15 of them.
constexpr std::int64_t margin = 64 * megabyte;

ChildResult collected(int status, char* error, const double* predictions, std::int64_t length) {
  ChildResult out;
  out.returned = true;
  out.status = status;
  if (status == 0) {
    out.predictions.assign(predictions, predictions + length);
    lgbm_free(const_cast<double*>(predictions));
  } else {
    out.message = one_line(take_message(error));
  }
  return out;
}

struct ThreadCase {
  std::string name;
  bool predict = false;
};

void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

class ThreadLimit : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadLimit, RunsWithTheThreadsThatCanStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime maps its shadow and allocator beside the process; its margins are not a host's";
#endif
  ScratchTempDir temp;
  const Data data = make_binary(3000, 6, 21);
  const std::string model = (temp.path() / "model.txt").string();
  // Column-wise histograms sum in the same order at any thread count.
  const std::string parameters = "objective=binary force_col_wise=true verbose=-1";
  auto call = [&] {
    if (GetParam().predict) {
      lgbm_predict_config config = predict_config_for(data, model);
      config.num_threads = asked_threads;
      lgbm_predict_result result{};
      char* error = nullptr;
      const int status = lgbm_predict(&config, &result, &error);
      return collected(status, error, result.predictions, result.prediction_length);
    }
    lgbm_train_config config = train_config_for(data, parameters.c_str(), 5);
    config.num_threads = asked_threads;
    lgbm_train_result result{};
    char* error = nullptr;
    const int status = lgbm_train(&config, &result, &error);
    return collected(status, error, result.predictions, result.prediction_length);
  };
  const ChildResult saved = run_limited(-1, [&] {
    lgbm_train_config config = train_config_for(data, parameters.c_str(), 5);
    config.model_path = model.c_str();
    lgbm_train_result result{};
    char* error = nullptr;
    const int status = lgbm_train(&config, &result, &error);
    return collected(status, error, result.predictions, result.prediction_length);
  });
  ASSERT_TRUE(saved.returned && saved.status == 0) << saved.message;
  const ChildResult free_run = run_limited(-1, call);
  ASSERT_TRUE(free_run.returned && free_run.status == 0) << free_run.message;
  fs::remove(temp.log_path());

  const ChildResult limited = run_limited(margin, call);
  ASSERT_TRUE(limited.returned) << limited.message;
  ASSERT_EQ(limited.status, 0) << limited.message;
  ASSERT_EQ(limited.predictions.size(), free_run.predictions.size());
  for (std::size_t i = 0; i < limited.predictions.size(); ++i) {
    ASSERT_NEAR(limited.predictions[i], free_run.predictions[i], 1e-12) << "row " << i;
  }
  int said = 0;
  for (const LogLine& line : read_log(temp.log_path())) {
    const std::string tail = " of " + std::to_string(asked_threads) + ", no more could be started";
    if (line.message.rfind("threads=", 0) != 0 || line.message.find(tail) == std::string::npos) continue;
    const int started = std::stoi(line.message.substr(8));
    EXPECT_GE(started, 1);
    EXPECT_LT(started, asked_threads);
    ++said;
  }
  EXPECT_EQ(said, 1) << "one trace line says how many threads the call runs with";
}

INSTANTIATE_TEST_SUITE_P(Calls, ThreadLimit, ::testing::Values(ThreadCase{"train", false}, ThreadCase{"predict", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
