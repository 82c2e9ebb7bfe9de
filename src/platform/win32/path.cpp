// Narrow paths and folder creation on Win32: narrow file names are in the
// ANSI code page, as the system's own narrow functions (and LightGBM's
// fopen) read them; folders are made one level at a time with
// CreateDirectoryW.
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

bool names_directory(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool path_from_narrow(const char* text, std::filesystem::path& out) {
  const std::size_t length = std::strlen(text);
  if (length == 0) {
    out.clear();
    return true;
  }
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  const int narrow_length = static_cast<int>(length);
  const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, narrow_length, nullptr, 0);
  if (wide_length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, narrow_length, wide.data(), wide_length) != wide_length) {
    return false;
  }
  out = std::filesystem::path(std::move(wide));
  return true;
}

bool create_directories(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path || !platform::create_directories(parent, error)) {
      if (!error) error = std::error_code(static_cast<int>(code), std::system_category());
      return false;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    code = GetLastError();
  }
  // Made meanwhile by someone else is fine; a file in the way is not.
  if (code == ERROR_ALREADY_EXISTS && names_directory(path)) return true;
  error = std::error_code(static_cast<int>(code), std::system_category());
  return false;
}

}  // namespace arbor::platform
