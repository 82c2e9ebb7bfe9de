// The model file of lgbm_train against a file system that fails or a process
// that dies part way through the save: the old model stays byte for byte
// what it was, a reported failure leaves no temporary file, and the path
// only ever names the old model or the complete new one. Each save runs in a
// child process with a time limit, forked from a parent that never calls
// LightGBM, so that a regression that hangs or crashes fails its test only.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>

#include "fault_helpers.h"
#include "file_faults.h"

namespace arbor_fault {
namespace {

namespace fs = std::filesystem;
using arbor_test::Data;
using arbor_test::read_file;

constexpr unsigned child_seconds = 60;
const std::string save_failed = "LightGBM failed to save the trained model to disk.";

struct Child {
  std::string output;
  int wait_status = 0;
  bool exited_with(int code) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }
};

// Runs body in a child process that SIGALRM ends after child_seconds; what
// body returns comes back as output.
Child in_child(const std::function<std::string()>& body) {
  Child child;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return child;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    alarm(child_seconds);
    const std::string text = body();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written = write(pipe_ends[1], text.data() + done, text.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) child.output.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  waitpid(pid, &child.wait_status, 0);
  return child;
}

// A small binary model; rounds tell the old model from the new one.
// The text names the rounds, so that the model text LightGBM writes is the
// file's byte for byte (its header then already states the rounds held).
struct Training {
  Data data = arbor_test::make_binary(80, 4);
  std::string three_rounds = "objective=binary verbose=-1 deterministic=true force_col_wise=true num_iterations=3";
  std::string five_rounds = "objective=binary verbose=-1 deterministic=true force_col_wise=true num_iterations=5";
  lgbm_train_config config(int rounds, const std::string& path) const {
    lgbm_train_config config =
        arbor_test::train_config_for(data, (rounds == 3 ? three_rounds : five_rounds).c_str(), rounds);
    config.num_threads = 1;
    config.model_path = path.c_str();
    return config;
  }
};

// What one lgbm_train call in the child reports: status, message, whether
// the result record was left alone, live LightGBM handles, whether a
// dataset was asked for, the file events.
std::string train_and_report(const lgbm_train_config& config) {
  fault_reset();
  lgbm_train_result result = marked<lgbm_train_result>();
  Message message;
  const int status = lgbm_train(&config, &result, message.slot());
  const bool untouched = unchanged(result);
  if (status == 0) lgbm_free(result.predictions);
  const std::vector<std::string> calls = names_of(recorded_calls());
  const bool dataset_asked = std::any_of(calls.begin(), calls.end(), [](const std::string& name) {
    return name == "LGBM_GetSampleCount" || name == "LGBM_DatasetCreateFromMat";
  });
  std::ostringstream report;
  report << status << '\n' << message.str() << '\n' << untouched << '\n'
         << fault_live_boosters() + fault_live_datasets() << '\n' << dataset_asked << '\n';
  for (const std::string& event : file_events()) report << event << '\n';
  return report.str();
}

struct Report {
  int status = 1;
  std::string message;
  bool untouched = false;
  int live_handles = -1;
  bool dataset_asked = true;
  std::vector<std::string> events;
};

Report parse(const std::string& output) {
  std::istringstream lines(output);
  Report report;
  std::string line;
  if (std::getline(lines, line)) report.status = std::atoi(line.c_str());
  std::getline(lines, report.message);
  if (std::getline(lines, line)) report.untouched = line == "1";
  if (std::getline(lines, line)) report.live_handles = std::atoi(line.c_str());
  if (std::getline(lines, line)) report.dataset_asked = line == "1";
  while (std::getline(lines, line)) report.events.push_back(line);
  return report;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SaveFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    // The model each save of the tests writes, made by a save that meets no fault.
    const Child made = in_child([&] {
      const std::string path = (folder_ / "reference.txt").string();
      const lgbm_train_config config = training_.config(3, path);
      lgbm_train_result result{};
      if (lgbm_train(&config, &result, nullptr) != 0) return std::string("failed");
      lgbm_free(result.predictions);
      return std::string(fault_last_model_text());
    });
    ASSERT_TRUE(made.exited_with(0)) << made.wait_status;
    new_model_ = made.output;
    ASSERT_EQ(read_file(folder_ / "reference.txt"), new_model_);
    fs::remove(folder_ / "reference.txt");
    ASSERT_GT(new_model_.size(), 1000u);
  }

