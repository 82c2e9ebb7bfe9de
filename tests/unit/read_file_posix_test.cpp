// Reading a whole regular file on POSIX, as the model reader does: what is
// not a regular file is told apart and never read, a FIFO without a writer
// does not block, and a file whose size stat() does not know is read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using arbor::platform::FileContents;
using arbor::platform::FileRead;
using arbor::platform::read_regular_file;
namespace fs = std::filesystem;

struct Outcome {
  FileRead status;
  std::string reason;
  std::string text;
};

Outcome read(const std::string& path) {
  alarm(10);  // a read that blocks ends the test instead of the suite
  FileContents contents;
  std::string reason;
  const FileRead status = read_regular_file(path.c_str(), contents, reason);
  alarm(0);
  Outcome outcome{status, reason, ""};
  if (outcome.status == FileRead::done) {
    EXPECT_EQ(contents.bytes[contents.size], '\0') << path;
    outcome.text.assign(contents.bytes.get(), contents.size);
  }
  return outcome;
}

TEST(ReadFile, TellsWhatThePathNames) {
  const arbor_test::ScratchTempDir temp;
  const fs::path dir = temp.path();
  std::ofstream(dir / "model.txt", std::ios::binary) << "tree\nline\n";
  std::ofstream(dir / "empty.txt");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link_to_fifo");
  fs::create_symlink(dir / "loop", dir / "loop");
  const struct {
    std::string path;
    FileRead status;
    const char* reason_or_text;
  } cases[] = {
      {(dir / "model.txt").string(), FileRead::done, "tree\nline\n"},
      {(dir / "empty.txt").string(), FileRead::done, ""},
      {"/proc/self/status", FileRead::done, nullptr},  // stat() gives its size as 0
      {(dir / "missing.txt").string(), FileRead::missing, "No such file or directory"},
      {(dir / "model.txt" / "below").string(), FileRead::missing, "Not a directory"},
      {dir.string(), FileRead::not_regular_file, "a directory"},
      {(dir / "fifo").string(), FileRead::not_regular_file, "a FIFO"},
      {(dir / "link_to_fifo").string(), FileRead::not_regular_file, "a FIFO"},
      {"/dev/zero", FileRead::not_regular_file, "a device"},
      {"/dev/null", FileRead::not_regular_file, "a device"},
      {(dir / "loop").string(), FileRead::unreadable, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = read(c.path);
    EXPECT_EQ(outcome.status, c.status) << c.path;
    if (c.reason_or_text == nullptr) {
      EXPECT_NE(outcome.text.find("Name:"), std::string::npos) << c.path;
    } else {
      EXPECT_EQ(c.status == FileRead::done ? outcome.text : outcome.reason, c.reason_or_text) << c.path;
    }
  }
}

}  // namespace
