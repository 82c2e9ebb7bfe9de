// What only the Windows build does: the log in text mode (CR LF), module
// paths of the two DLLs, the temporary directory as GetTempPath2W or
// GetTempPathW names it, sharing with other openers of the log, and narrow
// model paths read in the ANSI code page.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <psapi.h>

#include <algorithm>
#include <clocale>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "../api/api_helpers.h"

namespace {

using namespace arbor_test;

void train_once(const char* parameters = "objective=binary verbose=-1", const char* model_path = nullptr,
                int expected_status = 0) {
  const Data data = make_binary(120, 3);
  lgbm_train_config config = train_config_for(data, parameters, 2);
  config.model_path = model_path;
  lgbm_train_result result{};
  ASSERT_EQ(lgbm_train(&config, &result, nullptr), expected_status);
  if (expected_status == 0) lgbm_free(result.predictions);
}

std::string module_file_name(const char* module_name) {
  char buffer[MAX_PATH] = {};
  HMODULE module = GetModuleHandleA(module_name);
  if (module == nullptr || GetModuleFileNameA(module, buffer, MAX_PATH) == 0) return {};
  return buffer;
}

// An open handle of another opener, as another process would hold it.
class OtherOpener {
 public:
  OtherOpener(const std::filesystem::path& path, DWORD share)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherOpener() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(WindowsLog, EveryLineEndsInCrLf) {
  ScratchTempDir temp;
  // verbose=1 brings LightGBM's own line feeds in too, sent on their own.
  train_once("objective=binary verbose=1 num_threads=1");
  const std::string bytes = read_file(temp.log_path());
  const std::vector<LogLine> lines = read_log(temp.log_path());
  ASSERT_GT(lines.size(), 8u);
  ASSERT_TRUE(bytes.ends_with("\r\n"));
  std::size_t line_ends = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != '\n') continue;
    ++line_ends;
    ASSERT_TRUE(k > 0 && bytes[k - 1] == '\r') << "bare line feed at byte " << k;
  }
  EXPECT_EQ(line_ends, lines.size());
  EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
}

TEST(WindowsModules, NativeLinesNameTheLoadedDlls) {
  ScratchTempDir temp;
  train_once();
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "native");
  ASSERT_EQ(lines.size(), 2u);
  const std::string library = module_file_name("arbor.dll");
  const std::string lightgbm = module_file_name("lib_lightgbm.dll");
  ASSERT_FALSE(library.empty());
  ASSERT_FALSE(lightgbm.empty());
  EXPECT_EQ(lines[0].message, "loaded: " + library);
  EXPECT_EQ(lines[1].message, "loaded: " + lightgbm);
  EXPECT_TRUE(library.ends_with("\\arbor.dll")) << library;
  EXPECT_TRUE(lightgbm.ends_with("\\lib_lightgbm.dll")) << lightgbm;
}

TEST(WindowsTempDir, LogLandsWhereTheSystemFunctionPointsAndNowhereElse) {
  ScratchTempDir temp;
  // Wine 8 has no GetTempPath2W: then the library must fall back to
  // GetTempPathW. Both read TMP for an ordinary user.
  using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto newer = reinterpret_cast<GetTempPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  RecordProperty("GetTempPath2W", newer != nullptr ? "present" : "missing");
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = (newer != nullptr ? newer : &GetTempPathW)(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 0u);
  const std::filesystem::path system_temp(std::wstring(buffer, length));
  ASSERT_EQ(system_temp / "arbor.log", temp.log_path());

  train_once();
  EXPECT_FALSE(read_log(system_temp / "arbor.log").empty());

  // TMP naming a file: not a directory, so the line is dropped.
  const std::filesystem::path file = temp.path() / "plain-file";
  std::ofstream(file) << "x";
  set_temp_variable(&file);
  const std::uintmax_t before = std::filesystem::file_size(temp.log_path());
  train_once();
  EXPECT_EQ(std::filesystem::file_size(temp.log_path()), before);
  EXPECT_EQ(std::filesystem::file_size(file), 1u);
}

TEST(WindowsSharing, LogHeldOpenByAnotherWriterIsStillEmptiedAndAppended) {
  ScratchTempDir temp;
  {
    std::ofstream out(temp.log_path(), std::ios::binary);
    out << std::string(10485761, 'x');
  }
  OtherOpener other(temp.log_path(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(other.is_open());
  train_once();
  const std::vector<LogLine> lines = read_log(temp.log_path());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].timestamp.size(), 26u) << "the oversize content was dropped first";
  EXPECT_LT(std::filesystem::file_size(temp.log_path()), 100000u);
}

