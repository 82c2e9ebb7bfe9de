// The trace log file on Win32: a C runtime stream in text mode (line feeds
// stored as CR LF), opened with nothing denied to other openers so that every
// process of the user can share the file. It is used only when it is a disk
// file with no other name (a hard link would point at another file of the
// user), and emptied only after that check; the one handle query of that
// check gives the size as well. A line cut short (a full disk)
// is ended by the next line's leading line feed.
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

// Set when a line could not be written whole; lines are written one at a time
// under the trace log's lock.
std::atomic<bool> last_line_cut{false};

FILE* stream_of(void* handle) { return static_cast<FILE*>(handle); }

// The file's size when the stream is a disk file with no other name; false
// for anything else.
bool single_disk_file_size(FILE* stream, std::uintmax_t& size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information) || information.nNumberOfLinks != 1) {
    return false;
  }
  size = (static_cast<std::uintmax_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return true;
}

}  // namespace

LogFile LogFile::open_for_line(const std::filesystem::path::string_type& path, std::uintmax_t size_limit,
                               bool& taken) noexcept {
  taken = false;
  FILE* stream = _wfsopen(path.c_str(), L"at", _SH_DENYNO);
  if (stream == nullptr) return LogFile(nullptr, 0);
  std::uintmax_t size = 0;
  if (!single_disk_file_size(stream, size)) {
    std::fclose(stream);
    return LogFile(nullptr, 0);
  }
  // Emptied only after the check; append mode writes at the new end.
  if (size > size_limit && _chsize_s(_fileno(stream), 0) == 0) {
    size = 0;
    last_line_cut = false;
  }
  return LogFile(stream, size);
}

// The temporary folder belongs to its user: no other user's file to give way to.
bool LogFile::taken_by_other(const std::filesystem::path::string_type&) noexcept { return false; }
std::string LogFile::user_suffix() noexcept { return {}; }

LogFile::~LogFile() {
  if (handle_ != nullptr) std::fclose(stream_of(handle_));
}

void LogFile::write_line(std::string_view head, std::string_view tail) noexcept {
  FILE* stream = stream_of(handle_);
  if (last_line_cut && (std::fputc('\n', stream) == EOF || std::fflush(stream) != 0)) return;
  last_line_cut = false;
  const bool whole = std::fwrite(head.data(), 1, head.size(), stream) == head.size() &&
                     std::fwrite(tail.data(), 1, tail.size(), stream) == tail.size();
  if (std::fflush(stream) != 0 || !whole) last_line_cut = true;
}

}  // namespace arbor::platform
