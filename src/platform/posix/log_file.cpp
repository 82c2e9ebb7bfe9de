// The trace log file on POSIX. The temporary directory is usually shared
// between users, so the file is opened without following a link in its last
// component, created readable and writable by its owner only, and used only
// when it is a regular file of this user; a FIFO cannot block the open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

int fd_of(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1; }
void* handle_of(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }

bool is_own_regular_file(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

int open_log(const std::filesystem::path& path, int mode_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | mode_flags,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  if (!is_own_regular_file(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LogFile LogFile::open_for_append(const std::filesystem::path& path) noexcept {
  const int fd = open_log(path, O_APPEND);
  return LogFile(fd < 0 ? nullptr : handle_of(fd));
}

LogFile LogFile::open_for_truncate(const std::filesystem::path& path) noexcept {
  // Truncating only after the checks keeps another user's file intact.
  const int fd = open_log(path, 0);
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return LogFile(nullptr);
  }
  return LogFile(fd < 0 ? nullptr : handle_of(fd));
}

LogFile::~LogFile() {
  if (handle_ != nullptr) ::close(fd_of(handle_));
}

void LogFile::write_line(std::string_view head, std::string_view tail) noexcept {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
  const int fd = fd_of(handle_);
  std::size_t total = head.size() + tail.size();
  int count = 2;
  iovec* next = parts;
  // A single O_APPEND writev lands whole; the loop only covers short writes.
  while (total > 0) {
    const ssize_t written = ::writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    total -= static_cast<std::size_t>(written);
    std::size_t left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace arbor::platform
