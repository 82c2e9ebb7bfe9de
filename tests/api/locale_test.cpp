// The library's own cases run in a host that set a German locale (the C
// locale, the C++ global locale, or both) give what they give in the classic
// locale: the same model files byte for byte, the same predictions bit for
// bit, the same trace lines and messages. The host's locale, the calling
// thread's own and another host thread's, is as the host set it during and
// after every call. Each locale's run is a child process with a time limit;
// the classic run's report is what every other run must reproduce.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <locale>
#include <regex>
#include <sstream>
#include <thread>

#include "api_helpers.h"
#include "posix/child_report.h"

namespace {

using namespace arbor_test;
namespace fs = std::filesystem;

constexpr const char* german = "de_DE.UTF-8";
constexpr int time_limit_seconds = 120;

// Makes de_DE.UTF-8 loadable: the system's, else the one that the test's
// set-up generated into the build tree (LOCPATH is read at each load; the
// children load it, since glibc's loader keeps a copy of LOCPATH it never
// frees).
bool german_locale_available() {
  if (locale_t probe = newlocale(LC_ALL_MASK, german, static_cast<locale_t>(nullptr));
      probe != static_cast<locale_t>(nullptr)) {
    freelocale(probe);
    return true;
  }
  if (!fs::exists(fs::path(ARBOR_TEST_LOCALE_DIR) / german / "LC_NUMERIC")) return false;
  setenv("LOCPATH", ARBOR_TEST_LOCALE_DIR, 1);
  return true;
}

// The ways a host sets its locale.
enum class HostLocale { classic, c_only, cxx_only, both };

// A C++ global locale that is German for numbers only and has no name, so
// that std::locale::global leaves the C locale as it is.
std::locale german_numbers() { return std::locale(std::locale::classic(), new std::numpunct_byname<char>(german)); }

void set_host_locale(HostLocale host) {
  switch (host) {
    case HostLocale::classic:
      break;
    case HostLocale::c_only:
      std::setlocale(LC_ALL, german);
      break;
    case HostLocale::cxx_only:
      std::locale::global(german_numbers());
      break;
    case HostLocale::both:
      std::locale::global(std::locale(german));  // a named locale: the C locale follows it
      break;
  }
}

// What a thread's locale looks like to the C library and to C++ streams.
std::string locale_state() {
  std::ostringstream stream;
  stream << 1234.5;
  return std::string(std::setlocale(LC_ALL, nullptr)) + " | " + localeconv()->decimal_point + " | " +
         std::locale().name() + " | " + stream.str();
}

// Another host thread with a locale of its own (uselocale), which looks at
// it and at the process's locale while the calls run.
class WatchingThread {
 public:
  explicit WatchingThread(bool own_locale) {
    thread_ = std::thread([this, own_locale] {
      locale_t own = own_locale ? newlocale(LC_ALL_MASK, german, static_cast<locale_t>(nullptr))
                                : static_cast<locale_t>(nullptr);
      if (own != static_cast<locale_t>(nullptr)) uselocale(own);
      const std::string first = locale_state();
      ready_ = true;
      while (!stop_) {
        if (locale_state() != first) changed_ = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (own != static_cast<locale_t>(nullptr)) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(own);
      }
    });
    while (!ready_) std::this_thread::yield();
  }
  // Whether the thread saw its locale as it was from start to end.
  bool saw_it_kept() {
    stop_ = true;
    thread_.join();
    return !changed_;
  }

 private:
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

std::string hex_bits(const double* values, std::int64_t count) {
  std::string text;
  for (std::int64_t i = 0; i < count; ++i) {
    char word[20];
    std::uint64_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof bits);
    std::snprintf(word, sizeof word, "%016llx ", static_cast<unsigned long long>(bits));
    text += word;
  }
  return text;
}

// Paths that differ between runs: the case folder and LightGBM's private
// copies of forced files.
std::string without_run_paths(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find(dir.string())) != std::string::npos;) text.replace(at, dir.string().size(), "{dir}");
  return std::regex_replace(text, std::regex(R"([^ \]=]*\.arbor-[^ \]]*)"), "{copy}");
}