TEST(WindowsSharing, LogHeldExclusivelyDropsLinesNotCalls) {
  ScratchTempDir temp;
  OtherOpener exclusive(temp.log_path(), 0);
  ASSERT_TRUE(exclusive.is_open());
  train_once();
  EXPECT_EQ(std::filesystem::file_size(temp.log_path()), 0u);
}

TEST(WindowsPaths, NarrowModelPathIsReadInTheAnsiCodePage) {
  ScratchTempDir temp;
  // A folder name with a non-ASCII letter, spelled in the ANSI code page as
  // the host's narrow strings (and LightGBM's fopen) are.
  const std::wstring wide_name = L"caf\u00e9";
  char narrow_name[16] = {};
  BOOL lossy = FALSE;
  const int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_name.c_str(), -1, narrow_name,
                                          sizeof narrow_name, nullptr, &lossy);
  if (written <= 0 || lossy) GTEST_SKIP() << "code page " << GetACP() << " has no e-acute";
  ASSERT_EQ(static_cast<unsigned char>(narrow_name[3]) >= 0x80, true) << "a byte outside ASCII";

  const std::string narrow_temp = temp.path().string();
  const std::string model_path = narrow_temp + "\\" + narrow_name + "\\sub\\model.txt";
  train_once("objective=binary verbose=-1", model_path.c_str());
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / wide_name / L"sub"));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / wide_name / L"sub" / L"model.txt"))
      << "LightGBM wrote the file into the folder made for it";

  // The library reads the model file itself, through the same code page.
  const Data data = make_binary(10, 3);
  const lgbm_predict_config config = predict_config_for(data, model_path);
  lgbm_predict_result result{};
  char* message = nullptr;
  ASSERT_EQ(lgbm_predict(&config, &result, &message), 0) << take_message(message);
  lgbm_free(result.predictions);
}

std::string predict_message(const std::string& model_path) {
  const Data data = make_binary(4, 5);
  const lgbm_predict_config config = predict_config_for(data, model_path);
  lgbm_predict_result result = marked<lgbm_predict_result>();
  char* message = nullptr;
  EXPECT_EQ(lgbm_predict(&config, &result, &message), -1) << model_path;
  EXPECT_TRUE(unchanged(result));
  return take_message(message);
}

// The model reader through the Win32 layer: files other openers hold, a
// device name, a folder, a damaged file and a missing one.
TEST(WindowsModelFiles, ReaderTellsWhatIsInTheWay) {
  ScratchTempDir temp;
  const std::filesystem::path model = temp.path() / "model.txt";
  std::filesystem::copy_file(committed_model("4.7.0", "binary"), model);
  const Data data = make_binary(4, 5);
  const std::string model_path = model.string();
  const lgbm_predict_config config = predict_config_for(data, model_path);
  {
    const OtherOpener writer(model, FILE_SHARE_READ | FILE_SHARE_WRITE);
    lgbm_predict_result result{};
    char* message = nullptr;
    EXPECT_EQ(lgbm_predict(&config, &result, &message), 0)
        << "read beside a writer that shares: " << take_message(message);
    lgbm_free(result.predictions);
  }
  {
    const OtherOpener exclusive(model, 0);
    const std::string message = predict_message(model_path);
    EXPECT_EQ(message.rfind("Could not read model file " + model_path + ": ", 0), 0u) << message;
  }
  EXPECT_EQ(predict_message("NUL").rfind("Model file NUL is ", 0), 0u) << "a device is never read";
  EXPECT_EQ(predict_message(temp.path().string()),
            "Model file " + temp.path().string() + " is a directory, not a regular file.");
  const std::string missing = (temp.path() / "missing.txt").string();
  EXPECT_EQ(predict_message(missing), "Could not open " + missing + ": " + arbor_test::missing_file_reason() + ".");
  const std::filesystem::path damaged = temp.path() / "damaged.txt";
  std::ofstream(damaged, std::ios::binary) << read_file(model).substr(0, 700);
  EXPECT_EQ(predict_message(damaged.string()), "Model file " + damaged.string() +
                                                   " is damaged: the last line has no line break: the file is cut "
                                                   "short.");
}

