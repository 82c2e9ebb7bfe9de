#include "fault_helpers.h"

#include <gtest/gtest.h>

namespace arbor_fault {

std::vector<fault_call> recorded_calls() {
  std::vector<fault_call> calls;
  for (std::size_t i = 0; i < fault_call_count(); ++i) calls.push_back(*fault_call_at(i));
  return calls;
}

std::vector<std::string> names_of(const std::vector<fault_call>& calls) {
  std::vector<std::string> names;
  for (const fault_call& call : calls) names.emplace_back(call.name);
  return names;
}

int occurrence_of(const std::vector<fault_call>& calls, std::size_t index) {
  int k = 1;
  for (std::size_t i = 0; i < index; ++i) k += std::strcmp(calls[i].name, calls[index].name) == 0;
  return k;
}

const fault_call& only_call(const std::vector<fault_call>& calls, const std::string& function) {
  const fault_call* found = nullptr;
  int count = 0;
  for (const fault_call& call : calls) {
    if (function == call.name) {
      found = &call;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << function;
  static const fault_call none{};
  return found != nullptr ? *found : none;
}

std::vector<std::string> trace_of(const std::filesystem::path& log, const std::string& family) {
  std::vector<std::string> lines;
  for (const arbor_test::LogLine& line : arbor_test::lines_of(arbor_test::read_log(log), family)) {
    lines.push_back(line.tag + ": " + line.message);
  }
  return lines;
}

std::vector<std::string> lines_before(const std::vector<std::string>& lines, const char* stop) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (stop != nullptr && line.rfind(stop, 0) == 0) break;
    kept.push_back(line);
  }
  return kept;
}

}  // namespace arbor_fault
