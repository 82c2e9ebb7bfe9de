// The trace log file on POSIX. The temporary directory is usually shared
// between users, so the file is opened without following a link in its last
// component, created readable and writable by its owner only, and used only
// when it is a regular file of this user with no other name (a hard link
// planted by another user would otherwise point at one of the caller's
// files); a FIFO cannot block the open. Each line goes out in one write; a
// line cut short (a full disk) is ended by the next line's leading line feed.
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
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

// Whether the file's last byte is something other than a line feed: a line
// that was only partly written.
bool ends_inside_a_line(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

int open_log(const std::filesystem::path& path, int mode_flags) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | mode_flags,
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
  const int fd = fd_of(handle_);
  static char line_feed = '\n';
  iovec parts[3];
  int count = 0;
  if (ends_inside_a_line(fd)) parts[count++] = {&line_feed, 1};
  parts[count++] = {const_cast<char*>(head.data()), head.size()};
  parts[count++] = {const_cast<char*>(tail.data()), tail.size()};
  // One O_APPEND writev lands whole next to other processes' lines. What a
  // short write leaves out is not sent after it: it could land behind
  // another process's line, and the next line starts on a line of its own.
  while (::writev(fd, parts, count) < 0 && errno == EINTR) {
  }
}

}  // namespace arbor::platform
