// A call's own file in the temporary directory on POSIX, mode 0600, written
// in full with every status checked. Where the system allows it, a file
// without a name (O_TMPFILE) that LightGBM opens through /proc/self/fd/N, so
// that nothing is left should the process end inside the call; otherwise an
// exclusive create of a named file (no link or existing entry is ever
// followed), kept open and locked until the destructor unlinks it, so that
// the next call of another process can tell it from a live process's file.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <system_error>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

namespace fs = std::filesystem;

constexpr int max_name_attempts = 100;

std::string failure_of(const char* step, const fs::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::generic_category().message(error);
}

fs::path candidate_in(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t stamp =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return folder / temporary_name(std::string("input.json"), static_cast<std::uint64_t>(::getpid()),
                                 counter.fetch_add(1), stamp);
}

bool write_all(int fd, std::string_view bytes, const fs::path& path, std::string& reason) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reason = failure_of("write", path, written < 0 ? errno : EIO);
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file without a name in folder, which can be opened again through
// /proc/self/fd; -1 where the file system, the kernel or a missing /proc
// does not allow that, or on any other failure (the named file's create
// then reports it).
int open_unnamed(const fs::path& folder) {
#if defined(O_TMPFILE)
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const int reopened = ::open(descriptor_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (reopened >= 0) {
    ::close(reopened);
    return fd;
  }
  ::close(fd);
#else
  (void)folder;
#endif
  return -1;
}

}  // namespace

void remove_stale_private_copies() noexcept {
  fs::path folder;
  if (temp_directory(folder)) remove_stale_temporary_files(folder);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : path_(std::move(other.path_)), narrow_path_(std::move(other.narrow_path_)), handle_(other.handle_) {
  other.path_.clear();
  other.narrow_path_.clear();
  other.handle_ = -1;
}

PrivateFile::~PrivateFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool PrivateFile::create(std::string_view bytes, std::string& reason) {
  fs::path folder;
  if (!temp_directory(folder)) {
    reason = "the temporary directory cannot be determined";
    return false;
  }
  if (const int fd = open_unnamed(folder); fd >= 0) {
    if (!write_all(fd, bytes, folder, reason)) {
      ::close(fd);
      return false;
    }
    handle_ = fd;
    narrow_path_ = descriptor_path(fd);
    return true;
  }
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    fs::path candidate = candidate_in(folder);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      reason = failure_of("open", candidate, errno);
      return false;
    }
    // The lock tells the next call of another process that this file's owner
    // is alive; it lasts as long as the descriptor. Another machine's call
    // that took it first is removing the file: a new name then. Without
    // locks in the file system the pid in the name must serve alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    if (!write_all(fd, bytes, candidate, reason)) {
      ::unlink(candidate.c_str());
      ::close(fd);
      return false;
    }
    path_ = std::move(candidate);
    handle_ = fd;
    narrow_path_ = path_.string();
    return true;
  }
  reason = failure_of("open", candidate_in(folder), EEXIST);
  return false;
}

}  // namespace arbor::platform
