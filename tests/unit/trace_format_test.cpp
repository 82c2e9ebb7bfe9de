// The trace line's timestamp, the preview text and the number rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>

#include "test_support.h"
#include "trace/trace_log.h"

namespace {

std::string stamp_of(std::int64_t reading) {
  char out[27];
  arbor::trace::format_timestamp(reading, out);
  return std::string(out);
}

// Local calendar text of a whole second, as the timestamp must show it.
std::string local_seconds(std::int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  const std::tm calendar = *std::localtime(&value);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &calendar);
  return text;
}

TEST(Timestamp, MicrosecondsAreTruncatedWithinTheSameSecond) {
  const std::int64_t second = 1766000000;  // a whole second since the epoch
  struct Case {
    std::int64_t reading_100ns;
    std::string fraction;
  };
  for (const Case& c : {Case{second * 10000000, ".000000"}, Case{second * 10000000 + 425, ".000042"},
                        Case{second * 10000000 + 9999996, ".999999"}, Case{second * 10000000 + 9999999, ".999999"}}) {
    const std::string stamp = stamp_of(c.reading_100ns);
    EXPECT_EQ(stamp, local_seconds(second) + c.fraction) << c.reading_100ns;
  }
}

// The line's calendar text is made ready before the lock, its reading taken
// under it: a reading in a later second than the prepared one must not keep
// the earlier second's text.
TEST(Timestamp, PreparedSecondNeverLeaksIntoAnotherSecond) {
  const std::int64_t last_of_second = std::int64_t{1766000000} * 10000000 + 9999999;
  for (const std::int64_t reading : {last_of_second, last_of_second + 1, last_of_second + 36000000000}) {
    arbor::trace::TimestampFormatter formatter;
    formatter.prepare(last_of_second);
    char out[27];
    formatter.format(reading, out);
    EXPECT_EQ(std::string(out), stamp_of(reading)) << reading;
  }
}

TEST(Timestamp, NowHasTheFixedShape) {
  const std::string stamp = arbor::trace::trace_timestamp();
  EXPECT_EQ(stamp.size(), 26u);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})"))) << stamp;
}

TEST(GeneralNotation, MatchesTheStreamDefault) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{0.5, "0.5"}, Case{-0.75, "-0.75"}, Case{0.123456789, "0.123457"},
                        Case{1.5e7, "1.5e+07"}, Case{0.00001, "1e-05"}, Case{1, "1"}, Case{100000, "100000"},
                        Case{999999.5, "1e+06"}, Case{0.0001, "0.0001"}, Case{-0.0, "-0"}, Case{1e300, "1e+300"}}) {
    std::string text;
    arbor::trace::append_general(text, c.value);
    EXPECT_EQ(text, c.text);
    char printf_text[64];
    std::snprintf(printf_text, sizeof printf_text, "%g", c.value);
    EXPECT_EQ(text, printf_text);
  }
}

TEST(MatrixPreview, ShowsAtMostFourByFourInStorageOrder) {
  const double small[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(arbor::trace::matrix_preview_text(small, 2, 3), "rows=2, cols=3; sample= 1 2 3 | 4 5 6");

  double large[100];
  for (int i = 0; i < 100; ++i) large[i] = i;
  EXPECT_EQ(arbor::trace::matrix_preview_text(large, 10, 10),
            "rows=10, cols=10; sample= 0 1 2 3 | 10 11 12 13 | 20 21 22 23 | 30 31 32 33");

  const double one_column[] = {0.25, 0.5, 0.75, 1, 1.25};
  EXPECT_EQ(arbor::trace::matrix_preview_text(one_column, 5, 1), "rows=5, cols=1; sample= 0.25 | 0.5 | 0.75 | 1");
}

TEST(MatrixPreview, NullOrEmptyGivesTheFallbackLine) {
  arbor_test::ScratchTempDir temp;
  const double data[] = {1};
  arbor::trace::trace_matrix_preview("t.null", nullptr, 1, 1);
  arbor::trace::trace_matrix_preview("t.rows", data, 0, 1);
  arbor::trace::trace_matrix_preview("t.cols", data, 1, -3);
  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.message, "matrix preview unavailable (null data or empty dimensions)") << line.tag;
  }
  EXPECT_EQ(lines[0].tag, "t.null");
  EXPECT_EQ(lines[2].tag, "t.cols");
}

TEST(TraceLine, HasTheExactShape) {
  arbor_test::ScratchTempDir temp;
  arbor::trace::append_trace_line("tag", "message");
  arbor::trace::append_trace_line("", "");
  arbor::trace::append_trace_line("lgbm", "two\nlines\n");
  const std::string text = arbor_test::read_text(temp.log_path());
  const std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[tag\] message\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[\] \n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[lgbm\] two\nlines\n\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(VisibleText, ControlCharactersAreWrittenVisibly) {
  struct Case {
    std::string text;
    const char* shown;
  };
  for (const Case& c : {Case{"plain/path model.txt", "plain/path model.txt"}, Case{"a\nb", "a\\nb"},
                        Case{"cr\rtab\t", "cr\\rtab\\t"}, Case{"esc\x1b[2J", "esc\\x1b[2J"},
                        Case{std::string("nul\0x", 5), "nul\\x00x"}, Case{"del\x7f", "del\\x7f"},
                        Case{"C:\\models\\new.txt", "C:\\models\\new.txt"},  // backslashes stay
                        Case{"nel\xc2\x85 ls\xe2\x80\xa8", "nel\\xc2\\x85 ls\\xe2\\x80\\xa8"},
                        Case{"utf8 \xc3\xa9\xe2\x82\xac", "utf8 \xc3\xa9\xe2\x82\xac"}}) {
    EXPECT_EQ(arbor::trace::visible_text(c.text), c.shown) << c.text;
  }
}

TEST(TraceLine, HoldsAnyHostTextOnOneLine) {
  arbor_test::ScratchTempDir temp;
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  const std::string forged = "x\n2026-01-01 00:00:00.000000 [train] forged\r\n";
  arbor::trace::append_trace_line("predict", "model_path=" + arbor::trace::visible_text(every_byte + forged));
  arbor::trace::append_trace_line("t", "unescaped " + forged + every_byte);  // a line of the library's own
  arbor::trace::append_trace_line("lgbm", "Unknown parameter: \x1b[31mred\x0bv");

  const auto lines = arbor_test::read_log(temp.log_path());
  ASSERT_EQ(lines.size(), 3u) << arbor_test::read_text(temp.log_path());
  for (const auto& line : lines) {
    EXPECT_EQ(line.timestamp.size(), 26u) << line.message;
    for (const char ch : line.message) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << line.message;
  }
  EXPECT_EQ(lines[0].tag, "predict");
  EXPECT_NE(lines[0].message.find("\\x01\\x02"), std::string::npos);
  EXPECT_NE(lines[0].message.find("x\\n2026-01-01 00:00:00.000000 [train] forged\\r\\n"), std::string::npos);
  EXPECT_NE(lines[0].message.find("[\\]"), std::string::npos) << "the backslash as it is";
  EXPECT_EQ(lines[2].message, "Unknown parameter: \\x1b[31mred\\x0bv");
}

}  // namespace
