// The thread count of a call reaches LightGBM as the calling thread's OpenMP
// setting, for every LightGBM call of that call, and never as a key of the
// parameter text; the thread's own setting is back when the call returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fault_helpers.h"

extern "C" {
// Both OpenMP functions are declared by hand with C linkage, so the signatures must match the
// runtime's. The getter reads the calling thread's setting, which is the one the setter writes.
int omp_get_max_threads(void);
void omp_set_num_threads(int count);
}

namespace arbor_fault {
namespace {

using arbor_test::Data;

// Differs from every positive count in the cases below, so a call that sees 3 ran under the host's
// setting and not under a requested count.
constexpr int host_setting = 3;  // the host thread's own setting before each call

struct ThreadCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold no
  // spaces or punctuation.
  const char* name;
  const char* parameters;
  std::int32_t num_threads;
  int seen;                  // the setting every LightGBM call sees
  // Compared character for character, blanks included. A removed key leaves its separators behind:
  // "objective=binary nthread=4 verbose=-1" arrives with two blanks after "binary" and one at the
  // end.
  const char* lightgbm_text;  // what dataset and booster receive
};

// GoogleTest finds this by argument-dependent lookup, so a failure prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

class TrainThreadCount : public ::testing::TestWithParam<ThreadCase> {
 protected:
  // The OpenMP setting outlives a test, so it is set again for every case and does not depend on
  // the order of the tests.
  void SetUp() override {
    fault_reset();
    omp_set_num_threads(host_setting);
  }
  arbor_test::ScratchTempDir temp_;
};

TEST_P(TrainThreadCount, EveryLightGBMCallRunsWithTheCallsCount) {
  const ThreadCase& c = GetParam();
  const Data data = arbor_test::make_binary(40, 3);
  lgbm_train_config config = arbor_test::train_config_for(data, c.parameters, 2);
  config.num_threads = c.num_threads;
  lgbm_train_result result{};
  Message message;
  ASSERT_EQ(lgbm_train(&config, &result, message.slot()), 0) << message.str();
  lgbm_free(result.predictions);
  EXPECT_EQ(omp_get_max_threads(), host_setting) << "the host thread's own setting is back";

  std::size_t lightgbm_calls = 0;
  for (const fault_call& call : recorded_calls()) {
    // Registering the log callback is exempt from the check on the count and is left out of the
    // tally.
    if (std::string(call.name) == "LGBM_RegisterLogCallback") continue;
    ++lightgbm_calls;
    EXPECT_EQ(call.openmp_threads, c.seen) << call.name;
    const std::string name = call.name;
    if (name == "LGBM_GetSampleCount" || name == "LGBM_SampleIndices" || name == "LGBM_DatasetCreateFromSampledColumn" ||
        name == "LGBM_BoosterCreate") {
      EXPECT_STREQ(call.text, c.lightgbm_text) << name;
    }
    // The in-sample prediction gets the training's thread keys only, none here.
    if (name == "LGBM_BoosterPredictForMat") {
      EXPECT_STREQ(call.text, "") << name;
    }
  }
  // Without this, an empty record would pass, since the loop would have nothing to check.
  EXPECT_GT(lightgbm_calls, 5u);
}

// The cases fix the precedence. The record's count acts as a num_threads entry after the text: a
// num_threads=2 in the text beats a record's 6, but nthread=2 loses to it. Between aliases the
// shorter wins, so n_jobs=2 beats nthreads=5. An empty num_threads= still claims the key, so the
// record's 7 is ignored and the host's 3 stays. Zero and negative counts also leave 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrainThreadCount,
    ::testing::Values(
        ThreadCase{"NoCountLeavesTheThreadsOwn", "objective=binary verbose=-1", 0, host_setting,
                   "objective=binary verbose=-1 "},
        ThreadCase{"RecordCount", "objective=binary verbose=-1", 5, 5, "objective=binary verbose=-1 "},
        ThreadCase{"NegativeRecordCount", "objective=binary verbose=-1", -4, host_setting,
                   "objective=binary verbose=-1 "},
        ThreadCase{"AliasInTheText", "objective=binary nthread=4 verbose=-1", 0, 4, "objective=binary  verbose=-1 "},
        ThreadCase{"FirstOfOneKeyWins", "num_threads=2 objective=binary verbose=-1", 6, 2,
                   " objective=binary verbose=-1 "},
        ThreadCase{"TheNameWinsOverAnAlias", "nthread=2 objective=binary verbose=-1", 6, 6,
                   " objective=binary verbose=-1 "},
        ThreadCase{"TheShorterAliasWins", "nthreads=5 n_jobs=2 objective=binary verbose=-1", 0, 2,
                   "  objective=binary verbose=-1 "},
        ThreadCase{"QuotedAndDoubledEquals", "'num_threads'==\"4\" objective=binary verbose=-1", 0, 4,
                   " objective=binary verbose=-1 "},
        ThreadCase{"NegativeInTheText", "num_threads=-3 objective=binary verbose=-1", 0, host_setting,
                   " objective=binary verbose=-1 "},
        ThreadCase{"EmptyValueSetsNothing", "num_threads= objective=binary verbose=-1", 7, host_setting,
                   " objective=binary verbose=-1 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrainThreadCountText, AValueThatIsNoIntegerIsLightGBMsToRefuse) {
  fault_reset();
  omp_set_num_threads(host_setting);
  arbor_test::ScratchTempDir temp;
  const Data data = arbor_test::make_binary(40, 3);
  const lgbm_train_config config = arbor_test::train_config_for(data, "objective=binary num_threads=four", 2);
  // Filled beforehand so that the check after the call can tell whether the failed call wrote to
  // the result.
  lgbm_train_result result = marked<lgbm_train_result>();
  Message message;
  EXPECT_EQ(lgbm_train(&config, &result, message.slot()), -1);
  EXPECT_EQ(message.str(), "Parameter num_threads should be of type int, got \"four\"");
  EXPECT_TRUE(unchanged(result));
  const std::vector<fault_call> calls = recorded_calls();
  const fault_call& dataset = only_call(calls, "LGBM_GetSampleCount");
  // Unlike an integer value, "four" stays in the text, so LightGBM itself reports the error. No
  // count is taken from it, and the call still sees 3.
  EXPECT_STREQ(dataset.text, "objective=binary num_threads=four ");
  EXPECT_EQ(dataset.openmp_threads, host_setting);
  EXPECT_EQ(omp_get_max_threads(), host_setting);
}

TEST(PredictThreadCount, EveryLightGBMCallRunsWithTheCallsCount) {
  arbor_test::ScratchTempDir temp;
  const Data data = arbor_test::make_binary(40, 3);
  const std::string model = (temp.path() / "model.txt").string();
  // Trains before the first reset in the loop, so its LightGBM calls are not among those checked.
  arbor_test::direct_train_and_save(data, "objective=binary verbose=-1", 2, model);
  omp_set_num_threads(host_setting);
  for (const auto& [num_threads, seen] : std::vector<std::pair<int, int>>{{0, host_setting}, {5, 5}, {-1, host_setting}}) {
    fault_reset();
    std::filesystem::remove(temp.log_path());
    lgbm_predict_config config = arbor_test::predict_config_for(data, model);
    config.num_threads = num_threads;
    lgbm_predict_result result{};
    Message message;
    ASSERT_EQ(lgbm_predict(&config, &result, message.slot()), 0) << message.str();
    lgbm_free(result.predictions);
    EXPECT_EQ(omp_get_max_threads(), host_setting);
    const std::vector<fault_call> calls = recorded_calls();
    ASSERT_FALSE(calls.empty());
    for (const fault_call& call : calls) {
      if (std::string(call.name) == "LGBM_RegisterLogCallback") continue;
      EXPECT_EQ(call.openmp_threads, seen) << call.name << " with num_threads " << num_threads;
    }
    // The count shows up in the trace but not in the text LightGBM receives, which is empty even
    // for 5.
    EXPECT_STREQ(only_call(calls, "LGBM_BoosterPredictForMat").text, "");
    const std::vector<std::string> lines = trace_of(temp.log_path(), "predict");
    const std::string shown = num_threads > 0 ? "num_threads=" + std::to_string(num_threads) : "<none>";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "predict: per_call_params=" + shown), lines.end())
        << "the trace shows the call's own parameter text";
  }
}

