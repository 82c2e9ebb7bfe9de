// The one place that touches the trace log file. Each line opens the file in
// the temporary directory named now (under a name of the user's own where
// other users share the folder), tests its size limit, writes, flushes
// and closes it under trace_lock; the line's text is composed before the
// lock is taken.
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

// The log's path in the folder that the system names now, composed as a
// plain string (a std::filesystem::path would take the folder apart into
// its components on every line); one status query of the folder tells
// whether other users share it, and whether it exists is the open's to find
// out. Empty when no folder is named.
std::filesystem::path::string_type current_log_path() {
  using Path = std::filesystem::path;
  Path::string_type path = platform::temp_directory_name();
  if (path.empty()) return path;
  const std::string name = log_file_name_in(path);
  if (path.back() != Path::preferred_separator) path.push_back(Path::preferred_separator);
  for (const char c : name) path.push_back(static_cast<Path::value_type>(c));
  return path;
}

void write_under_lock(const std::string& tail) {
  // The calendar part of the timestamp is formatted before the lock is taken,
  // for the second that is current now, once a second on each thread; the
  // reading itself is taken under the lock, after the open.
  thread_local TimestampFormatter stamp_text;
  stamp_text.ready_for(platform::wall_clock_100ns());
  const std::lock_guard<platform::Mutex> lock(trace_lock);
  const std::filesystem::path::string_type log_path = current_log_path();
  if (log_path.empty()) return;
  platform::LogFile file = platform::LogFile::open_for_line(log_path, log_size_limit);
  if (!file.is_open()) return;
  char stamp[27];
  stamp_text.format(platform::wall_clock_100ns(), stamp);
  file.write_line(std::string_view(stamp, 26), tail);
}

}  // namespace

std::string log_file_name_in(const std::filesystem::path::string_type& folder) {
  const std::string suffix = platform::LogFile::user_suffix(folder);
  if (suffix.empty()) return log_file_name;
  return "arbor" + suffix + ".log";
}

bool log_file_path(std::filesystem::path& out) noexcept {
  try {
    std::filesystem::path path;
    if (!platform::temp_directory(path)) return false;
    out = path / log_file_name_in(path.native());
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
