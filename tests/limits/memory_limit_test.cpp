// Training and prediction under an address-space limit: each call runs in a
// child process whose limit (RLIMIT_AS) is its current size plus a margin.
// The margin at which a call first succeeds is found by bisection, then
// margins around it are tried: every one must end in 0 with the right
// predictions and model file, or in -1 with a message, the old model file
// whole and no private copy left, never in an exit, an abort, a crash or a
// hang inside the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "arbor.h"
#include "limited_child.h"
#include "records.h"
#include "test_support.h"

namespace {

using namespace arbor_test;
using namespace arbor_limits;
namespace fs = std::filesystem;

// What a call gave: its predictions (released here), or its message and
// whether it wrote the record it failed on.
template <class Result>
ChildResult outcome_of(std::int32_t status, Result& result, char* error) {
  ChildResult out;
  out.returned = true;
  out.status = status;
  if (status == 0) {
    out.predictions.assign(result.predictions, result.predictions + result.prediction_length);
    lgbm_free(result.predictions);
  } else {
    out.message = one_line(take_message(error));
    if (!unchanged(result)) out.message += " (and the result record was written)";
  }
  return out;
}

ChildResult train_call(const Data& data, const std::string& parameters, const std::string& model_path) {
  lgbm_train_config config = train_config_for(data, parameters.c_str(), 5);
  config.model_path = model_path.empty() ? nullptr : model_path.c_str();
  lgbm_train_result result = marked<lgbm_train_result>();
  char* error = nullptr;
  const std::int32_t status = lgbm_train(&config, &result, &error);
  return outcome_of(status, result, error);
}

ChildResult predict_call(const Data& data, const std::string& model_path, std::int32_t threads) {
  lgbm_predict_config config = predict_config_for(data, model_path);
  config.num_threads = threads;
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* error = nullptr;
  const std::int32_t status = lgbm_predict(&config, &result, &error);
  return outcome_of(status, result, error);
}

// Files of the library's own left in a folder: anything but the trace log
// and the files the test put there.
std::vector<std::string> leftovers_in(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "arbor.log" || std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
    found.push_back(name);
  }
  return found;
}

// A model text without the parameter line that names the private copy of
// the forced-split file, which differs between calls.
std::string without_private_paths(const std::string& text) {
  const std::size_t at = text.find("[forcedsplits_filename: ");
  return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at));
}

