// Replacing a file's contents on Win32: a new file beside the target,
// written in full and flushed with FlushFileBuffers with every status
// checked, then moved over the target through its own handle
// (SetFileInformationByHandle, FileRenameInfo) and flushed again, so that the
// move reaches the disk too. The handle is open from the create to the end
// and shares nothing, so that no other process's removal of stale temporary
// files can take the file while this one lives; should the process end
// inside the save, the next save into the folder removes it. The rights it
// needs are judged first, so that a save that cannot happen is refused
// before any work: a read-only target keeps the meaning it has for fopen.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

namespace fs = std::filesystem;

constexpr int max_name_attempts = 100;
// A move that meets the target open elsewhere (another save moving onto it,
// a reader, a virus scanner) is retried for about a third of a second.
constexpr int max_move_attempts = 40;
constexpr DWORD max_write_chunk = 1u << 30;

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

std::string system_message(DWORD code) {
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text + (text.empty() ? "" : " ") + "(error " + std::to_string(code) + ")";
}

std::string failure_of(const char* step, const fs::path& path, DWORD code) {
  return std::string(step) + " " + narrow(path.native()) + ": " + system_message(code);
}

bool is_reparse_point(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What the path finally names: the path itself, or for a symbolic link the
// file at the end of its chain, so that the link stays a link.
bool resolve_target(const fs::path& path, fs::path& target, std::string& reason) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "replace " + narrow(path.native()) + ": not a regular file";
    return false;
  }
  if (!is_reparse_point(attributes)) {
    target = path;
    return true;
  }
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A link whose target is gone: where it would lead is not read here.
    reason = failure_of("CreateFileW", path, GetLastError());
    return false;
  }
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final_path.size()) {
    final_path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (length == 0 || length >= final_path.size()) {
    reason = failure_of("GetFinalPathNameByHandleW", path, code);
    return false;
  }
  final_path.resize(length);
  target = fs::path(std::move(final_path));
  return true;
}

std::wstring temporary_name_for(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return platform::temporary_name(target.filename().native(), GetCurrentProcessId(), counter.fetch_add(1),
                                  GetTickCount64());
}

// The temporary file: closed and deleted by the destructor unless it was
// moved into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  // A new file in the target's folder, which gives it the folder's inherited
  // rights, as a file that fopen creates gets them.
  bool create(const fs::path& target, std::string& reason) {
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
      fs::path candidate = folder / temporary_name_for(target);
      const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        path_ = std::move(candidate);
        return true;
      }
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        reason = failure_of("CreateFileW", candidate, code);
        return false;
      }
    }
    reason = failure_of("CreateFileW", folder / temporary_name_for(target), ERROR_FILE_EXISTS);
    return false;
  }

  bool write_all(std::string_view bytes, std::string& reason) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const DWORD chunk = left < max_write_chunk ? static_cast<DWORD>(left) : max_write_chunk;
      DWORD written = 0;
      if (!WriteFile(handle_, next, chunk, &written, nullptr) || written == 0) {
        const DWORD code = GetLastError();
        reason = failure_of("WriteFile", path_, code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT);
        return false;
      }
      next += written;
      left -= written;
    }
    return true;
  }

  bool flush(std::string& reason) {
    if (FlushFileBuffers(handle_)) return true;
    reason = failure_of("FlushFileBuffers", path_, GetLastError());
    return false;
  }

  bool move_over(const fs::path& target, std::string& reason) {
    std::error_code error;
    const fs::path full = fs::absolute(target, error);
    const std::wstring& name = error ? target.native() : full.native();
    // FILE_RENAME_INFO ends in the first character of the name; the buffer
    // holds the rest and a NUL.
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::string buffer(size, '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    name.copy(rename->FileName, name.size());
    for (int attempt = 1;; ++attempt) {
      if (SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(size))) {
        path_.clear();
        // The move in place, the file complete: a handle that cannot flush or
        // close changes neither.
        FlushFileBuffers(handle_);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return true;
      }
      const DWORD code = GetLastError();
      const bool transient = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
      if (!transient || attempt == max_move_attempts) {
        reason = failure_of("SetFileInformationByHandle", path_, code);
        return false;
      }
      Sleep(attempt < 10 ? static_cast<DWORD>(attempt) : 10);
    }
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  fs::path path_;
};

}  // namespace

bool check_file_replaceable(const fs::path& path, std::string& reason) {
  fs::path target;
  if (!resolve_target(path, target, reason)) return false;
  const std::string named = target == path ? "the file" : "the file it links to, " + narrow(target.native()) + ",";
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    reason = named + " is read-only";
    return false;
  }
  // Opening the folder for FILE_ADD_FILE runs the access check of a create
  // in it without creating anything.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = "no file can be created in the folder " + narrow(folder.native()) + " (" + system_message(GetLastError()) + ")";
    return false;
  }
  CloseHandle(handle);
  return true;
}

bool replace_file_contents(const fs::path& path, std::string_view bytes, std::string& reason) {
  fs::path target;
  if (!resolve_target(path, target, reason)) return false;
  remove_stale_temporary_files(target.parent_path());
  TemporaryFile file;
  return file.create(target, reason) && file.write_all(bytes, reason) && file.flush(reason) &&
         file.move_over(target, reason);
}

}  // namespace arbor::platform
