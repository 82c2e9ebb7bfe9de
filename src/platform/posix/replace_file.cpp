// Replacing a file's contents on POSIX: a new file beside the target, written
// in full, fsync'd and closed with every status checked, then renamed over
// the target, whose folder is fsync'd so that the rename itself lasts. A
// crash at any moment leaves the old file or the complete new one, and no
// temporary file that outlives the process: where the system allows it the
// file has no name (O_TMPFILE) until it is complete, when it is linked under
// a unique name through /proc/self/fd just before the rename; a named one
// (from the start, elsewhere) is locked while it exists, and removed by a
// later save into the folder once its process has ended. The rights it needs
// are judged first, as open(2) would judge them for this process, so that a
// save that cannot happen is refused before any work.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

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

// 0, or the errno with which the kernel refuses this process mode (W_OK,
// X_OK) on path, judged by the effective ids as open(2) judges them (so root
// may write a 0444 file, as fopen would, but not on a read-only mount).
// With real and effective ids equal the plain check gives the same answer
// without the newer system call behind AT_EACCESS, which some sandboxes
// refuse outright.
int access_refusal(const fs::path& path, int mode) {
  const int flags = ::getuid() == ::geteuid() && ::getgid() == ::getegid() ? 0 : AT_EACCESS;
  return ::faccessat(AT_FDCWD, path.empty() ? "." : path.c_str(), mode, flags) == 0 ? 0 : errno;
}

// Whether this process may give a file any owner and group (CAP_CHOWN).
bool may_give_any_owner() {
#if defined(__linux__)
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) == 0) {
    return ((data[CAP_CHOWN / 32].effective >> (CAP_CHOWN % 32)) & 1u) != 0;
  }
#endif
  return ::geteuid() == 0;
}