struct SweepCase {
  std::string name;
  std::int32_t threads = 1;
  bool saved = false;
  bool forced = false;
  bool predict = false;
  std::string model_parameters = "objective=binary num_leaves=31";
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class MemoryLimit : public ::testing::TestWithParam<SweepCase> {};

TEST_P(MemoryLimit, EveryMarginEndsInZeroOrAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime maps its shadow and allocator beside the process; its margins are not a host's";
#endif
  const SweepCase& c = GetParam();
  ScratchTempDir temp;
  const Data data = make_binary(20000, 20, 11);
  const Data rows = make_binary(c.predict ? 40000 : 10, 20, 12);
  const fs::path model = temp.path() / "model.txt";
  const fs::path old_model = temp.path() / "old.txt";
  const fs::path forced_file = temp.path() / "forced.json";
  std::ofstream(forced_file) << R"({"feature": 3, "threshold": 0.5, "left": {"feature": 5, "threshold": 0.25}})";
  std::string parameters = c.model_parameters + " verbose=-1 num_threads=" + std::to_string(c.threads);
  if (c.forced) parameters += " forcedsplits_filename=" + forced_file.string();

  // The model file as a successful call leaves it, and what it predicts.
  const ChildResult reference = run_limited(-1, [&] { return train_call(data, parameters, old_model.string()); });
  ASSERT_TRUE(reference.returned && reference.status == 0) << reference.message;
  const std::string old_text = read_file(old_model);
  ChildResult expected = reference;
  if (c.predict) {
    expected = run_limited(-1, [&] { return predict_call(rows, old_model.string(), c.threads); });
    ASSERT_TRUE(expected.returned && expected.status == 0) << expected.message;
  }

  auto call = [&](std::int64_t margin) {
    if (c.predict) return run_limited(margin, [&] { return predict_call(rows, old_model.string(), c.threads); });
    if (c.saved) fs::copy_file(old_model, model, fs::copy_options::overwrite_existing);
    return run_limited(margin, [&] { return train_call(data, parameters, c.saved ? model.string() : std::string()); });
  };
  std::vector<std::string> faults;
  auto judge = [&](std::int64_t margin, const ChildResult& got) {
    const std::string at = "+" + std::to_string(margin / megabyte) + " MB: ";
    if (!got.returned) {
      faults.push_back(at + got.message);
    } else if (got.status == 0) {
      if (got.predictions.size() != expected.predictions.size()) {
        faults.push_back(at + "0 with " + std::to_string(got.predictions.size()) + " predictions");
      } else {
        for (std::size_t i = 0; i < got.predictions.size(); ++i) {
          if (std::fabs(got.predictions[i] - expected.predictions[i]) > 1e-9) {
            faults.push_back(at + "0 with prediction " + std::to_string(i) + " off");
            break;
          }
        }
      }
      if (c.saved && without_private_paths(read_file(model)) != without_private_paths(old_text)) {
        faults.push_back(at + "0 and a model file unlike the reference");
      }
    } else if (got.message.empty() || got.message == "<null>") {
      faults.push_back(at + "-1 without a message");
    } else if (c.saved && read_file(model) != old_text) {
      faults.push_back(at + "-1 and the old model file changed");
    }
    const std::vector<std::string> left = leftovers_in(temp.path(), {"model.txt", "old.txt", "forced.json"});
    for (const std::string& name : left) faults.push_back(at + "left " + name + " behind");
    for (const std::string& name : left) fs::remove_all(temp.path() / name);
    return got.returned && got.status == 0;
  };

  // The edge: the smallest margin, to a megabyte, at which the call
  // succeeds, searched from 64 MB and at most to the growth of the unlimited
  // call (which includes the C heaps of LightGBM's threads, 64 MB each).
  std::int64_t low = 0;
  std::int64_t high = 64 * megabyte;
  const std::int64_t top = (expected.peak_growth / megabyte + 8) * megabyte;
  while (!judge(high, call(high))) {
    ASSERT_LT(high, top) << "the call fails with 8 MB above its unlimited growth to spare";
    low = high;
    high = std::min(2 * high, top);
  }
  while (high - low > megabyte) {
    const std::int64_t middle = (low + high) / 2 / megabyte * megabyte;
    (judge(middle, call(middle)) ? high : low) = middle;
  }
  std::printf("%s: grows by %lld MB, succeeds from +%lld MB\n", c.name.c_str(),
              static_cast<long long>(expected.peak_growth / megabyte), static_cast<long long>(high / megabyte));
  for (std::int64_t margin : {high / 2, high - 2 * megabyte, high + 2 * megabyte}) {
    if (margin > 0) judge(margin, call(margin));
  }
  std::string all;
  for (const std::string& fault : faults) all += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << "faults of " << c.name << ":" << all;
}

INSTANTIATE_TEST_SUITE_P(Sweep, MemoryLimit,
                         ::testing::Values(SweepCase{"train_1_thread", 1, false, false, false},
                                           SweepCase{"train_1_thread_saved", 1, true, false, false},
                                           SweepCase{"train_4_threads", 4, false, false, false},
                                           SweepCase{"train_4_threads_saved_forced", 4, true, true, false},
                                           SweepCase{"predict_4_threads", 4, false, false, true},
                                           SweepCase{"train_multiclass_wide_bins", 1, true, false, false,
                                                     "objective=multiclass num_class=3 num_leaves=63 max_bin=1023"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
