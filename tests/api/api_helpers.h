// Helpers of the tests that call the built library through its header.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "arbor.h"
#include "records.h"
#include "test_support.h"

namespace arbor_test {

// Tag and message of each line, for comparing whole sequences.
inline std::vector<std::pair<std::string, std::string>> tags_and_messages(const std::vector<LogLine>& lines) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LogLine& line : lines) out.emplace_back(line.tag, line.message);
  return out;
}

// The preview line of a row-major matrix: its dimensions and the first
// values of up to four rows and four columns, as %g writes them.
inline std::string expected_preview(const Data& data) {
  std::string text = "rows=" + std::to_string(data.rows) + ", cols=" + std::to_string(data.cols) + "; sample=";
  for (std::int64_t i = 0; i < 4 && i < data.rows; ++i) {
    if (i > 0) text += " |";
    for (std::int64_t j = 0; j < 4 && j < data.cols; ++j) {
      char value[32];
      std::snprintf(value, sizeof value, " %g", data.features[i * data.cols + j]);
      text += value;
    }
  }
  return text;
}

}  // namespace arbor_test
