// The trace log file on Win32: a C runtime stream in text mode (line feeds
// stored as CR LF), opened with nothing denied to other openers so that every
// process of the user can share the file. It is used only when it is a disk
// file with no other name (a hard link would point at another file of the
// user), and emptied only after that check. A line cut short (a full disk)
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

bool is_single_disk_file(FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION information{};
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &information) && information.nNumberOfLinks == 1;
}

FILE* open_checked(const std::filesystem::path& path) {
  FILE* stream = _wfsopen(path.c_str(), L"at", _SH_DENYNO);
  if (stream != nullptr && !is_single_disk_file(stream)) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

LogFile LogFile::open_for_append(const std::filesystem::path& path) noexcept { return LogFile(open_checked(path)); }

LogFile LogFile::open_for_truncate(const std::filesystem::path& path) noexcept {
  FILE* stream = open_checked(path);
  if (stream != nullptr && _chsize_s(_fileno(stream), 0) != 0) {
    std::fclose(stream);
    return LogFile(nullptr);
  }
  if (stream != nullptr) last_line_cut = false;
  return LogFile(stream);
}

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
