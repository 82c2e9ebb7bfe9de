// Replacing a file's contents through the platform layer, on both systems:
// a new file, a replaced one, failures that leave the old file and no
// temporary file, and two threads replacing one file at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using arbor::platform::replace_file_contents;
using arbor_test::read_file;

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ReplaceFile : public ::testing::Test {
 protected:
  arbor_test::ScratchTempDir temp_;
  fs::path folder_ = arbor_test::make_unique_directory(temp_.path(), "replace");
  fs::path target_ = folder_ / "model.txt";
};

TEST_F(ReplaceFile, CreatesThenReplacesWithExactlyTheBytes) {
  std::string reason;
  const std::string first = std::string("tree\r\nbinary\0bytes\n", 19);
  ASSERT_TRUE(replace_file_contents(target_, first, reason)) << reason;
  EXPECT_EQ(read_file(target_), first);
  const std::string second(300000, 'x');
  ASSERT_TRUE(replace_file_contents(target_, second, reason)) << reason;
  EXPECT_EQ(read_file(target_), second);
  ASSERT_TRUE(replace_file_contents(target_, "", reason)) << reason;
  EXPECT_EQ(fs::file_size(target_), 0u);
  EXPECT_EQ(entries_of(folder_), std::vector<fs::path>{"model.txt"});
}

TEST_F(ReplaceFile, FailureLeavesWhatWasThereAndNoTemporaryFile) {
  std::ofstream(target_, std::ios::binary) << "old";
  fs::create_directories(folder_ / "in_the_way" / "content");
  struct Case {
    const char* name;
    fs::path path;
  };
  for (const Case& c : {Case{"a folder in the way", folder_ / "in_the_way"},
                        Case{"a missing folder", folder_ / "missing" / "model.txt"}}) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(replace_file_contents(c.path, "new", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(read_file(target_), "old");
    EXPECT_EQ(entries_of(folder_), (std::vector<fs::path>{"in_the_way", "model.txt"}));
    EXPECT_EQ(entries_of(folder_ / "in_the_way"), std::vector<fs::path>{"content"});
  }
}

// Each save must land whole: the file is always one of the two contents.
TEST_F(ReplaceFile, TwoThreadsReplacingOneFile) {
  const std::string contents[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
  int failures[2] = {0, 0};
  bool torn = false;
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string reason;
        if (!replace_file_contents(target_, contents[t], reason)) {
          ++failures[t];
          ADD_FAILURE() << reason;
        }
      }
    });
  }
  for (int i = 0; i < 25 && !torn; ++i) {
    std::error_code error;
    if (!fs::exists(target_, error)) continue;
    const std::string seen = read_file(target_);
    torn = !seen.empty() && seen != contents[0] && seen != contents[1];
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  EXPECT_FALSE(torn);
  const std::string last = read_file(target_);
  EXPECT_TRUE(last == contents[0] || last == contents[1]);
  EXPECT_EQ(entries_of(folder_), std::vector<fs::path>{"model.txt"});
}

// A temporary file's name carries the pid of its process, for the removal
// of stale ones; no other name is taken for one.
TEST(TemporaryNames, TellTheProcessThatMadeThem) {
  const std::string name = arbor::platform::temporary_name(std::string("model.txt"), 4194304, 7, 1767225600123456789u);
  EXPECT_TRUE(name.starts_with(".arbor-model.txt.0004194304.")) << name;
  std::uint64_t pid = 0;
  EXPECT_TRUE(arbor::platform::pid_of_temporary_name(std::string_view(name), pid));
  EXPECT_EQ(pid, 4194304u);
  const std::wstring wide = arbor::platform::temporary_name(std::wstring(L"m"), 12, 0, 0);
  EXPECT_TRUE(arbor::platform::pid_of_temporary_name(std::wstring_view(wide), pid));
  EXPECT_EQ(pid, 12u);
  const std::vector<std::string> others = {
      "model.txt",
      ".arbor-notes.txt",
      ".arbor-.tmp",
      ".model.txt.0000000012.00000000000000000000.0000000000.tmp",  // the names of earlier releases
      ".arbor-m.00000000x2.00000000000000000000.0000000000.tmp",
      ".arbor-m.0000000012.00000000000000000000.0000000000.tmp~",
      name.substr(1),
  };
  for (const std::string& other : others) {
    EXPECT_FALSE(arbor::platform::pid_of_temporary_name(std::string_view(other), pid)) << other;
  }
}

}  // namespace