  // One save of the 3-round model at path with fault armed in the folder.
  Child save(const fs::path& path, const FileFault& fault, const fs::path& watched = {}) {
    fs::remove(log_);
    return in_child([&] {
      watch_folder(watched.empty() ? path.parent_path() : watched, fault);
      const std::string text = path.string();
      return train_and_report(training_.config(3, text));
    });
  }

  std::vector<std::string> train_lines() const { return trace_of(log_, "train"); }

  // model.txt in an emptied folder, holding the old model when asked.
  fs::path fresh_target(bool old_model) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path path = folder_ / "model.txt";
    if (old_model) std::ofstream(path, std::ios::binary) << old_model_;
    return path;
  }

  arbor_test::ScratchTempDir temp_;
  fs::path log_ = temp_.log_path();  // the trace log of the saving child
  fs::path folder_ = temp_.path() / "models";
  Training training_;
  std::string new_model_;
  const std::string old_model_ = "tree\nversion=v4\n(an older model the host keeps)\n";
};

// Without a name until it is complete where the file system allows it;
// named from the start where it does not.
TEST_F(SaveFaultTest, SavedFileIsTheModelTextWrittenFlushedThenRenamed) {
  const fs::path path = folder_ / "model.txt";
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "without a name first" : "named from the start");
    FileFault fault;
    fault.no_unnamed_files = !unnamed;
    const Child child = save(path, fault);
    ASSERT_TRUE(child.exited_with(0));
    const Report report = parse(child.output);
    ASSERT_EQ(report.status, 0) << report.message;
    EXPECT_EQ(read_file(path), new_model_);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"model.txt"});
    const auto named = std::find_if(report.events.begin(), report.events.end(), [](const std::string& event) {
      return event.starts_with("link ") || event.starts_with("create .");
    });
    ASSERT_NE(named, report.events.end());
    const std::string temporary = named->substr(named->find(' ') + 1);
    EXPECT_TRUE(temporary.starts_with(".arbor-model.txt.") && temporary.ends_with(".tmp")) << temporary;
    const std::vector<std::string> expected =
        unnamed ? std::vector<std::string>{"create", "write " + std::to_string(new_model_.size()), "fsync",
                                           "link " + temporary, "close", "rename model.txt", "fsync folder"}
                : std::vector<std::string>{"create " + temporary, "write " + std::to_string(new_model_.size()),
                                           "fsync", "close", "rename model.txt", "fsync folder"};
    EXPECT_EQ(report.events, expected);
  }

  // LightGBM loads it.
  const Child loaded = in_child([&] {
    return std::to_string(arbor_test::direct_predict(path.string(), training_.data.features, 80, 4, 1).size());
  });
  EXPECT_EQ(loaded.output, "80");
}

// Every point of the save made to fail, at several byte counts, over an old
// model and at a new path.
TEST_F(SaveFaultTest, FailedSaveLeavesTheOldModelAndNoTemporaryFile) {
  struct Case {
    const char* name;
    FileFault fault;
    const char* step;  // the reason's first word in the trace line
  };
  const std::size_t size = new_model_.size();
  const std::vector<Case> cases = {
      {"create", {FilePoint::create, 0, EACCES}, "open"},
      {"write at 0", {FilePoint::write, 0, ENOSPC}, "write"},
      {"write at 1", {FilePoint::write, 1, ENOSPC}, "write"},
      {"write at half", {FilePoint::write, size / 2, EIO}, "write"},
      {"write at all but 1", {FilePoint::write, size - 1, ENOSPC}, "write"},
      {"fsync", {FilePoint::fsync, 0, EIO}, "fsync"},
      {"link", {FilePoint::link, 0, ENOSPC}, "linkat"},
      {"close", {FilePoint::close, 0, EIO}, "close"},
      {"rename", {FilePoint::rename, 0, EACCES}, "rename"},
  };
  for (const bool old_model : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (old_model ? ", over an old model" : ", new path"));
      const fs::path path = fresh_target(old_model);

      const Child child = save(path, c.fault);
      ASSERT_TRUE(child.exited_with(0)) << child.wait_status;
      const Report report = parse(child.output);
      EXPECT_EQ(report.status, -1);
      EXPECT_EQ(report.message, save_failed);
      EXPECT_TRUE(report.untouched);
      EXPECT_EQ(report.live_handles, 0);
      const auto failed = std::find_if(report.events.begin(), report.events.end(),
                                       [](const std::string& event) { return event.ends_with(" failed"); });
      ASSERT_NE(failed, report.events.end());
      EXPECT_TRUE(std::none_of(failed + 1, report.events.end(),
                               [](const std::string& event) { return event.starts_with("rename"); }));
      if (c.fault.point == FilePoint::write && c.fault.after_bytes > 0) {
        EXPECT_NE(std::find(report.events.begin(), report.events.end(), "write " + std::to_string(c.fault.after_bytes)),
                  report.events.end()) << "the bytes before the failure were written, the rest retried";
      }

      if (old_model) {
        EXPECT_EQ(read_file(path), old_model_);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"model.txt"});
      } else {
        EXPECT_TRUE(names_in(folder_).empty());
      }
      const std::vector<std::string> lines = train_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines.back().starts_with(std::string("train: model_save_failed: ") + c.step + " ")) << lines.back();
      EXPECT_NE(lines.back().find(std::generic_category().message(c.fault.error)), std::string::npos) << lines.back();
      EXPECT_EQ(lines[lines.size() - 2].substr(0, 28), "train.predict: actual_length");
    }
  }
}