// What is not a disk file is refused without being opened for reading or
// writing: a folder, a device name, a pipe.
TEST(WindowsPaths, ModelPathsAndParameterFilesMustBeRegularFiles) {
  ScratchTempDir temp;
  std::filesystem::create_directory(temp.path() / "folder");
  const std::string folder = (temp.path() / "folder").string();
  const Data data = make_binary(120, 3);
  struct Case {
    std::string model_path;
    std::string parameters;
    std::string message;
  };
  const std::string splits_key = "objective=binary verbose=-1 forcedsplits_filename=";
  for (const Case& c : {Case{folder, "", "The model path names something that is not a regular file: " + folder + "."},
                        Case{"NUL", "", "The model path names something that is not a regular file: NUL."},
                        Case{"", splits_key + folder,
                             "Parameter forcedsplits_filename names something that is not a regular file: " + folder + "."},
                        Case{"", splits_key + "\\\\.\\pipe\\arbor_no_such_pipe", ""},
                        Case{"", splits_key + "CON", "Parameter forcedsplits_filename names something that is not a regular file: CON."}}) {
    lgbm_train_config config = train_config_for(data, c.parameters.empty() ? "objective=binary verbose=-1" : c.parameters.c_str(), 2);
    config.model_path = c.model_path.empty() ? nullptr : c.model_path.c_str();
    lgbm_train_result result = marked<lgbm_train_result>();
    char* message = nullptr;
    const int status = lgbm_train(&config, &result, &message);
    if (c.message.empty()) {
      // A pipe that does not exist: Windows calls it missing (LightGBM
      // ignores a missing file), Wine a device it cannot read. Either way
      // nothing waits on it.
      const std::string text = take_message(message);
      if (status == 0) lgbm_free(result.predictions);
      EXPECT_TRUE(status == 0 || text.rfind("Parameter forcedsplits_filename names a file that cannot be read: "
                                            "\\\\.\\pipe\\arbor_no_such_pipe: ", 0) == 0)
          << status << " " << text;
      continue;
    }
    EXPECT_EQ(status, -1) << c.model_path << c.parameters;
    EXPECT_EQ(take_message(message), c.message);
    EXPECT_TRUE(unchanged(result));
  }
}

// LightGBM reads a forced file through a private copy in the temporary
// folder, by its narrow path: in a folder whose name has a space (which a
// parameter text cannot hold), the short name stands in. The copy is gone
// when the call returns.
TEST(WindowsForcedFiles, CopyInAFolderWithASpaceIsReadAndRemoved) {
  ScratchTempDir temp;
  const std::filesystem::path spaced = temp.path() / "user temp";
  std::filesystem::create_directory(spaced);
  set_temp_variable(&spaced);
  std::ofstream(temp.path() / "splits.json") << R"({"feature": 1, "threshold": 0.5})";
  const std::string parameters =
      "objective=binary verbose=-1 forcedsplits_filename=" + (temp.path() / "splits.json").string();
  const std::string model = (temp.path() / "model.txt").string();
  const Data data = make_binary(120, 3);
  lgbm_train_config config = train_config_for(data, parameters.c_str(), 2);
  config.model_path = model.c_str();
  lgbm_train_result result{};
  char* message = nullptr;
  ASSERT_EQ(lgbm_train(&config, &result, &message), 0) << take_message(message);
  lgbm_free(result.predictions);
  std::ifstream saved(model);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nsplit_feature=1 "), std::string::npos) << "the forced split is not at the root";
  for (const auto& entry : std::filesystem::directory_iterator(spaced)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path().string();
  }
}

// A host's line break in a model path stays inside its trace line, CR LF
// line ends and all.
TEST(WindowsLog, HostTextStaysOnItsLine) {
  ScratchTempDir temp;
  const Data data = make_binary(10, 3);
  const std::string path = "C:\\no\\such\r\n2026-01-01 00:00:00.000000 [predict] forged\x1b.txt";
  lgbm_predict_config config = predict_config_for(data, path);
  lgbm_predict_result result{};
  EXPECT_EQ(lgbm_predict(&config, &result, nullptr), -1);
  const std::string raw = read_file(temp.log_path());
  EXPECT_EQ(raw.find("forged\x1b"), std::string::npos);
  EXPECT_NE(raw.find("model_path=C:\\no\\such\\r\\n2026-01-01 00:00:00.000000 [predict] forged\\x1b.txt\r\n"),
            std::string::npos)
      << raw;
  for (const LogLine& line : read_log(temp.log_path())) EXPECT_EQ(line.timestamp.size(), 26u) << line.message;
}

