// Removing the temporary files of processes that ended inside a call, on
// Win32: a file that some process still holds open without sharing its
// deletion is never removed, nor one of a running process, a folder or an
// entry of another naming.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using arbor::platform::temporary_name;

// No process has this pid: Windows gives out multiples of four well below it.
constexpr std::uint64_t ended_pid = 4294967292u;

TEST(StaleTemporaryFiles, OnlyFilesOfEndedProcessesNobodyHoldsAreRemoved) {
  arbor_test::ScratchTempDir temp;
  const fs::path folder = temp.path();
  auto named = [&](const wchar_t* target, std::uint64_t pid) {
    return folder / temporary_name(std::wstring(target), pid, 0, 0);
  };
  const fs::path stale = named(L"a", ended_pid);
  const fs::path own = named(L"b", GetCurrentProcessId());
  const fs::path held = named(L"c", ended_pid);
  const fs::path folder_entry = named(L"d", ended_pid);
  const fs::path other_name = folder / L".arbor-notes.tmp";
  for (const fs::path& path : {stale, own, held, other_name}) std::ofstream(path) << "x";
  fs::create_directory(folder_entry);
  // Open as the process that made it keeps it open.
  const HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  arbor::platform::remove_stale_temporary_files(folder);
  CloseHandle(holder);
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {own, held, other_name, folder_entry}) {
    EXPECT_TRUE(fs::exists(kept)) << kept.filename().string();
  }

  arbor::platform::remove_stale_temporary_files(folder);
  EXPECT_FALSE(fs::exists(held)) << "nobody holds it any longer";
}

}  // namespace