// A process that dies part way through the save: the path names the old
// model (or nothing, for a new path) until the rename, the complete new one
// from then on. Nothing of the save outlives the process but a named
// temporary file, which the next save into the folder removes; without files
// without a name, the file is named from the start.
TEST_F(SaveFaultTest, KilledSaveLeavesTheOldModelOrTheCompleteNewOne) {
  struct Case {
    const char* name;
    FileFault fault;
    bool renamed;
  };
  const std::size_t size = new_model_.size();
  const std::vector<Case> cases = {
      {"at create", {FilePoint::create, 0, 0, true}, false},
      {"after 0 bytes", {FilePoint::write, 0, 0, true}, false},
      {"after 1 byte", {FilePoint::write, 1, 0, true}, false},
      {"after half", {FilePoint::write, size / 2, 0, true}, false},
      {"after all bytes", {FilePoint::write, size, 0, true}, false},
      {"at fsync", {FilePoint::fsync, 0, 0, true}, false},
      {"at link", {FilePoint::link, 0, 0, true}, false},
      {"at close", {FilePoint::close, 0, 0, true}, false},
      {"at rename", {FilePoint::rename, 0, 0, true}, false},
      {"after rename", {FilePoint::after_rename, 0, 0, true}, true},
  };
  auto temporary_files = [&] {
    std::vector<std::string> names = names_in(folder_);
    std::erase(names, "model.txt");
    return names;
  };
  for (const bool unnamed : {true, false}) {
    for (const bool old_model : {true, false}) {
      for (Case c : cases) {
        if (!unnamed && c.fault.point == FilePoint::link) continue;
        SCOPED_TRACE(std::string(c.name) + (old_model ? ", over an old model" : ", new path") +
                     (unnamed ? "" : ", named from the start"));
        const fs::path path = fresh_target(old_model);
        c.fault.no_unnamed_files = !unnamed;

        const Child child = save(path, c.fault);
        EXPECT_TRUE(child.exited_with(killed_status)) << child.wait_status;
        if (c.renamed) {
          EXPECT_EQ(read_file(path), new_model_);
        } else if (old_model) {
          EXPECT_EQ(read_file(path), old_model_);
        } else {
          EXPECT_FALSE(fs::exists(path));
        }
        const bool named_by_then = !unnamed || c.fault.point == FilePoint::close || c.fault.point == FilePoint::rename;
        if (!named_by_then) {
          EXPECT_EQ(temporary_files(), std::vector<std::string>{}) << "a file without a name outlived its process";
        }

        const Child next = save(folder_ / "next.txt", {.no_unnamed_files = !unnamed});
        ASSERT_TRUE(next.exited_with(0)) << next.wait_status;
        EXPECT_EQ(parse(next.output).status, 0);
        fs::remove(folder_ / "next.txt");
        EXPECT_EQ(temporary_files(), std::vector<std::string>{}) << "left after the next save";
      }
    }
  }
}

