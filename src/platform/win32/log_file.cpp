// The trace log file on Win32: a C runtime stream in text mode (line feeds
// stored as CR LF), opened with nothing denied to other openers so that every
// process of the user can share the file.
#include <share.h>
#include <stdio.h>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

FILE* stream_of(void* handle) { return static_cast<FILE*>(handle); }

}  // namespace

LogFile LogFile::open_for_append(const std::filesystem::path& path) noexcept {
  return LogFile(_wfsopen(path.c_str(), L"at", _SH_DENYNO));
}

LogFile LogFile::open_for_truncate(const std::filesystem::path& path) noexcept {
  return LogFile(_wfsopen(path.c_str(), L"wt", _SH_DENYNO));
}

LogFile::~LogFile() {
  if (handle_ != nullptr) std::fclose(stream_of(handle_));
}

void LogFile::write_line(std::string_view head, std::string_view tail) noexcept {
  FILE* stream = stream_of(handle_);
  std::fwrite(head.data(), 1, head.size(), stream);
  std::fwrite(tail.data(), 1, tail.size(), stream);
  std::fflush(stream);
}

}  // namespace arbor::platform
