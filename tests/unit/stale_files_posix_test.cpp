// Removing the temporary files of processes that ended inside a call, on
// POSIX: only files of the library's naming whose process is gone and whose
// lock is free, never a live process's file, a link or a folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using arbor::platform::temporary_name;

// The pid of a process that has ended (and been reaped).
pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StaleTemporaryFiles, OnlyFilesOfEndedProcessesWithTheirLockFreeAreRemoved) {
  arbor_test::ScratchTempDir temp;
  const fs::path folder = temp.path();
  const pid_t ended = ended_process();
  auto named = [&](const std::string& target, pid_t pid) {
    return folder / temporary_name(target, static_cast<std::uint64_t>(pid), 0, 0);
  };
  const fs::path stale = named("a", ended);
  const fs::path own = named("b", getpid());
  const fs::path running = named("c", getppid());
  const fs::path locked = named("d", ended);
  const fs::path link = named("e", ended);
  const fs::path folder_entry = named("f", ended);
  const fs::path other_name = folder / ".arbor-notes.txt";
  for (const fs::path& path : {stale, own, running, locked, other_name}) std::ofstream(path) << "x";
  fs::create_symlink(stale, link);
  fs::create_directory(folder_entry);
  // Held by another open file, as the process that made it holds it.
  const int lock = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  arbor::platform::remove_stale_temporary_files(folder);
  close(lock);
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {own, running, locked, other_name, folder_entry}) {
    EXPECT_TRUE(fs::exists(kept)) << kept.filename();
  }
  EXPECT_TRUE(fs::is_symlink(link));

  arbor::platform::remove_stale_temporary_files(folder);
  EXPECT_FALSE(fs::exists(locked)) << "its lock is free once its holder closed it";
}

}  // namespace