// A training with a forced-split file and a model path, ended by a signal
// inside the call (its booster made, the rounds running): the private copy
// of the forced file goes with the process where files without a name serve;
// where they do not, the next call removes what the process left, beside the
// model and in the temporary folder.
TEST_F(SaveFaultTest, TrainingEndedBySignalLeavesNoTemporaryFileAfterTheNextCall) {
  const fs::path splits = temp_.path() / "splits.json";
  std::ofstream(splits) << R"({"feature": 0, "threshold": 0.5})";
  const std::string parameters = "objective=binary verbose=-1 forcedsplits_filename=" + splits.string();
  const Data data = arbor_test::make_binary(20000, 10, 7);
  const fs::path model = folder_ / "model.txt";
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const fs::path& folder : {temp_.path(), folder_}) {
      for (const std::string& name : names_in(folder)) {
        if (name.starts_with(".arbor-")) found.push_back((folder / name).string());
      }
    }
    return found;
  };
  auto train = [&](int rounds, bool unnamed) {
    watch_folder(folder_, {.no_unnamed_files = !unnamed});
    lgbm_train_config config = arbor_test::train_config_for(data, parameters.c_str(), rounds);
    config.num_threads = 1;
    const std::string path = model.string();
    config.model_path = path.c_str();
    lgbm_train_result result{};
    Message message;
    const int status = lgbm_train(&config, &result, message.slot());
    if (status == 0) lgbm_free(result.predictions);
    return status == 0 ? std::string("0") : message.str();
  };
  for (const int signal_number : {SIGKILL, SIGINT}) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(signal_number == SIGKILL ? "SIGKILL" : "SIGINT") +
                   (unnamed ? "" : ", without files without a name"));
      fs::remove(temp_.log_path());
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(child_seconds);
        signal(SIGINT, SIG_DFL);  // a suite run in the background inherits it ignored
        train(1000000, unnamed);
        _exit(0);
      }
      ASSERT_GT(pid, 0);
      bool inside = false;
      for (int i = 0; i < 6000 && !inside; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        inside = fs::exists(temp_.log_path()) && read_file(temp_.log_path()).find("booster_created") != std::string::npos;
      }
      kill(pid, signal_number);
      int wait_status = 0;
      waitpid(pid, &wait_status, 0);
      ASSERT_TRUE(inside) << "the training never reached its rounds";
      ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
      if (unnamed) {
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the private copy outlived its process";
      } else {
        EXPECT_EQ(leftovers().size(), 1u) << "the named private copy stays until the next call";
      }

      const Child next = in_child([&] { return train(3, unnamed); });
      ASSERT_TRUE(next.exited_with(0)) << next.wait_status;
      EXPECT_EQ(next.output, "0");
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "left after the next call";
      fs::remove(model);
    }
  }
}

// Some file systems refuse fsync on a folder; the file is complete and in
// place by then, so the save stands.
TEST_F(SaveFaultTest, FolderThatCannotBeSyncedDoesNotFailTheSave) {
  const fs::path path = folder_ / "model.txt";
  std::ofstream(path, std::ios::binary) << old_model_;
  const Child child = save(path, {FilePoint::folder_sync, 0, EINVAL});
  ASSERT_TRUE(child.exited_with(0));
  const Report report = parse(child.output);
  EXPECT_EQ(report.status, 0) << report.message;
  EXPECT_EQ(report.events.back(), "fsync folder failed");
  EXPECT_EQ(read_file(path), new_model_);
}

// A model_path that is a symbolic link (or a chain of them) stays a link:
// the file at its end is replaced, through a temporary file beside that file.
TEST_F(SaveFaultTest, SymbolicLinkKeepsPointingWhereItDid) {
  const fs::path real = temp_.path() / "real";
  fs::create_directories(real);
  std::ofstream(real / "model.txt", std::ios::binary) << old_model_;
  fs::create_symlink("../real/model.txt", folder_ / "first.txt");
  fs::create_symlink("first.txt", folder_ / "link.txt");
  fs::create_symlink(real / "absent.txt", folder_ / "dangling.txt");

  for (const char* name : {"link.txt", "first.txt"}) {
    SCOPED_TRACE(name);
    std::ofstream(real / "model.txt", std::ios::binary) << old_model_;
    const Child child = save(folder_ / name, {}, real);
    ASSERT_TRUE(child.exited_with(0));
    const Report report = parse(child.output);
    ASSERT_EQ(report.status, 0) << report.message;
    EXPECT_EQ(report.events.at(report.events.size() - 2), "rename model.txt");
    EXPECT_EQ(fs::read_symlink(folder_ / "link.txt"), "first.txt");
    EXPECT_EQ(fs::read_symlink(folder_ / "first.txt"), "../real/model.txt");
    EXPECT_EQ(read_file(real / "model.txt"), new_model_);
  }
  // A link whose target is missing: the file it names is created, as fopen
  // through the link would create it.
  const Child child = save(folder_ / "dangling.txt", {}, real);
  ASSERT_TRUE(child.exited_with(0));
  EXPECT_EQ(parse(child.output).status, 0) << parse(child.output).message;
  EXPECT_EQ(fs::read_symlink(folder_ / "dangling.txt"), real / "absent.txt");
  EXPECT_EQ(read_file(real / "absent.txt"), new_model_);
  EXPECT_EQ(names_in(real), (std::vector<std::string>{"absent.txt", "model.txt"}));
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"dangling.txt", "first.txt", "link.txt"}));
}

