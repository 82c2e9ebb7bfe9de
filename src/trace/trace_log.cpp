// The one place that touches the trace log file. Each line opens the file in
// the temporary directory named now (under a name of the user's own where
// another user's file holds the log's name, as in a shared /tmp), tests its
// size limit, writes, flushes and closes it under trace_lock; the line's text
// is composed before the lock is taken.
#include "trace/trace_log.h"

#include <mutex>

#include "platform/platform.h"

namespace arbor::trace {
namespace {

constinit platform::Mutex trace_lock;

// LightGBM's own pieces keep their line feeds (a message arrives as its
// level, its text and a bare line feed); in every other line no control
// character ends the line early.
std::string line_tail(std::string_view tag, std::string_view message) {
  std::string tail;
  tail.reserve(tag.size() + message.size() + 5);
  tail.append(" [").append(tag).append("] ");
  append_visible(tail, message, tag == "lgbm" ? EscapeMode::lightgbm_text : EscapeMode::own_line);
  tail.push_back('\n');
  return tail;
}

using NativePath = std::filesystem::path::string_type;

// The log's path named name in the folder that the system names now,
// composed as a plain string (a std::filesystem::path would take the folder
// apart into its components on every line); whether the folder exists is
// the open's to find out. Empty when no folder is named.
NativePath log_path_in_temp_dir(std::string_view name) {
  using Path = std::filesystem::path;
  NativePath path = platform::temp_directory_name();
  if (path.empty()) return path;
  if (path.back() != Path::preferred_separator) path.push_back(Path::preferred_separator);
  for (const char c : name) path.push_back(static_cast<Path::value_type>(c));
  return path;
}

// The user's own log name, used only where the shared name is taken.
std::string own_log_file_name() {
  const std::string suffix = platform::LogFile::user_suffix();
  return suffix.empty() ? std::string() : "arbor" + suffix + ".log";
}

// arbor.log; where another user's file (or a planted link or FIFO) holds that
// name, the user's own arbor-<user id>.log beside it, so that the first user
// of a shared folder does not shut every other user's lines out.
platform::LogFile open_log_for_line(const NativePath& shared) {
  bool taken = false;
  platform::LogFile file = platform::LogFile::open_for_line(shared, log_size_limit, taken);
  if (file.is_open() || !taken) return file;
  const std::string own = own_log_file_name();
  if (own.empty()) return file;
  bool own_taken = false;
  return platform::LogFile::open_for_line(log_path_in_temp_dir(own), log_size_limit, own_taken);
}

void write_under_lock(const std::string& tail) {
  // The calendar part of the timestamp is formatted before the lock is taken,
  // for the second that is current now, once a second on each thread; the
  // reading itself is taken under the lock, after the open.
  thread_local TimestampFormatter stamp_text;
  stamp_text.ready_for(platform::wall_clock_100ns());
  const std::lock_guard<platform::Mutex> lock(trace_lock);
  const NativePath log_path = log_path_in_temp_dir(log_file_name);
  if (log_path.empty()) return;
  platform::LogFile file = open_log_for_line(log_path);
  if (!file.is_open()) return;
  char stamp[27];
  stamp_text.format(platform::wall_clock_100ns(), stamp);
  file.write_line(std::string_view(stamp, 26), tail);
}

}  // namespace

bool log_file_path(std::filesystem::path& out) noexcept {
  try {
    std::filesystem::path folder;
    if (!platform::temp_directory(folder)) return false;
    out = folder / log_file_name;
    const std::string own = own_log_file_name();
    if (!own.empty() && platform::LogFile::taken_by_other(out.native())) out = folder / own;
    return true;
  } catch (...) {
    return false;
  }
}

void append_trace_line(std::string_view tag, std::string_view message) noexcept {
  try {
    write_under_lock(line_tail(tag, message));
  } catch (...) {
    // Best-effort: a line that cannot be composed or written is dropped.
  }
}

}  // namespace arbor::trace
