// The Windows side of the test support: GetTempPathW reads TMP first, folders
// come from CreateDirectoryW, and the log's text mode stores CR LF.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_support.h"

namespace arbor_test {

const char* const temp_variable_name = "TMP";
const char* const library_file_name = "arbor.dll";
const char* const lightgbm_file_name = "lib_lightgbm.dll";

std::string missing_file_reason() {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
                                nullptr);
  while (length > 0 && std::string_view(" .\r\n").find(text[length - 1]) != std::string_view::npos) --length;
  return std::string(text, length);
}

void set_temp_variable(const std::filesystem::path* dir) {
  // Both the process environment (what GetTempPathW reads) and the C
  // runtime's copy (what getenv reads).
  const std::wstring value = dir != nullptr ? dir->wstring() : std::wstring();
  SetEnvironmentVariableW(L"TMP", dir != nullptr ? value.c_str() : nullptr);
  _wputenv_s(L"TMP", value.c_str());
}

std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path candidate =
        parent / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a folder in " + parent.string());
}

std::size_t size_in_log(const std::string& text) {
  return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace arbor_test
