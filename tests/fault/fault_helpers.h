// Pieces shared by the fault tests: the interposer's call log as values, the
// trace lines of one call family, failure messages and marked result records.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arbor.h"
#include "lightgbm_interposer.h"
#include "records.h"
#include "test_support.h"

namespace arbor_fault {

// The calls recorded since the last fault_reset.
std::vector<fault_call> recorded_calls();
std::vector<std::string> names_of(const std::vector<fault_call>& calls);
// How many calls of the same function come before calls[index], plus one.
int occurrence_of(const std::vector<fault_call>& calls, std::size_t index);
// The one recorded call of function, failing the test when there is not exactly one.
const fault_call& only_call(const std::vector<fault_call>& calls, const std::string& function);

// The trace lines of one tag family as "tag: message".
std::vector<std::string> trace_of(const std::filesystem::path& log, const std::string& family);
// The lines before the first one that starts with stop; all of them for null.
std::vector<std::string> lines_before(const std::vector<std::string>& lines, const char* stop);

using arbor_test::Message;
using arbor_test::marked;
using arbor_test::unchanged;

}  // namespace arbor_fault