// A read-only model file keeps the meaning it has for fopen: the save is
// refused before the dataset is made, naming the path and the reason, and
// the file stays as it was; without the attribute the same save replaces it.
TEST(WindowsModelFiles, ReadOnlyTargetIsRefusedBeforeTraining) {
  ScratchTempDir temp;
  const std::filesystem::path folder = temp.path() / "models";
  std::filesystem::create_directory(folder);
  const std::filesystem::path target = folder / "model.txt";
  std::ofstream(target, std::ios::binary) << "an older model";
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string path = target.string();
  const Data data = make_binary(120, 3);
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 2);
  config.model_path = path.c_str();
  lgbm_train_result result = marked<lgbm_train_result>();
  char* message = nullptr;
  ASSERT_EQ(lgbm_train(&config, &result, &message), -1);
  EXPECT_EQ(take_message(message), "Cannot save the model to " + path + ": the file is read-only.");
  EXPECT_TRUE(unchanged(result));
  EXPECT_EQ(read_file(target), "an older model");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  const std::vector<LogLine> lines = lines_of(read_log(temp.log_path()), "train");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "model_save_refused: " + path + ": the file is read-only");
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const LogLine& line) { return line.message == "dataset_created"; }));

  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(lgbm_train(&config, &result, &message), 0) << take_message(message);
  lgbm_free(result.predictions);
  EXPECT_TRUE(read_file(target).starts_with("tree\n"));
}

// The OpenMP runtime keeps one count for the process, so a training with a
// count waits for the calls running. Host threads that keep predicting with
// no count, their calls overlapping one another, must not keep it out until
// they stop: it gets in, and finishes while they still run. Each predicting
// thread stops by itself after a number of calls far above what it makes
// while the training runs (under 30 under Wine), so that a training held back
// fails the test instead of hanging it.
TEST(WindowsThreadCounts, PredictionsWithoutACountDoNotHoldBackATrainingWithOne) {
  ScratchTempDir temp;
  const Data rows = make_binary(3000, 10, 31);
  const std::string model = (temp.path() / "model.txt").string();
  {
    lgbm_train_config config = train_config_for(rows, "objective=binary verbose=-1", 10);
    config.model_path = model.c_str();
    lgbm_train_result result{};
    ASSERT_EQ(lgbm_train(&config, &result, nullptr), 0);
    lgbm_free(result.predictions);
  }

  constexpr int predicting_threads = 8;
  constexpr int calls_after_the_training_came = 400;
  std::atomic<bool> training_came{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> gave_up{false};
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> predicting;
  for (int t = 0; t < predicting_threads; ++t) {
    predicting.emplace_back([&] {
      const lgbm_predict_config config = predict_config_for(rows, model);
      int left = calls_after_the_training_came;
      while (!stop) {
        if (training_came && left-- == 0) {
          gave_up = true;
          return;
        }
        lgbm_predict_result result{};
        if (lgbm_predict(&config, &result, nullptr) != 0) ++failures;
        lgbm_free(result.predictions);
        ++calls;
      }
    });
  }
  while (calls < predicting_threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const Data data = make_binary(5000, 10, 32);
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1", 40);
  config.num_threads = 4;
  lgbm_train_result result{};
  char* message = nullptr;
  training_came = true;
  const int status = lgbm_train(&config, &result, &message);
  const bool predictions_still_running = !gave_up;
  stop = true;
  for (auto& thread : predicting) thread.join();
  EXPECT_EQ(status, 0) << take_message(message);
  lgbm_free(result.predictions);
  EXPECT_TRUE(predictions_still_running) << "the training waited until the predictions stopped";
  EXPECT_EQ(failures.load(), 0);
}

// The model text of a prediction is read into blocks of a process-wide pool
// that later calls reuse: threads that predict once and end leave no more
// behind than the two blocks that the next call takes again (a cache per
// thread would keep two model texts for each).
TEST(WindowsThreads, ShortLivedThreadsLeaveNoBuffersBehind) {
  ScratchTempDir temp;
  const Data data = make_binary(2000, 8, 23);
  const std::string path = (temp.path() / "model.txt").string();
  direct_train_and_save(data, "objective=binary num_leaves=63 min_data_in_leaf=2 verbose=-1", 200, path);
  const std::uintmax_t file_size = std::filesystem::file_size(path);
  ASSERT_GT(file_size, 1000000u);
  const lgbm_predict_config config = predict_config_for(data, path);
  auto predict_once = [&] {
    lgbm_predict_result result{};
    const int status = lgbm_predict(&config, &result, nullptr);
    lgbm_free(result.predictions);
    return status;
  };
  ASSERT_EQ(predict_once(), 0);
  auto private_bytes = [] {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters);
    return static_cast<double>(counters.PrivateUsage);
  };
  const double before = private_bytes();
  constexpr int threads = 32;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    std::thread([&] {
      if (predict_once() != 0) ++failures;
    }).join();
  }
  EXPECT_EQ(failures.load(), 0);
  // Buffers kept per thread would be two model texts a thread.
  EXPECT_LT(private_bytes() - before, threads * 2.0 * static_cast<double>(file_size) / 4)
      << "model file of " << file_size << " bytes";
}

