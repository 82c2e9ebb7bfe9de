// The file-system interposer of the save fault tests (see file_faults.h).
// The definitions must reach the dynamic symbol table: the executable is
// linked with ENABLE_EXPORTS.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "file_faults.h"

namespace arbor_fault {
namespace {

namespace fs = std::filesystem;

struct State {
  std::mutex lock;
  bool watching = false;
  std::string folder;
  FileFault fault;
  std::set<int> temporary_fds;
  std::set<int> folder_fds;
  std::vector<std::string> events;
  std::size_t written = 0;
};

State& state() {
  static State* instance = new State;  // never destroyed: used until exit
  return *instance;
}

template <class Function>
Function real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "file_interposer: no real %s (%s)\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

#define REAL(function) static const auto real_##function = real<decltype(&::function)>(#function)

bool same_folder(const fs::path& folder, const std::string& watched) {
  std::error_code error;
  return fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, error) == fs::path(watched);
}

bool in_folder(const State& s, const char* path) {
  return s.watching && path != nullptr && same_folder(fs::path(path).parent_path(), s.folder);
}

// Ends the process or makes the call fail, as armed for point.
bool strikes(State& s, FilePoint point) { return s.fault.point == point; }
int fail(State& s, const std::string& event, int error) {
  s.events.push_back(event + " failed");
  errno = error;
  return -1;
}
void end_process_if_killing(State& s) {
  if (s.fault.kill) _exit(killed_status);
}

int open_tracked(const char* path, int flags, mode_t mode, int (*open_function)(const char*, int, ...)) {
  State& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  // A file without a name (O_TMPFILE holds O_DIRECTORY's bit): refused in
  // any folder when asked, tracked in the watched one.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (s.watching && unnamed && s.fault.no_unnamed_files) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (s.watching && path != nullptr && unnamed && same_folder(path, s.folder)) {
    if (strikes(s, FilePoint::create)) {
      end_process_if_killing(s);
      return fail(s, "create", s.fault.error);
    }
    const int fd = open_function(path, flags, mode);
    s.events.push_back(fd < 0 ? "create failed" : "create");
    if (fd >= 0) s.temporary_fds.insert(fd);
    return fd;
  }
  // The folder itself, opened to sync the rename.
  if (s.watching && path != nullptr && (flags & O_DIRECTORY) != 0 && same_folder(path, s.folder)) {
    const int fd = open_function(path, flags, mode);
    if (fd >= 0) s.folder_fds.insert(fd);
    return fd;
  }
  if (!in_folder(s, path)) {
    guard.unlock();
    return open_function(path, flags, mode);
  }
  const std::string name = fs::path(path).filename().string();
  if ((flags & O_CREAT) != 0) {
    if (strikes(s, FilePoint::create)) {
      end_process_if_killing(s);
      return fail(s, "create " + name, s.fault.error);
    }
    const int fd = open_function(path, flags, mode);
    s.events.push_back("create " + name + (fd < 0 ? " failed" : ""));
    if (fd >= 0) s.temporary_fds.insert(fd);
    return fd;
  }
  return open_function(path, flags, mode);
}

}  // namespace

void watch_folder(const fs::path& folder, const FileFault& fault) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.watching = true;
  s.folder = fs::weakly_canonical(folder).string();
  s.fault = fault;
  s.temporary_fds.clear();
  s.folder_fds.clear();
  s.events.clear();
  s.written = 0;
}

std::vector<std::string> file_events() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.events;
}

std::size_t bytes_written() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.written;
}

}  // namespace arbor_fault

using namespace arbor_fault;

// The test's code is built with hidden visibility; these must be seen.
#define INTERPOSED __attribute__((visibility("default")))

extern "C" {

INTERPOSED int open(const char* path, int flags, ...) {
  REAL(open);
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return open_tracked(path, flags, mode, real_open);
}

INTERPOSED int open64(const char* path, int flags, ...) {
  REAL(open64);
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return open_tracked(path, flags, mode, real_open64);
}

INTERPOSED ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(write);
  State& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.temporary_fds.count(fd) == 0) {
    guard.unlock();
    return real_write(fd, buffer, count);
  }
  std::size_t allowed = count;
  const bool limited = strikes(s, FilePoint::write);
  if (limited) {
    const std::size_t left = s.fault.after_bytes > s.written ? s.fault.after_bytes - s.written : 0;
    if (left == 0) {
      end_process_if_killing(s);
      return fail(s, "write " + std::to_string(count), s.fault.error);
    }
    allowed = count < left ? count : left;
  }
  const ssize_t written = real_write(fd, buffer, allowed);
  if (written > 0) s.written += static_cast<std::size_t>(written);
  s.events.push_back("write " + std::to_string(written));
  if (limited && s.written >= s.fault.after_bytes) end_process_if_killing(s);
  return written;
}

INTERPOSED int fchown(int fd, uid_t owner, gid_t group) {
  REAL(fchown);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.temporary_fds.count(fd) == 0) return real_fchown(fd, owner, group);
  if (strikes(s, FilePoint::fchown)) return fail(s, "fchown", s.fault.error);
  const int status = real_fchown(fd, owner, group);
  s.events.push_back(status == 0 ? "fchown" : "fchown failed");
  return status;
}

INTERPOSED int fsync(int fd) {
  REAL(fsync);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.folder_fds.count(fd) != 0) {
    if (strikes(s, FilePoint::folder_sync)) return fail(s, "fsync folder", s.fault.error);
    const int status = real_fsync(fd);
    s.events.push_back(status == 0 ? "fsync folder" : "fsync folder failed");
    return status;
  }
  if (s.temporary_fds.count(fd) == 0) return real_fsync(fd);
  if (strikes(s, FilePoint::fsync)) {
    end_process_if_killing(s);
    return fail(s, "fsync", s.fault.error);
  }
  const int status = real_fsync(fd);
  s.events.push_back(status == 0 ? "fsync" : "fsync failed");
  return status;
}

INTERPOSED int close(int fd) {
  REAL(close);
  State& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  s.folder_fds.erase(fd);
  if (s.temporary_fds.erase(fd) == 0) {
    guard.unlock();
    return real_close(fd);
  }
  if (strikes(s, FilePoint::close)) end_process_if_killing(s);
  // As on Linux, the descriptor is gone even when close reports an error.
  const int status = real_close(fd);
  if (strikes(s, FilePoint::close)) return fail(s, "close", s.fault.error);
  s.events.push_back(status == 0 ? "close" : "close failed");
  return status;
}

INTERPOSED int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  REAL(linkat);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (to_folder != AT_FDCWD || !in_folder(s, to)) return real_linkat(from_folder, from, to_folder, to, flags);
  const std::string event = "link " + fs::path(to).filename().string();
  if (strikes(s, FilePoint::link)) {
    end_process_if_killing(s);
    return fail(s, event, s.fault.error);
  }
  const int status = real_linkat(from_folder, from, to_folder, to, flags);
  s.events.push_back(status == 0 ? event : event + " failed");
  return status;
}

INTERPOSED int rename(const char* from, const char* to) {
  REAL(rename);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!in_folder(s, from)) return real_rename(from, to);
  const std::string event = "rename " + fs::path(to).filename().string();
  if (strikes(s, FilePoint::rename)) {
    end_process_if_killing(s);
    return fail(s, event, s.fault.error);
  }
  const int status = real_rename(from, to);
  s.events.push_back(status == 0 ? event : event + " failed");
  if (status == 0 && strikes(s, FilePoint::after_rename)) end_process_if_killing(s);
  return status;
}

}  // extern "C"
