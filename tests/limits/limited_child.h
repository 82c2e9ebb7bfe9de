// A call run in a child process whose address space is limited (RLIMIT_AS)
// to its size at the start plus a margin, with a time limit: what the call
// returned, or how the child ended.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "posix/child_report.h"

namespace arbor_limits {

inline constexpr int time_limit_seconds = 60;
inline constexpr std::int64_t megabyte = 1 << 20;

// What a child reports: the call's status and message, or why it ended.
struct ChildResult {
  bool returned = false;    // the call came back (0 or -1)
  int status = 0;
  std::string message;      // the failure message, or how the child ended
  std::vector<double> predictions;
  std::int64_t peak_growth = 0;  // how far the address space grew above its size at the start
};

// The address space's size now (VmSize) or at its largest (VmPeak).
inline std::int64_t address_space_size(const char* field = "VmSize:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field))) * 1024;
  }
  return -1;
}

// Runs call in a child limited to its current size plus margin bytes (no
// limit for a negative margin).
inline ChildResult run_limited(std::int64_t margin, const std::function<ChildResult()>& call) {
  const arbor_test::ChildReport child = arbor_test::report_of_child(
      [&] {
        const std::int64_t start = address_space_size();
        if (margin >= 0) {
          const rlimit limit{static_cast<rlim_t>(start + margin), RLIM_INFINITY};
          if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        }
        const ChildResult result = call();
        const std::int64_t growth = address_space_size("VmPeak:") - start;
        std::string report = std::to_string(result.status) + " " + std::to_string(growth) + "\n" + result.message + "\n";
        report.append(reinterpret_cast<const char*>(result.predictions.data()),
                      result.predictions.size() * sizeof(double));
        return report;
      },
      time_limit_seconds);
  const int status = child.wait_status;
  const std::string& text = child.text;
  ChildResult result;
  if (child.timed_out) {
    result.message = "no return within " + std::to_string(time_limit_seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    result.message = std::string("killed by ") + strsignal(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.message = "exit status " + std::to_string(WEXITSTATUS(status)) + " inside the call";
  } else {
    const std::size_t first = text.find('\n');
    const std::size_t second = text.find('\n', first + 1);
    result.returned = true;
    result.status = std::stoi(text.substr(0, first));
    result.peak_growth = std::stoll(text.substr(text.find(' ') + 1, first));
    result.message = text.substr(first + 1, second - first - 1);
    result.predictions.resize((text.size() - second - 1) / sizeof(double));
    std::memcpy(result.predictions.data(), text.data() + second + 1, result.predictions.size() * sizeof(double));
  }
  return result;
}

inline std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace arbor_limits
