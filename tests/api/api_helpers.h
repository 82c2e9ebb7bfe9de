// Helpers of the tests that call the built library through its header.
#pragma once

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

// The message in a slot, released.
inline std::string take_message(char*& slot) {
  std::string text = slot != nullptr ? slot : "<null>";
  lgbm_free(slot);
  slot = nullptr;
  return text;
}

}  // namespace arbor_test
