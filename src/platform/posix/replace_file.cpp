// Replacing a file's contents on POSIX: a new file beside the target, written
// in full, fsync'd and closed with every status checked, then renamed over
// the target, whose folder is fsync'd so that the rename itself lasts. A
// crash at any moment leaves the old file or the complete new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path (Linux's MAXSYMLINKS).
constexpr int max_link_hops = 40;
// The target's name as it appears in the temporary name, so that the latter
// stays within NAME_MAX.
constexpr int max_name_attempts = 100;

std::string failure_of(const char* step, const fs::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::generic_category().message(error);
}

// What the path finally names once every symbolic link on the way is
// followed. A link whose target does not exist yields that target: it is
// created there, as fopen through the link would create it.
struct Target {
  fs::path path;
  bool exists = false;
  struct stat status {};
};

bool resolve_target(const fs::path& path, Target& target, std::string& reason) {
  fs::path current = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        reason = failure_of("lstat", current, errno);
        return false;
      }
      target.path = current;
      target.exists = false;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      if (!S_ISREG(status.st_mode)) {
        reason = "replace " + current.string() + ": not a regular file";
        return false;
      }
      target.path = current;
      target.exists = true;
      target.status = status;
      return true;
    }
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    ssize_t length = 0;
    while ((length = ::readlink(current.c_str(), link.data(), link.size())) == static_cast<ssize_t>(link.size())) {
      link.resize(link.size() * 2);
    }
    if (length < 0) {
      reason = failure_of("readlink", current, errno);
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    const fs::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  reason = failure_of("resolve", path, ELOOP);
  return false;
}

std::string temporary_name_for(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t stamp = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return platform::temporary_name(target.filename().string(), static_cast<std::uint64_t>(::getpid()),
                                  counter.fetch_add(1), stamp);
}

// The temporary file: closed and removed by the destructor unless it was
// renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // A new file beside target: readable and writable as the target is, or as
  // the umask allows for a new file (0666 less the umask, as fopen creates).
  bool create(const Target& target, std::string& reason) {
    const mode_t mode = target.exists ? (target.status.st_mode & 0777) : 0666;
    const fs::path folder = target.path.parent_path();
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      fs::path candidate = folder / temporary_name_for(target.path);
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST && errno != EINTR) {
        reason = failure_of("open", candidate, errno);
        return false;
      }
    }
    reason = failure_of("open", folder / temporary_name_for(target.path), EEXIST);
    return false;
  }

  // The old file's owner (where this process may set it) and exact bits.
  bool copy_permissions(const Target& target, std::string& reason) {
    if (!target.exists) return true;
    struct stat own {};
    if (::fstat(fd_, &own) == 0 && (own.st_uid != target.status.st_uid || own.st_gid != target.status.st_gid)) {
      if (::fchown(fd_, target.status.st_uid, target.status.st_gid) != 0) {
        // Not ours to give away: the new file stays this process's.
      }
    }
    if (::fchmod(fd_, target.status.st_mode & 07777) != 0) {
      reason = failure_of("fchmod", path_, errno);
      return false;
    }
    return true;
  }

  bool write_all(std::string_view bytes, std::string& reason) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        reason = failure_of("write", path_, written < 0 ? errno : EIO);
        return false;
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  bool sync_and_close(std::string& reason) {
    if (::fsync(fd_) != 0) {
      reason = failure_of("fsync", path_, errno);
      return false;
    }
    // The descriptor is gone whatever close answers; an error means the data
    // may not have reached the file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      reason = failure_of("close", path_, errno);
      return false;
    }
    return true;
  }

  bool rename_over(const fs::path& target, std::string& reason) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      reason = failure_of("rename", path_, errno);
      return false;
    }
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

// The rename is in place and the file complete; a folder that cannot be
// synced (some file systems refuse fsync on a folder) changes neither, so it
// is not a failure.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file_contents(const fs::path& path, std::string_view bytes, std::string& reason) {
  Target target;
  if (!resolve_target(path, target, reason)) return false;
  TemporaryFile file;
  if (!file.create(target, reason) || !file.copy_permissions(target, reason) || !file.write_all(bytes, reason) ||
      !file.sync_and_close(reason) || !file.rename_over(target.path, reason)) {
    return false;
  }
  sync_folder(target.path.parent_path());
  return true;
}

}  // namespace arbor::platform