// A training ended from outside inside its call (TerminateProcess, what the
// task manager does): the private copy of its forced file stays in the
// temporary folder, as a file that its process held open, until the next
// call removes it; nothing is left beside the model. The training runs in a
// second process of this program, the test below, which only that runs.
constexpr wchar_t ended_training_variable[] = L"ARBOR_TEST_TRAINING_TO_END";

struct EndedTrainingFiles {
  std::filesystem::path splits;
  std::filesystem::path model;
  std::string parameters() const {
    return "objective=binary verbose=-1 forcedsplits_filename=" + splits.string();
  }
};

EndedTrainingFiles ended_training_files(const std::filesystem::path& folder) {
  return {folder / "splits.json", folder / "models" / "model.txt"};
}

int train_with_forced_split(const EndedTrainingFiles& files, int rounds) {
  const Data data = make_binary(20000, 10, 7);
  const std::string parameters = files.parameters();
  const std::string model = files.model.string();
  lgbm_train_config config = train_config_for(data, parameters.c_str(), rounds);
  config.num_threads = 1;
  config.model_path = model.c_str();
  lgbm_train_result result{};
  const int status = lgbm_train(&config, &result, nullptr);
  if (status == 0) lgbm_free(result.predictions);
  return status;
}

TEST(WindowsLeftovers, DISABLED_TrainingToEnd) {
  wchar_t folder[MAX_PATH] = {};
  if (GetEnvironmentVariableW(ended_training_variable, folder, MAX_PATH) == 0) GTEST_SKIP();
  train_with_forced_split(ended_training_files(folder), 1000000);
}

