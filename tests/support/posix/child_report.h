// A piece of a test run in a child process with a time limit, for cases that
// a regression could crash or hang: the text the child reports through a
// pipe, or how it ended.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace arbor_test {

struct ChildReport {
  std::string text;        // what the child wrote before it ended or was killed
  bool timed_out = false;  // killed after time_limit_seconds without a word
  int wait_status = 0;     // as waitpid gives it

  bool exited_cleanly() const { return !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
};

// Forks; the child runs body, writes what it returns to the parent and exits
// 0 (1 when the write fails). The parent reads until the child closes the
// pipe, killing it when time_limit_seconds pass without a byte.
inline ChildReport report_of_child(const std::function<std::string()>& body, int time_limit_seconds) {
  ChildReport report;
  int ends[2];
  if (pipe(ends) != 0) {
    report.text = "pipe failed";
    report.wait_status = -1;
    return report;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    report.text = "fork failed";
    report.wait_status = -1;
    return report;
  }
  if (child == 0) {
    close(ends[0]);
    const std::string text = body();
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t written = write(ends[1], text.data() + sent, text.size() - sent);
      if (written <= 0) _exit(1);
      sent += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(ends[1]);
  pollfd wanted{ends[0], POLLIN, 0};
  for (;;) {
    const int ready = poll(&wanted, 1, time_limit_seconds * 1000);
    if (ready == 0) {
      report.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    char buffer[65536];
    const ssize_t got = ready > 0 ? read(ends[0], buffer, sizeof buffer) : -1;
    if (got <= 0) break;
    report.text.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  waitpid(child, &report.wait_status, 0);
  return report;
}

}  // namespace arbor_test