// Runs the cases in the calling process and writes what they gave, one item
// a line: model texts, prediction bits, messages, the trace log, and whether
// the host's locale stayed as it was.
class Report {
 public:
  explicit Report(const fs::path& dir) : dir_(dir) {}
  void add(const std::string& name, const std::string& value) { text_ += name + ": " + without_run_paths(value, dir_) + "\n"; }
  const std::string& text() const { return text_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string text_;
};

void check_locale_kept(Report& report, const std::string& before, const char* call) {
  const std::string after = locale_state();
  report.add(std::string("locale after ") + call, after == before ? "as the host set it" : "changed to " + after);
}

void train_case(Report& report, const char* name, const Data& data, const std::string& parameters, int iterations,
                std::int32_t threads = 0) {
  const std::string model = (report.dir() / (std::string(name) + ".txt")).string();
  lgbm_train_config config = train_config_for(data, parameters.c_str(), iterations);
  config.model_path = model.c_str();
  config.num_threads = threads;
  lgbm_train_result trained{};
  char* error = nullptr;
  const std::string before = locale_state();
  if (lgbm_train(&config, &trained, &error) != 0) {
    report.add(std::string(name) + " train failed", take_message(error));
    return;
  }
  check_locale_kept(report, before, "lgbm_train");
  report.add(std::string(name) + " in-sample", hex_bits(trained.predictions, trained.prediction_length));
  lgbm_free(trained.predictions);
  report.add(std::string(name) + " model file", read_file(model));

  lgbm_predict_config apply = predict_config_for(data, model);
  apply.num_threads = 4;  // the model's trees parsed in parallel where the library lets LightGBM do so
  lgbm_predict_result predicted{};
  if (lgbm_predict(&apply, &predicted, &error) != 0) {
    report.add(std::string(name) + " predict failed", take_message(error));
    return;
  }
  check_locale_kept(report, before, "lgbm_predict");
  report.add(std::string(name) + " predictions", hex_bits(predicted.predictions, predicted.prediction_length));
  lgbm_free(predicted.predictions);
}

void predict_committed_models(Report& report) {
  for (const fs::path& file : committed_model_files()) {
    const std::int32_t cols = feature_count_of(read_file(file));
    const Data data = make_binary(40, cols, 7);
    const std::string path = file.string();
    lgbm_predict_config apply = predict_config_for(data, path);
    apply.num_threads = 4;
    lgbm_predict_result predicted{};
    char* error = nullptr;
    const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
    if (lgbm_predict(&apply, &predicted, &error) != 0) {
      report.add(name, "failed: " + take_message(error));
      continue;
    }
    report.add(name, hex_bits(predicted.predictions, predicted.prediction_length));
    lgbm_free(predicted.predictions);
  }
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string run_cases(HostLocale host) {
  ScratchTempDir scratch;
  set_host_locale(host);
  std::ostringstream half;
  half << 0.5;
  const bool c_german = std::string(localeconv()->decimal_point) == ",";
  const bool cxx_german = half.str() == "0,5";
  if (c_german != (host == HostLocale::c_only || host == HostLocale::both) ||
      cxx_german != (host == HostLocale::cxx_only || host == HostLocale::both)) {
    return "the host's locale could not be set";
  }
  const bool own_locale = host == HostLocale::c_only || host == HostLocale::both;
  WatchingThread other(own_locale);
  Report report(scratch.path());

  Data data = make_binary(400, 4, 11);
  for (std::int64_t i = 0; i < data.rows; ++i) data.features[i * data.cols + 3] += 1000.5;  // grouped digits in feature_infos
  const fs::path splits = scratch.path() / "splits.json";
  write_text(splits, R"({"feature":0,"threshold":0.25,"left":{"feature":1,"threshold":0.5},"right":{"feature":2,"threshold":-0.125}})");
  const fs::path bins = scratch.path() / "bins.json";
  write_text(bins, R"([{"feature":1,"bin_upper_bound":[-0.5,0.125,0.75]}])");
  const std::string common = "objective=binary force_col_wise=true min_data_in_leaf=5 learning_rate=0.15 ";
  train_case(report, "forced", data,
             common + "bagging_freq=1 bagging_fraction=0.9 forcedsplits_filename=" + splits.string() +
                 " forcedbins_filename=" + bins.string(),
             8);
  train_case(report, "feature_contri", data, common + "feature_contri=0.5,1,0.25,1.5 lambda_l2=0.75", 8);
  train_case(report, "linear", data, common + "linear_tree=true linear_lambda=0.5", 8);
  const Data wide = make_binary(60, 1100, 12);  // default feature names past 1000
  train_case(report, "wide", wide, "objective=regression force_col_wise=true min_data_in_leaf=3 max_bin=15", 2);
  predict_committed_models(report);

  Data bad = make_binary(30, 2, 13);
  bad.labels[3] = 1.5e300;
  lgbm_train_config refused = train_config_for(bad, "objective=regression");
  lgbm_train_result untouched{};
  char* error = nullptr;
  report.add("refused label", lgbm_train(&refused, &untouched, &error) == 0 ? "trained" : take_message(error));

  std::string trace;
  for (const LogLine& line : read_log(scratch.log_path())) {
    if (line.message.find("seconds") != std::string::npos) continue;  // LightGBM's timings
    trace += line.tag + " " + line.message + "\n";
  }
  report.add("trace", "\n" + trace);
  report.add("other thread", other.saw_it_kept() ? "its locale kept" : "its locale changed during the calls");
  return report.text();
}

// Runs run_cases(host) in a child process and returns its report, or why
// there is none.
std::string report_of_child(HostLocale host) {
  const ChildReport child = arbor_test::report_of_child(
      [host] {
        try {
          return run_cases(host);
        } catch (const std::exception& caught) {
          return std::string("exception: ") + caught.what();
        }
      },
      time_limit_seconds);
  if (child.timed_out) return "the cases did not finish within " + std::to_string(time_limit_seconds) + " s";
  if (!child.exited_cleanly()) return "the child ended with wait status " + std::to_string(child.wait_status);
  return child.text;
}

// The first line where two reports differ, with its neighbours.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream left(expected), right(actual);
  std::string a, b;
  for (int number = 1;; ++number) {
    const bool more_a = static_cast<bool>(std::getline(left, a));
    const bool more_b = static_cast<bool>(std::getline(right, b));
    if (!more_a && !more_b) return "";
    if (a != b || more_a != more_b) {
      return "line " + std::to_string(number) + ":\n  classic: " + (more_a ? a.substr(0, 400) : "<end>") +
             "\n  here:    " + (more_b ? b.substr(0, 400) : "<end>");
    }
  }
}

class Locales : public ::testing::TestWithParam<HostLocale> {};

TEST_P(Locales, TheSameAnswersAsTheClassicLocaleAndTheHostsLocaleKept) {
  if (!german_locale_available()) GTEST_SKIP() << "no de_DE.UTF-8 locale, and none could be generated";
#ifdef ARBOR_TEST_PRIVATE_CXX_RUNTIME
  if (GetParam() != HostLocale::c_only) {
    GTEST_SKIP() << "the library has a C++ runtime of its own, whose global locale the host does not set";
  }
#endif
  const std::string classic = report_of_child(HostLocale::classic);
  ASSERT_NE(classic.find("other thread: its locale kept"), std::string::npos) << classic.substr(0, 2000);
  for (const char* failure : {" train failed: ", " predict failed: "}) {
    ASSERT_EQ(classic.find(failure), std::string::npos) << classic.substr(classic.find(failure), 400);
  }
  const std::string here = report_of_child(GetParam());
  EXPECT_EQ(first_difference(classic, here), "");
}

INSTANTIATE_TEST_SUITE_P(German, Locales,
                         ::testing::Values(HostLocale::c_only, HostLocale::cxx_only, HostLocale::both),
                         [](const ::testing::TestParamInfo<HostLocale>& info) {
                           switch (info.param) {
                             case HostLocale::c_only:
                               return std::string("COnly");
                             case HostLocale::cxx_only:
                               return std::string("CxxGlobalOnly");
                             default:
                               return std::string("Both");
                           }
                         });

}  // namespace
