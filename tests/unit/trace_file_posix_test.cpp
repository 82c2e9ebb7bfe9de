// The trace log file in a temporary directory shared between users (POSIX):
// created for its owner only, never a planted link, FIFO or another user's
// file, and named for its user where such a file holds the shared name.
// Windows temporary directories belong to their user.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>

#include "test_support.h"
#include "trace/trace_log.h"

// statx as the library calls it from this executable: the real one, or a
// refusal with the armed errno, as an old kernel or a sandbox gives it.
std::atomic<int> statx_refusal{0};

extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  if (const int error = statx_refusal.load(); error != 0) {
    errno = error;
    return -1;
  }
  using Real = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "statx"));
  return real(dirfd, path, flags, mask, out);
}

namespace {

using arbor_test::ScratchTempDir;
using arbor::trace::append_trace_line;

TEST(TraceFile, FirstLineCreatesTheFileForItsOwnerOnly) {
  ScratchTempDir temp;
  append_trace_line("t", "first");
  struct stat status {};
  ASSERT_EQ(stat(temp.log_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(arbor_test::read_log(temp.log_path()).size(), 1u);
}

TEST(TraceFile, PlantedLinkNeitherReceivesALineNorIsTruncated) {
  ScratchTempDir temp;
  ScratchTempDir elsewhere;  // TMPDIR now points here; point it back below
  const auto victim = elsewhere.path() / "victim";
  arbor_test::write_bytes(victim, 10485761);
  setenv("TMPDIR", temp.path().c_str(), 1);
  std::filesystem::create_symlink(victim, temp.log_path());

  append_trace_line("t", "must not land");
  EXPECT_EQ(std::filesystem::file_size(victim), 10485761u) << "not truncated, not appended";
  EXPECT_TRUE(std::filesystem::is_symlink(temp.log_path()));
}

TEST(TraceFile, PlantedFifoDoesNotBlock) {
  ScratchTempDir temp;
  ASSERT_EQ(mkfifo(temp.log_path().c_str(), 0666), 0);
  append_trace_line("t", "dropped");  // would block forever if opened without O_NONBLOCK
  SUCCEED();
}

TEST(TraceFile, AnotherUsersFileIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  ScratchTempDir temp;
  std::ofstream(temp.log_path()) << "theirs\n";
  ASSERT_EQ(chown(temp.log_path().c_str(), 65534, 65534), 0);
  append_trace_line("t", "not into their file");
  EXPECT_EQ(arbor_test::read_file(temp.log_path()), "theirs\n");
}

TEST(TraceFile, HardLinkedLogIsLeftAlone) {
  ScratchTempDir temp;
  const auto other_name = temp.path() / "other_name";
  arbor_test::write_bytes(other_name, 10485761);
  std::filesystem::create_hard_link(other_name, temp.log_path());

  append_trace_line("t", "must not land");
  EXPECT_EQ(std::filesystem::file_size(other_name), 10485761u) << "not truncated, not appended";
}

TEST(TraceFile, LineCutShortIsEndedByTheNextLine) {
  ScratchTempDir temp;
  std::ofstream(temp.log_path(), std::ios::binary) << "2026-01-01 00:00:00.000000 [t] cut sh";
  chmod(temp.log_path().c_str(), 0600);
  append_trace_line("t", "next");
  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "cut sh");
  EXPECT_EQ(lines[1].tag, "t");
  EXPECT_EQ(lines[1].message, "next");
}

// After a whole line of this process, the next one trusts the file's end only
// while the file is as that line left it.
TEST(TraceFile, LineCutShortByAnotherWriterAfterOursIsEnded) {
  ScratchTempDir temp;
  append_trace_line("t", "ours");
  std::ofstream(temp.log_path(), std::ios::binary | std::ios::app) << "2026-01-01 00:00:00.000000 [t] cut sh";
  append_trace_line("t", "next");
  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message, "cut sh");
  EXPECT_EQ(lines[2].message, "next");
}

TEST(TraceFile, WithoutStatxTheChecksAndLinesStillHold) {
  for (const int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    ScratchTempDir temp;
    statx_refusal = error;
    append_trace_line("t", "first");
    std::ofstream(temp.log_path(), std::ios::binary | std::ios::app) << "cut sh";
    append_trace_line("t", "next");
    const auto other_name = temp.path() / "other_name";
    std::filesystem::create_hard_link(temp.log_path(), other_name);
    append_trace_line("t", "must not land");
    statx_refusal = 0;
    const auto lines = arbor_test::read_log(temp.log_path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "first");
    EXPECT_EQ(lines[1].message, "cut sh");
    EXPECT_EQ(lines[2].message, "next");
  }
}

// Whatever the folder's mode, the log is arbor.log; where another user's
// file (or a planted link) holds that name, the user's own arbor-<uid>.log
// beside it takes the lines, and log_file_path names the file in use.
TEST(TraceFile, TakenNameGivesTheUserALogOfTheirOwn) {
  const std::string own_name = "arbor-" + std::to_string(geteuid()) + ".log";
  struct Case {
    const char* name;
    mode_t mode;
    bool plant_link;
  };
  const Case cases[] = {
      {"owner only", 0700, false},
      {"everyone writes, sticky (/tmp)", 01777, false},
      {"name taken by a link", 01777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchTempDir temp;
    ASSERT_EQ(chmod(temp.path().c_str(), c.mode), 0);
    if (c.plant_link) std::filesystem::create_symlink(temp.path() / "elsewhere", temp.log_path());
    append_trace_line("t", "one line");
    const auto used = c.plant_link ? temp.path() / own_name : temp.log_path();
    EXPECT_EQ(arbor_test::read_log(used).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "elsewhere"));
    if (!c.plant_link) {
      EXPECT_FALSE(std::filesystem::exists(temp.path() / own_name));
    }
    std::filesystem::path reported;
    ASSERT_TRUE(arbor::trace::log_file_path(reported));
    EXPECT_EQ(reported, used);
  }
}

// Two users of one shared folder with no TMPDIR of their own: the first
// user's lines go to arbor.log, the second user's to a log of their own
// beside it, not dropped.
// The other user is a child of this process that has written no line yet
// (each test runs in a process of its own), since a process writes to the
// files of the user it had at its first line.
TEST(TraceFile, SecondUserOfASharedFolderKeepsTheirLines) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  constexpr uid_t nobody = 65534;
  ScratchTempDir temp;
  ASSERT_EQ(chmod(temp.path().c_str(), 01777), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    append_trace_line("t", "the first user's line");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  append_trace_line("t", "the second user's line");

  const auto theirs = temp.log_path();
  const auto ours = temp.path() / ("arbor-" + std::to_string(geteuid()) + ".log");
  const struct Expected {
    std::filesystem::path path;
    uid_t owner;
    const char* line;
  } logs[] = {{theirs, nobody, "the first user's line"}, {ours, geteuid(), "the second user's line"}};
  for (const Expected& log : logs) {
    SCOPED_TRACE(log.path.string());
    struct stat file {};
    ASSERT_EQ(stat(log.path.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, log.owner);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    const auto lines = arbor_test::read_log(log.path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, log.line);
  }
}

TEST(TraceFile, EmptyTmpdirCountsAsUnset) {
  ScratchTempDir temp;
  setenv("TMPDIR", "", 1);
  setenv("TMP", temp.path().c_str(), 1);  // the next variable looked at, instead of the shared /tmp
  append_trace_line("t", "lands in TMP");
  unsetenv("TMP");
  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "lands in TMP");
}

}  // namespace