// A replaced file keeps its permission bits; a new file gets 0666 less the
// umask, as fopen would create it.
TEST_F(SaveFaultTest, PermissionsOfTheOldFileOrOfFopen) {
  struct Case {
    mode_t old_mode;  // 0: no old file
    mode_t umask_bits;
    mode_t expected;
  };
  for (const Case& c : {Case{0640, 022, 0640}, Case{0604, 077, 0604}, Case{0755, 0, 0755}, Case{0, 022, 0644},
                        Case{0, 027, 0640}, Case{0, 0, 0666}}) {
    SCOPED_TRACE(std::to_string(c.old_mode) + " " + std::to_string(c.umask_bits));
    const fs::path path = folder_ / "model.txt";
    fs::remove(path);
    if (c.old_mode != 0) {
      std::ofstream(path, std::ios::binary) << old_model_;
      ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
    }
    const Child child = in_child([&] {
      umask(c.umask_bits);
      const std::string text = path.string();
      return train_and_report(training_.config(3, text));
    });
    ASSERT_TRUE(child.exited_with(0));
    ASSERT_EQ(parse(child.output).status, 0) << parse(child.output).message;
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
    EXPECT_EQ(read_file(path), new_model_);
  }
}

// Two host threads saving different models to one path at once: both
// succeed, and the path names one of the two models, complete.
TEST_F(SaveFaultTest, TwoThreadsSavingToOnePath) {
  const fs::path path = folder_ / "model.txt";
  const Child child = in_child([&] {
    const std::string text = path.string();
    const std::string other_text = (folder_ / "other.txt").string();
    std::string problems;
    lgbm_train_result result{};
    const lgbm_train_config other = training_.config(5, other_text);
    if (lgbm_train(&other, &result, nullptr) != 0) return std::string("the 5-round model failed");
    lgbm_free(result.predictions);
    const std::string five_rounds = read_file(other_text);
    for (int round = 0; round < 8; ++round) {
      int statuses[2] = {-1, -1};
      std::thread first([&] {
        const lgbm_train_config config = training_.config(3, text);
        lgbm_train_result own{};
        statuses[0] = lgbm_train(&config, &own, nullptr);
        if (statuses[0] == 0) lgbm_free(own.predictions);
      });
      std::thread second([&] {
        const lgbm_train_config config = training_.config(5, text);
        lgbm_train_result own{};
        statuses[1] = lgbm_train(&config, &own, nullptr);
        if (statuses[1] == 0) lgbm_free(own.predictions);
      });
      first.join();
      second.join();
      const std::string saved = read_file(text);
      if (statuses[0] != 0 || statuses[1] != 0) problems += "a save failed; ";
      if (saved != new_model_ && saved != five_rounds) problems += "the file is neither model; ";
    }
    fs::remove(other_text);
    return problems;
  });
  ASSERT_TRUE(child.exited_with(0)) << child.wait_status;
  EXPECT_EQ(child.output, "");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"model.txt"});
}

// Saves judged by the caller's own rights before any work. Each case is set
// up by the test (as root where it runs as root) and saved from a child that
// runs as one of three callers: an unprivileged user (nobody, when the test
// runs as root; else the test's own user), root, and root without CAP_CHOWN.
// A save that fopen(path, "w") would refuse, or whose replacement could not
// keep the old file's owner and group, is refused before the dataset is
// made, with the path and the reason; every other save replaces the file
// and keeps its bits, owner and group.
enum class Caller { unprivileged, root, root_without_chown };

