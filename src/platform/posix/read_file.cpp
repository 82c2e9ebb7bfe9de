// Reading a whole regular file on POSIX. The path is examined with stat()
// first, so that a FIFO, a device or a directory is never opened; the file is
// then opened without blocking (O_NONBLOCK, in case the path was swapped for
// a FIFO in between) and examined again through the descriptor before a byte
// is read.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/read_to_end.h"

namespace arbor::platform {
namespace {

std::string system_reason(int code) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end of the file, reads that a signal interrupts retried.
bool read_descriptor_to_end(int fd, std::size_t expected, FileContents& out, std::string& reason) {
  return platform::read_to_end(expected, out, [&](char* into, std::size_t room) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t count = ::read(fd, into, room);
      if (count >= 0) return count;
      if (errno != EINTR) {
        reason = system_reason(errno);
        return -1;
      }
    }
  });
}

}  // namespace

FileRead read_regular_file(const char* path, FileContents& out, std::string& reason) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    const int code = errno;
    reason = system_reason(code);
    return code == ENOENT || code == ENOTDIR ? FileRead::missing : FileRead::unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = kind_of(status.st_mode);
    return FileRead::not_regular_file;
  }
  const Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int code = errno;
    reason = system_reason(code);
    return code == ENOENT || code == ENOTDIR ? FileRead::missing : FileRead::unreadable;
  }
  if (::fstat(file.get(), &status) != 0) {
    reason = system_reason(errno);
    return FileRead::unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = kind_of(status.st_mode);
    return FileRead::not_regular_file;
  }
  return read_descriptor_to_end(file.get(), static_cast<std::size_t>(status.st_size), out, reason) ? FileRead::done
                                                                                        : FileRead::unreadable;
}

}  // namespace arbor::platform
