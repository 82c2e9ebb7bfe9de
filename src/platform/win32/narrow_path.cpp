// Narrow path texts on Win32: the ANSI code page, as path_from_narrow reads it.
#include <windows.h>

#include <climits>

#include "platform/platform.h"

namespace arbor::platform {

std::string narrow_from_path(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int wide_length = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace arbor::platform