// The setting the library changes is the one LightGBM reads: one OpenMP
// runtime in the process, not a copy of the library's own.
TEST(OpenMpRuntime, OneCopyInTheProcess) {
  arbor_test::ScratchTempDir temp;
  const Data data = arbor_test::make_binary(40, 3);
  const lgbm_train_config config = arbor_test::train_config_for(data, "objective=binary verbose=-1", 2);
  lgbm_train_result result{};
  // Runs a whole training first, so that the OpenMP runtime it uses is already mapped when the
  // list is read.
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
  lgbm_free(result.predictions);
  // A library is mapped in several segments with a line for each; the set folds them into one
  // entry per path.
  std::set<std::string> runtimes;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The path is the last field of a line. Lines without a file yield a name that matches none of
    // the prefixes.
    const std::string file = std::filesystem::path(line.substr(line.find_last_of(' ') + 1)).filename().string();
    if (file.starts_with("libgomp") || file.starts_with("libomp") || file.starts_with("libiomp")) {
      // Keeps the full path, so two copies with the same file name in different directories count
      // as two.
      runtimes.insert(line.substr(line.find('/')));
    }
  }
  // Finding no runtime fails as well as finding two.
  EXPECT_EQ(runtimes.size(), 1u) << (runtimes.empty() ? "none" : *runtimes.begin());
}

}  // namespace
}  // namespace arbor_fault