const char* name_of(Caller caller) {
  switch (caller) {
    case Caller::unprivileged: return "unprivileged";
    case Caller::root: return "root";
    case Caller::root_without_chown: return "root without CAP_CHOWN";
  }
  return "";
}

constexpr uid_t nobody = 65534;
constexpr uid_t other_user = 1234;
constexpr gid_t other_group = 1234;

// Makes the child the caller; false when the system does not allow it.
bool become(Caller caller) {
  if (caller == Caller::unprivileged) {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
  }
  if (geteuid() != 0) return false;
  if (caller == Caller::root) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_CHOWN / 32].effective &= ~(1u << (CAP_CHOWN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

class SaveRightsTest : public SaveFaultTest {
 protected:
  void SetUp() override {
    SaveFaultTest::SetUp();
    // The unprivileged caller writes its trace log here too (each save
    // starts without one, so the log is the saving caller's own).
    fs::permissions(temp_.path(), fs::perms::all);
    user_ = geteuid() == 0 ? nobody : geteuid();
    group_ = geteuid() == 0 ? static_cast<gid_t>(nobody) : getegid();
  }

  // A folder of folder_ with mode and owner user_, and in it model.txt
  // holding the old model when file_mode is not 0.
  fs::path make_target(const std::string& folder_name, mode_t folder_mode, mode_t file_mode, uid_t owner,
                       gid_t group) {
    const fs::path folder = folder_ / folder_name;
    fs::create_directories(folder);
    const fs::path path = folder / "model.txt";
    if (file_mode != 0) {
      std::ofstream(path, std::ios::binary) << old_model_;
      EXPECT_EQ(chown(path.c_str(), owner, group), 0);
      EXPECT_EQ(chmod(path.c_str(), file_mode), 0);
    }
    EXPECT_EQ(chown(folder.c_str(), user_, group_), 0);
    EXPECT_EQ(chmod(folder.c_str(), folder_mode), 0);
    return path;
  }

  Child save_as(Caller caller, const fs::path& path) {
    fs::remove(log_);
    return in_child([&] {
      if (!become(caller)) return std::string("cannot become the caller");
      watch_folder(path.parent_path());
      const std::string text = path.string();
      return train_and_report(training_.config(3, text));
    });
  }

  uid_t user_ = 0;
  gid_t group_ = 0;
};

TEST_F(SaveRightsTest, SaveIsJudgedByTheCallersRightsBeforeTraining) {
  if (geteuid() != 0) {
    std::cout << "Not run as root: only the unprivileged caller, and only cases it can set up.\n";
  }
  const bool as_root = geteuid() == 0;
  struct Case {
    const char* name;
    const char* folder;
    mode_t folder_mode;
    mode_t file_mode;  // 0: no old file
    bool other_owner;
    bool other_group;
    bool through_link;  // model_path is a link, in a writable folder, to the file
    // Why each caller is refused ("" where it is not); "{folder}" stands for the file's folder.
    const char* unprivileged;
    const char* root_without_chown;
  };
  const std::string not_written = "the file may not be written (Permission denied)";
  const std::string no_create = "no file can be created in the folder {folder} (Permission denied)";
  const std::string owned_by_user = "the file belongs to user " + std::to_string(user_) +
                                    ", and this process cannot give its replacement to another user";
  const std::string owned_by_other = "the file belongs to user 1234, and this process cannot give its replacement to another user";
  const std::string other_group_owned =
      "the file belongs to group 1234, and this process cannot give its replacement that group";
  const std::vector<Case> cases = {
      {"own writable file", "plain", 0755, 0644, false, false, false, "", owned_by_user.c_str()},
      {"new file", "fresh", 0755, 0, false, false, false, "", ""},
      {"read-only file", "read_only", 0755, 0444, false, false, false, not_written.c_str(), owned_by_user.c_str()},
      {"writable file in a folder without write access", "locked", 0555, 0666, false, false, false, no_create.c_str(),
       owned_by_user.c_str()},
      {"new file in a folder without write access", "locked_new", 0555, 0, false, false, false, no_create.c_str(), ""},
      {"link to a file in a folder without write access", "locked_behind_link", 0555, 0666, false, false, true,
       no_create.c_str(), owned_by_user.c_str()},
      {"read-only file of another user", "others_read_only", 0777, 0444, true, false, false, not_written.c_str(),
       owned_by_other.c_str()},
      {"writable file of another user", "others", 0777, 0666, true, false, false, owned_by_other.c_str(),
       owned_by_other.c_str()},
      {"own file of another group", "other_group", 0777, 0664, false, true, false, other_group_owned.c_str(),
       owned_by_user.c_str()},
  };
  for (const Caller caller : {Caller::unprivileged, Caller::root, Caller::root_without_chown}) {
    if (in_child([&] { return std::string(become(caller) ? "" : "no"); }).output != "") {
      std::cout << "Cannot run as " << name_of(caller) << " here: its cases are left out.\n";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(caller)) + ": " + c.name);
      if (!as_root && (c.other_owner || c.other_group)) continue;
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      fs::permissions(folder_, fs::perms::all);
      const fs::path target = make_target(c.folder, c.folder_mode, c.file_mode, c.other_owner ? other_user : user_,
                                          c.other_group ? other_group : group_);
      const fs::path path = c.through_link ? folder_ / "link.txt" : target;
      if (c.through_link) fs::create_symlink(target, path);
      struct stat before {};
      const bool existed = stat(target.c_str(), &before) == 0;
      const std::vector<std::string> names_before = names_in(target.parent_path());

      const Child child = save_as(caller, path);
      ASSERT_TRUE(child.exited_with(0)) << child.wait_status;
      const Report report = parse(child.output);
      std::string reason = caller == Caller::unprivileged ? c.unprivileged
                           : caller == Caller::root       ? ""
                                                          : c.root_without_chown;
      if (const std::size_t at = reason.find("{folder}"); at != std::string::npos) {
        reason.replace(at, 8, target.parent_path().string());
      }
      if (reason.empty()) {
        ASSERT_EQ(report.status, 0) << report.message;
        EXPECT_EQ(read_file(target), new_model_);
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        if (existed) {
          EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
          EXPECT_EQ(after.st_uid, before.st_uid);
          EXPECT_EQ(after.st_gid, before.st_gid);
        }
        continue;
      }
      EXPECT_EQ(report.status, -1);
      EXPECT_EQ(report.message, "Cannot save the model to " + path.string() + ": " + reason + ".");
      EXPECT_TRUE(report.untouched);
      EXPECT_FALSE(report.dataset_asked);
      EXPECT_EQ(report.live_handles, 0);
      EXPECT_TRUE(report.events.empty()) << report.events.front();
      if (existed) {
        EXPECT_EQ(read_file(target), old_model_);
      }
      EXPECT_EQ(names_in(target.parent_path()), names_before);
      const std::vector<std::string> lines = train_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "train: model_save_refused: " + path.string() + ": " + reason);
      EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line == "train: dataset_created"; }));
    }
  }
}

