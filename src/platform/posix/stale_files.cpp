// Removing the temporary files that processes which ended inside a call left
// behind, on POSIX. A file's process is known by the pid in its name, and a
// live one keeps its file locked (flock) for as long as the file exists, so a
// file is taken for stale only when no process of that pid runs and its lock
// can be had, and only a regular file of the current user is removed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

// Whether a process of that pid may be running: one that this process may
// not signal is running too.
bool process_may_be_running(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the entry name of the folder open as folder_fd when it is a stale
// file of the current user, still the file that was examined.
void remove_if_stale(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
    // A file system without locks leaves the pid to decide alone.
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    struct stat named {};
    if (unlocked && ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(folder_fd, name, 0);
    }
  }
  ::close(fd);
}

}  // namespace

void remove_stale_temporary_files(const std::filesystem::path& folder) noexcept {
  DIR* const entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) return;
  const std::uint64_t own_pid = static_cast<std::uint64_t>(::getpid());
  while (const dirent* entry = ::readdir(entries)) {
    std::uint64_t pid = 0;
    if (!pid_of_temporary_name(std::string_view(entry->d_name), pid)) continue;
    if (pid == own_pid || process_may_be_running(pid)) continue;
    remove_if_stale(::dirfd(entries), entry->d_name);
  }
  ::closedir(entries);
}

}  // namespace arbor::platform
