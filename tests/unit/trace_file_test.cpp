// The trace log file: size limit, creation, what the temporary directory may
// hold in its place, and lines of many threads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "test_support.h"
#include "trace/trace_log.h"

namespace {

using arbor_test::ScratchTempDir;
using arbor::trace::append_trace_line;

TEST(TraceFile, ExactlyAtTheLimitIsKeptOneByteMoreIsEmptied) {
  ScratchTempDir temp;
  arbor_test::write_bytes(temp.log_path(), 10485760);
  append_trace_line("t", "kept");
  const std::uintmax_t grown = std::filesystem::file_size(temp.log_path());
  EXPECT_EQ(grown, 10485760u + 26 + arbor_test::size_in_log(" [t] kept\n"));

  arbor_test::write_bytes(temp.log_path(), 10485761);
  append_trace_line("t", "alone");
  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "alone");
}

TEST(TraceFile, MissingTemporaryDirectoryDropsTheLine) {
  ScratchTempDir temp;
  const auto missing = temp.path() / "gone";
  arbor_test::set_temp_variable(&missing);
  append_trace_line("t", "dropped");
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the directory is never created";
}

TEST(TraceFile, DirectoryNamedLikeTheLogDropsTheLine) {
  ScratchTempDir temp;
  std::filesystem::create_directory(temp.log_path());
  append_trace_line("t", "dropped");
  EXPECT_TRUE(std::filesystem::is_empty(temp.log_path()));
}

TEST(TraceFile, ConcurrentLinesStayWholeAndInTimestampOrder) {
  ScratchTempDir temp;
  constexpr int threads = 8;
  constexpr int per_thread = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      const std::string padding(t * 37 % 200, 'p');
      for (int i = 0; i < per_thread; ++i) {
        append_trace_line("thread" + std::to_string(t), std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  const std::regex tag(R"(thread(\d))");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[k].tag, match, tag)) << "line " << k << ": " << lines[k].message;
    const int t = std::stoi(match[1]);
    EXPECT_EQ(lines[k].message, std::to_string(next[t]++) + " " + std::string(t * 37 % 200, 'p'));
    if (k > 0) {
      EXPECT_LE(lines[k - 1].timestamp, lines[k].timestamp) << "line " << k;
    }
  }
}

}  // namespace
