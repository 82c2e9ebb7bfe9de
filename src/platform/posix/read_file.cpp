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

// Reads to the end of the file: one read of the expected size and one that
// finds the end, more only when the file grows meanwhile.
bool read_to_end(int fd, std::size_t expected, FileContents& out, std::string& reason) {
  std::size_t capacity = expected + 1;
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(capacity + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t larger = capacity * 2;
      std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(larger + 1);
      std::memcpy(grown.get(), bytes.get(), size);
      bytes = std::move(grown);
      capacity = larger;
    }
    const ssize_t count = ::read(fd, bytes.get() + size, capacity - size);
    if (count < 0) {
      if (errno == EINTR) continue;
      reason = system_reason(errno);
      return false;
    }
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  bytes[size] = '\0';
  out.bytes = std::move(bytes);
  out.size = size;
  return true;
}

}  // namespace

FileRead read_regular_file(const char* path, FileContents& out, std::string& reason) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::missing;
    reason = system_reason(errno);
    return FileRead::unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = kind_of(status.st_mode);
    return FileRead::not_regular_file;
  }
  const Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::missing;
    reason = system_reason(errno);
    return FileRead::unreadable;
  }
  if (::fstat(file.get(), &status) != 0) {
    reason = system_reason(errno);
    return FileRead::unreadable;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = kind_of(status.st_mode);
    return FileRead::not_regular_file;
  }
  return read_to_end(file.get(), static_cast<std::size_t>(status.st_size), out, reason) ? FileRead::done
                                                                                        : FileRead::unreadable;
}

}  // namespace arbor::platform
