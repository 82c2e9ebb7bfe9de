// A call's own file in the temporary directory on Win32: created new
// (CREATE_NEW, never an existing entry) with a protected access list that
// grants the current user alone, written in full with every status checked,
// and kept open until the destructor closes and deletes it. The open handle
// shares reading only: LightGBM's reader opens it beside it, nobody can
// write it, and nobody can delete it while this process lives, so that the
// next call of another process removes it only once the process has ended
// (the system closes a dead process's handles). FILE_FLAG_DELETE_ON_CLOSE
// would not serve: the C runtime's fopen and ifstream, through which
// LightGBM reads it, open without sharing deletion, which such a file
// refuses. LightGBM opens it with its narrow file functions, so the path it
// gets is the short form wherever the long one has spaces or characters that
// the ANSI code page lacks.
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace arbor::platform {
namespace {

namespace fs = std::filesystem;

constexpr int max_name_attempts = 100;
constexpr DWORD max_write_chunk = 1u << 30;

std::string failure_of(const char* step, const fs::path& path, DWORD code) {
  return std::string(step) + " " + narrow_from_path(path) + ": error " + std::to_string(code);
}

fs::path candidate_in(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  return folder / temporary_name(std::wstring(L"input.json"), GetCurrentProcessId(), counter.fetch_add(1),
                                 GetTickCount64());
}

// The narrow text of a wide path, empty when a character has no equivalent.
std::string exact_narrow(const std::wstring& wide) {
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, &lossy);
  return lossy ? std::string() : text;
}

std::string narrow_for_lightgbm(const fs::path& path) {
  std::string narrow = exact_narrow(path.native());
  if (!narrow.empty() && narrow.find(' ') == std::string::npos) return narrow;
  const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return narrow;
  std::wstring shortened(length, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), shortened.data(), length);
  if (written == 0 || written >= length) return narrow;
  shortened.resize(written);
  const std::string short_narrow = exact_narrow(shortened);
  return short_narrow.empty() ? narrow : short_narrow;
}

// The current user's SID as text ("S-1-5-21-..."); empty on failure.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text;
  LPWSTR sid_text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
    text = sid_text;
    LocalFree(sid_text);
  }
  CloseHandle(token);
  return text;
}

// Full access for the current user only, inherited from nothing. The user
// rather than the owner: an elevated process's files may be owned by the
// Administrators group.
class OwnerOnly {
 public:
  OwnerOnly() {
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = FALSE;
    const std::wstring user = current_user_sid();
    if (user.empty()) return;
    const std::wstring descriptor = L"D:P(A;;FA;;;" + user + L")";
    ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
    attributes_.lpSecurityDescriptor = descriptor_;
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  bool ready() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool write_all(HANDLE handle, std::string_view bytes, const fs::path& path, std::string& reason) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > max_write_chunk ? max_write_chunk : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, next, chunk, &written, nullptr) || written == 0) {
      const DWORD code = GetLastError();
      reason = failure_of("WriteFile", path, code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT);
      return false;
    }
    next += written;
    left -= written;
  }
  return true;
}

}  // namespace

void remove_stale_private_copies() noexcept {
  fs::path folder;
  if (temp_directory(folder)) remove_stale_temporary_files(folder);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : path_(std::move(other.path_)), narrow_path_(std::move(other.narrow_path_)), handle_(other.handle_) {
  other.path_.clear();
  other.narrow_path_.clear();
  other.handle_ = -1;
}

PrivateFile::~PrivateFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

bool PrivateFile::create(std::string_view bytes, std::string& reason) {
  fs::path folder;
  if (!temp_directory(folder)) {
    reason = "the temporary directory cannot be determined";
    return false;
  }
  OwnerOnly security;
  if (!security.ready()) {
    reason = failure_of("make an access list for the current user in", folder, GetLastError());
    return false;
  }
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    fs::path candidate = candidate_in(folder);
    const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security.get(), CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      reason = failure_of("CreateFileW", candidate, code);
      return false;
    }
    if (!write_all(handle, bytes, candidate, reason)) {
      CloseHandle(handle);
      DeleteFileW(candidate.c_str());
      return false;
    }
    path_ = std::move(candidate);
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    narrow_path_ = narrow_for_lightgbm(path_);
    return true;
  }
  reason = failure_of("CreateFileW", candidate_in(folder), ERROR_FILE_EXISTS);
  return false;
}

}  // namespace arbor::platform
