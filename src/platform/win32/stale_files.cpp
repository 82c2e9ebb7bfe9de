// Removing the temporary files that processes which ended inside a call left
// behind, on Win32. A live process holds each of its files open without
// sharing deletion until it has deleted or moved it, and the system closes a
// process's handles when it ends, so a deletion that succeeds finds a file
// whose process is gone; one still held fails with a sharing violation and
// is left alone. Only entries of the library's naming that are plain files
// (no folder, no link) are tried, and only where no process of the pid in
// the name runs.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

// Whether a process of that pid may be running: one that cannot be looked
// at is taken for running.
bool process_may_be_running(std::uint64_t pid) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace

void remove_stale_temporary_files(const std::filesystem::path& folder) noexcept {
  try {
    const std::filesystem::path base = folder.empty() ? std::filesystem::path(L".") : folder;
    const std::wstring pattern = (base / L".arbor-*.tmp").native();
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    const DWORD own_pid = GetCurrentProcessId();
    do {
      std::uint64_t pid = 0;
      if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
      if (!pid_of_temporary_name(std::wstring_view(found.cFileName), pid)) continue;
      if (pid == own_pid || process_may_be_running(pid)) continue;
      DeleteFileW((base / found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  } catch (...) {
    // Out of memory for a path: the files stay for a later call.
  }
}

}  // namespace arbor::platform