bool is_member_of(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Why a new file in folder, made by this process, could not be given the
// owner and group of the file it replaces (chown(2)'s rules: only CAP_CHOWN
// gives a file away; an owner may pick any group of its own); empty when it
// could.
std::string owner_refusal(const struct stat& old_file, const fs::path& folder) {
  struct stat folder_status {};
  const bool folder_group = ::stat(folder.empty() ? "." : folder.c_str(), &folder_status) == 0 &&
                            (folder_status.st_mode & S_ISGID) != 0;
  const gid_t new_group = folder_group ? folder_status.st_gid : ::getegid();
  const bool owner_kept = old_file.st_uid == ::geteuid();
  const bool group_kept = old_file.st_gid == new_group || (owner_kept && is_member_of(old_file.st_gid));
  if ((owner_kept && group_kept) || may_give_any_owner()) return {};
  if (!owner_kept) {
    return "the file belongs to user " + std::to_string(old_file.st_uid) +
           ", and this process cannot give its replacement to another user";
  }
  return "the file belongs to group " + std::to_string(old_file.st_gid) +
         ", and this process cannot give its replacement that group";
}

std::string temporary_name_for(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t stamp = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return platform::temporary_name(target.filename().string(), static_cast<std::uint64_t>(::getpid()),
                                  counter.fetch_add(1), stamp);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the kernel or the file system lacks O_TMPFILE (as opposed to
// refusing this create for a reason that a named file would meet too).
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The temporary file: closed and removed by the destructor unless it was
// renamed into place. Without a name until it is complete where the system
// allows it; named from the start otherwise. Once named, it is locked
// (flock) until it is renamed or removed, so that another process's removal
// of stale files leaves it alone.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  // A new file beside target: readable and writable as the target is, or as
  // the umask allows for a new file (0666 less the umask, as fopen creates).
  bool create(const Target& target, std::string& reason) {
    const mode_t mode = target.exists ? (target.status.st_mode & 0777) : 0666;
    const fs::path folder = target.path.parent_path();
    folder_ = folder.empty() ? fs::path(".") : folder;
    target_name_ = target.path;
#if defined(O_TMPFILE)
    const int fd = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && ::access(descriptor_path(fd).c_str(), F_OK) == 0) {
      fd_ = fd;
      ::flock(fd_, LOCK_EX | LOCK_NB);  // for the moment it has a name
      return true;
    }
    if (fd >= 0) {
      ::close(fd);  // no /proc to link it through
    } else if (!lacks_unnamed_files(errno)) {
      reason = failure_of("open", folder_, errno);
      return false;
    }
#endif
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      fs::path candidate = folder / temporary_name_for(target.path);
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        // Taken by another machine's removal of stale files: a new name.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
          ::close(fd);
          continue;
        }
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

  // The old file's owner and group and its exact bits. An owner that cannot
  // be kept fails the save: the check before the work refuses that case, so
  // it is met here only when the file changed in between.
  bool copy_permissions(const Target& target, std::string& reason) {
    if (!target.exists) return true;
    struct stat own {};
    if (::fstat(fd_, &own) != 0) {
      reason = failure_of("fstat", shown_path(), errno);
      return false;
    }
    if ((own.st_uid != target.status.st_uid || own.st_gid != target.status.st_gid) &&
        ::fchown(fd_, target.status.st_uid, target.status.st_gid) != 0) {
      reason = failure_of("fchown", shown_path(), errno);
      return false;
    }
    if (::fchmod(fd_, target.status.st_mode & 07777) != 0) {
      reason = failure_of("fchmod", shown_path(), errno);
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
        reason = failure_of("write", shown_path(), written < 0 ? errno : EIO);
        return false;
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  bool sync(std::string& reason) {
    if (::fsync(fd_) == 0) return true;
    reason = failure_of("fsync", shown_path(), errno);
    return false;
  }

  // Gives a complete file without a name its unique name beside the target.
  bool name(std::string& reason) {
    if (!path_.empty()) return true;
    const std::string source = descriptor_path(fd_);
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      fs::path candidate = folder_ / temporary_name_for(target_name_);
      if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST && errno != EINTR) {
        reason = failure_of("linkat", candidate, errno);
        return false;
      }
    }
    reason = failure_of("linkat", folder_ / temporary_name_for(target_name_), EEXIST);
    return false;
  }

  bool close(std::string& reason) {
    // The lock lives on in a second descriptor of the same open file until
    // the rename.
    lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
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
  // The file as a failure names it: its path, or its folder before it has one.
  const fs::path& shown_path() const { return path_.empty() ? folder_ : path_; }

  int fd_ = -1;
  int lock_fd_ = -1;
  fs::path path_;  // empty while it has no name
  fs::path folder_;
  fs::path target_name_;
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

bool check_file_replaceable(const fs::path& path, std::string& reason) {
  Target target;
  if (!resolve_target(path, target, reason)) return false;
  const fs::path folder = target.path.parent_path();
  const std::string named = target.path == path ? "the file" : "the file it links to, " + target.path.string() + ",";
  if (const int error = access_refusal(folder, W_OK | X_OK); error != 0) {
    reason = "no file can be created in the folder " + (folder.empty() ? std::string(".") : folder.string()) + " (" +
             std::generic_category().message(error) + ")";
    return false;
  }
  if (!target.exists) return true;
  if (const int error = access_refusal(target.path, W_OK); error != 0) {
    reason = named + " may not be written (" + std::generic_category().message(error) + ")";
    return false;
  }
  reason = owner_refusal(target.status, folder);
  return reason.empty();
}

bool replace_file_contents(const fs::path& path, std::string_view bytes, std::string& reason) {
  Target target;
  if (!resolve_target(path, target, reason)) return false;
  remove_stale_temporary_files(target.path.parent_path());
  TemporaryFile file;
  if (!file.create(target, reason) || !file.copy_permissions(target, reason) || !file.write_all(bytes, reason) ||
      !file.sync(reason) || !file.name(reason) || !file.close(reason) || !file.rename_over(target.path, reason)) {
    return false;
  }
  sync_folder(target.path.parent_path());
  return true;
}

}  // namespace arbor::platform