// The replacement takes the old file's owner and group; where that fails at
// the save itself (the file changed after the check before training), the
// save fails and the old file stays, owner and all.
TEST_F(SaveRightsTest, OwnerThatCannotBeKeptAtTheSaveFailsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the old file another owner";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fchown fails" : "fchown works");
    const fs::path path = fresh_target(true);
    ASSERT_EQ(chown(path.c_str(), other_user, other_group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const Child child = save(path, fails ? FileFault{FilePoint::fchown, 0, EPERM} : FileFault{});
    ASSERT_TRUE(child.exited_with(0)) << child.wait_status;
    const Report report = parse(child.output);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, other_user);
    EXPECT_EQ(after.st_gid, other_group);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"model.txt"});
    if (!fails) {
      ASSERT_EQ(report.status, 0) << report.message;
      EXPECT_EQ(report.events.at(1), "fchown");
      EXPECT_EQ(read_file(path), new_model_);
      continue;
    }
    EXPECT_EQ(report.status, -1);
    EXPECT_EQ(report.message, save_failed);
    EXPECT_TRUE(report.untouched);
    EXPECT_EQ(report.live_handles, 0);
    ASSERT_GE(report.events.size(), 2u);
    EXPECT_EQ(report.events[1], "fchown failed");
    EXPECT_TRUE(std::none_of(report.events.begin(), report.events.end(),
                             [](const std::string& event) { return event.starts_with("rename"); }));
    EXPECT_EQ(read_file(path), old_model_);
    const std::vector<std::string> lines = train_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("train: model_save_failed: fchown ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(": Operation not permitted")) << lines.back();
  }
}

}  // namespace
}  // namespace arbor_fault
