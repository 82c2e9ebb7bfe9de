// Reading a whole regular file on Win32. The narrow path is read in the ANSI
// code page, as LightGBM's own fopen reads it. Its attributes are examined
// first, so that a directory is never opened; the file is opened for reading
// with every sharing mode (a host may have it open) and read only when the
// handle is a disk file: a console, a pipe or another device is refused
// without a byte read.
#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/read_to_end.h"

namespace arbor::platform {
namespace {

std::string system_reason(DWORD code) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == ' ' ||
                        buffer[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(buffer, length);
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// ReadFile takes at most a DWORD's worth of bytes a call.
bool read_handle_to_end(HANDLE file, std::size_t expected, FileContents& out, std::string& reason) {
  return platform::read_to_end(expected, out, [&](char* into, std::size_t room) -> std::ptrdiff_t {
    const DWORD chunk = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
    DWORD count = 0;
    if (!ReadFile(file, into, chunk, &count, nullptr)) {
      reason = system_reason(GetLastError());
      return -1;
    }
    return static_cast<std::ptrdiff_t>(count);
  });
}

}  // namespace

FileRead read_regular_file(const char* path, FileContents& out, std::string& reason) {
  std::filesystem::path name;
  if (!path_from_narrow(path, name)) {
    reason = "the path cannot be read in the ANSI code page";
    return FileRead::unreadable;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    reason = system_reason(code);
    return is_missing(code) ? FileRead::missing : FileRead::unreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "a directory";
    return FileRead::not_regular_file;
  }
  const Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    reason = system_reason(code);
    return is_missing(code) ? FileRead::missing : FileRead::unreadable;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "a device or pipe";
    return FileRead::not_regular_file;
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (size >= SIZE_MAX / 2) throw std::bad_alloc();
  return read_handle_to_end(file.get(), static_cast<std::size_t>(size), out, reason) ? FileRead::done : FileRead::unreadable;
}

}  // namespace arbor::platform
