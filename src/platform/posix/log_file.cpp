// The trace log file on POSIX. The temporary directory is usually shared
// between users: where another user's file (or a planted link or FIFO)
// already holds the log's name, the caller turns to a name of the user's
// own. The file is opened without following a link in its last component,
// created readable and writable by its owner only, and used only when it is
// a regular file of this user with no other name (a hard link
// planted by another user would otherwise point at one of the caller's
// files); a FIFO cannot block the open. One status query of the open file
// (statx) answers the owner, link and size tests and, where the file is as
// this process's last line left it, the last-byte test. Each line goes out
// in one write; a line cut short (a full disk) is ended by the next line's
// leading line feed.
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

// Read once: a process that changes its user id later keeps writing only to
// files of the user it had at its first line.
uid_t process_user() {
  static const uid_t user = geteuid();
  return user;
}

// Which file a status names: its device and inode, and its creation time,
// since a file deleted and made anew often gets the same inode number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born_s = 0;
  std::uint32_t born_ns = 0;
  bool known = false;  // false where the file system keeps no creation time
  bool operator==(const FileIdentity&) const = default;
};

// What one status query of the open log tells.
struct LogStatus {
  bool own_regular_file = false;  // a regular file of this user with no other name
  std::uintmax_t size = 0;
  FileIdentity file;
};

bool own_regular_file(mode_t mode, uid_t owner, std::uint64_t links) {
  return S_ISREG(mode) && owner == process_user() && links == 1;
}

// statx where the system has it; fstat where it does not (an old kernel, or a
// sandbox that refuses the call), without the creation time.
bool query_status(int fd, LogStatus& out) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0) {
    out.own_regular_file = own_regular_file(status.stx_mode, status.stx_uid, status.stx_nlink);
    out.size = status.stx_size;
    out.file.device = (std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor;
    out.file.inode = status.stx_ino;
    out.file.born_s = status.stx_btime.tv_sec;
    out.file.born_ns = status.stx_btime.tv_nsec;
    out.file.known = (status.stx_mask & STATX_BTIME) != 0;
    return true;
  }
  if (errno != ENOSYS && errno != EPERM) return false;
  struct stat plain {};
  if (::fstat(fd, &plain) != 0) return false;
  out.own_regular_file = own_regular_file(plain.st_mode, plain.st_uid, plain.st_nlink);
  out.size = static_cast<std::uintmax_t>(plain.st_size);
  return true;
}

// The file that this process's last line went to and where that line ended
// when it went out whole; when the file opened for the next line is that
// file at that size, the status query has shown that it ends with a line
// feed, and its last byte need not be read. A file that another process
// wrote to in between has another size, and its last byte is read. Used only
// under the trace log's lock, which writes lines one at a time.
struct LineEnd {
  FileIdentity file;
  std::uintmax_t end = 0;
  bool whole = false;
};
constinit LineEnd last_line_end;
constinit LineEnd opened;  // the file open now, its size when opened, and whether it ends a line

bool ends_with_own_line(const FileIdentity& file, std::uintmax_t size) {
  return size == 0 || (last_line_end.whole && file.known && last_line_end.file == file && last_line_end.end == size);
}

// Whether a file of size bytes ends with something other than a line feed:
// a line that was only partly written.
bool ends_inside_a_line(int fd, std::uintmax_t size) {
  if (size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n';
}

}  // namespace

LogFile LogFile::open_for_line(const std::filesystem::path::string_type& path, std::uintmax_t size_limit,
                               bool& taken) noexcept {
  taken = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) {
    // Another user's owner-only file refuses the open; a planted link
    // refuses O_NOFOLLOW. A missing folder is no one's: nothing to turn to.
    taken = errno == EACCES || errno == EPERM || errno == ELOOP;
    return LogFile(nullptr, 0);
  }
  LogStatus status;
  if (!query_status(fd, status) || !status.own_regular_file) {
    taken = true;
    ::close(fd);
    return LogFile(nullptr, 0);
  }
  // Emptied only after the checks, so that another user's file stays intact.
  std::uintmax_t size = status.size;
  if (size > size_limit && ::ftruncate(fd, 0) == 0) size = 0;
  opened = {status.file, size, ends_with_own_line(status.file, size)};
  return LogFile(handle_of(fd), size);
}

bool LogFile::taken_by_other(const std::filesystem::path::string_type& path) noexcept {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  return !own_regular_file(status.st_mode, status.st_uid, static_cast<std::uint64_t>(status.st_nlink));
}

std::string LogFile::user_suffix() noexcept {
  try {
    std::string suffix = std::to_string(process_user());
    suffix.insert(suffix.begin(), '-');
    return suffix;
  } catch (...) {
    return {};
  }
}

LogFile::~LogFile() {
  if (handle_ != nullptr) ::close(fd_of(handle_));
}

void LogFile::write_line(std::string_view head, std::string_view tail) noexcept {
  const int fd = fd_of(handle_);
  static char line_feed = '\n';
  iovec parts[3];
  int count = 0;
  std::size_t length = head.size() + tail.size();
  if (!opened.whole && ends_inside_a_line(fd, size_)) {
    parts[count++] = {&line_feed, 1};
    ++length;
  }
  parts[count++] = {const_cast<char*>(head.data()), head.size()};
  parts[count++] = {const_cast<char*>(tail.data()), tail.size()};
  // One O_APPEND writev lands whole next to other processes' lines. What a
  // short write leaves out is not sent after it: it could land behind
  // another process's line, and the next line starts on a line of its own.
  ssize_t written = 0;
  while ((written = ::writev(fd, parts, count)) < 0 && errno == EINTR) {
  }
  const bool whole = written >= 0 && static_cast<std::size_t>(written) == length && !tail.empty() &&
                     tail.back() == '\n';
  last_line_end = {opened.file, size_ + length, whole};
}

}  // namespace arbor::platform