TEST(WindowsLeftovers, TrainingEndedInsideTheCallLeavesNothingAfterTheNextCall) {
  ScratchTempDir temp;
  const EndedTrainingFiles files = ended_training_files(temp.path());
  std::filesystem::create_directory(files.model.parent_path());
  std::ofstream(files.splits) << R"({"feature": 0, "threshold": 0.5})";
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const std::filesystem::path& folder : {temp.path(), files.model.parent_path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".arbor-")) found.push_back(entry.path().string());
      }
    }
    return found;
  };

  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(program) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=WindowsLeftovers.DISABLED_TrainingToEnd";
  ASSERT_TRUE(SetEnvironmentVariableW(ended_training_variable, temp.path().c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // no output of its own in the test's
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                      &child);
  SetEnvironmentVariableW(ended_training_variable, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  bool inside = false;
  for (int i = 0; i < 6000 && !inside; ++i) {
    Sleep(10);
    inside = std::filesystem::exists(temp.log_path()) &&
             read_file(temp.log_path()).find("booster_created") != std::string::npos;
  }
  TerminateProcess(child.hProcess, 3);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_TRUE(inside) << "the training never reached its rounds";
  EXPECT_EQ(leftovers().size(), 1u) << "the private copy of the forced file stays until the next call";

  EXPECT_EQ(train_with_forced_split(files, 3), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "left after the next call";
}

}  // namespace

namespace {

using SetLocale = char*(__cdecl*)(int, const char*);
using LocaleConv = struct lconv*(__cdecl*)();

// setlocale and localeconv of the Universal CRT, where the official
// lib_lightgbm.dll and a host built with Visual C++ keep their locale.
struct UniversalCrt {
  SetLocale set_locale = nullptr;
  LocaleConv locale_conv = nullptr;
  UniversalCrt() {
    HMODULE module = GetModuleHandleA("ucrtbase.dll");
    if (module == nullptr) return;
    set_locale = reinterpret_cast<SetLocale>(reinterpret_cast<void*>(GetProcAddress(module, "setlocale")));
    locale_conv = reinterpret_cast<LocaleConv>(reinterpret_cast<void*>(GetProcAddress(module, "localeconv")));
  }
  char decimal_point() const { return locale_conv()->decimal_point[0]; }
};

std::string bits_of(const double* values, std::int64_t count) {
  return std::string(reinterpret_cast<const char*>(values), static_cast<std::size_t>(count) * sizeof(double));
}

// A forced-split training with fractional thresholds and feature_contri, a
// linear-tree training, a committed linear model predicted at 4 threads:
// the saved texts and the prediction bits.
std::vector<std::string> locale_sensitive_results(const std::filesystem::path& dir) {
  std::vector<std::string> results;
  const Data data = make_binary(300, 4, 21);
  const std::string splits = (dir / "splits.json").string();
  std::ofstream(splits) << R"({"feature":0,"threshold":0.25,"left":{"feature":1,"threshold":-0.5}})";
  const std::string model = (dir / "model.txt").string();
  for (const std::string& parameters :
       {"objective=binary min_data_in_leaf=5 feature_contri=0.5,1,0.25,1 forcedsplits_filename=" + splits,
        std::string("objective=regression min_data_in_leaf=5 linear_tree=true linear_lambda=0.5")}) {
    lgbm_train_config config = train_config_for(data, parameters.c_str(), 6);
    config.model_path = model.c_str();
    lgbm_train_result trained{};
    char* error = nullptr;
    if (lgbm_train(&config, &trained, &error) != 0) {
      results.push_back("train failed: " + take_message(error));
      continue;
    }
    results.push_back(bits_of(trained.predictions, trained.prediction_length));
    lgbm_free(trained.predictions);
    std::string text = read_file(model);
    // The private copy of the forced file has a name of its own each time.
    const std::size_t copy = text.find("[forcedsplits_filename: ");
    if (copy != std::string::npos) text.erase(copy, text.find(']', copy) - copy);
    results.push_back(text);
  }
  const std::string linear = committed_model("4.7.0", "linear_tree").string();
  const Data rows = make_binary(50, feature_count_of(read_file(linear)), 22);
  lgbm_predict_config apply = predict_config_for(rows, linear);
  apply.num_threads = 4;
  lgbm_predict_result predicted{};
  char* error = nullptr;
  if (lgbm_predict(&apply, &predicted, &error) != 0) {
    results.push_back("predict failed: " + take_message(error));
  } else {
    results.push_back(bits_of(predicted.predictions, predicted.prediction_length));
    lgbm_free(predicted.predictions);
  }
  return results;
}

}  // namespace

// A host that set the German locale, in the Universal CRT as a Visual C++
// host does and in msvcrt.dll as a MinGW host does, gets what the classic
// locale gives, and keeps its locale: on the calling thread and on another.
TEST(WindowsLocale, GermanHostGetsTheClassicResultsAndKeepsItsLocale) {
  ScratchTempDir temp;
  const UniversalCrt ucrt;
  ASSERT_NE(ucrt.set_locale, nullptr) << "ucrtbase.dll is not loaded";
  const std::vector<std::string> classic = locale_sensitive_results(temp.path());
  for (const std::string& result : classic) ASSERT_EQ(result.find(" failed: "), std::string::npos) << result;

  ASSERT_NE(ucrt.set_locale(LC_ALL, "German"), nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "German"), nullptr);
  ASSERT_EQ(ucrt.decimal_point(), ',');
  const std::string ucrt_before = ucrt.set_locale(LC_ALL, nullptr);
  const std::string msvcrt_before = std::setlocale(LC_ALL, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<bool> changed{false};
  std::thread other([&] {
    while (!stop) {
      if (ucrt.decimal_point() != ',' || std::localeconv()->decimal_point[0] != ',') changed = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const std::vector<std::string> german = locale_sensitive_results(temp.path());
  stop = true;
  other.join();
  EXPECT_EQ(ucrt.set_locale(LC_ALL, nullptr), ucrt_before);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), msvcrt_before);
  EXPECT_FALSE(changed) << "another thread saw the process's locale change during the calls";
  ucrt.set_locale(LC_ALL, "C");
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(german.size(), classic.size());
  for (std::size_t i = 0; i < classic.size(); ++i) EXPECT_TRUE(german[i] == classic[i]) << "result " << i << " differs";
}
