// One trace line as the library writes it against a bare append of the same
// length and against the steps that every line must take, in interleaved
// batches.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "scenarios.h"
#include "stats.h"

namespace bench {

void trace_line(Context& context) {
  const std::filesystem::path steps_file = context.setup.scratch / "bench-mandated-steps.log";
  BareAppender& appender = context.appender;
  std::vector<double> line, bare, steps, ratio, steps_ratio;
  for (int i = 0; i < 201; ++i) {
    double l = 0, b = 0, m = 0;
    switch (i % 3) {
      case 0: l = trace_line_batch(16); b = appender.batch(16); m = mandated_steps_batch(steps_file, 16); break;
      case 1: b = appender.batch(16); m = mandated_steps_batch(steps_file, 16); l = trace_line_batch(16); break;
      default: m = mandated_steps_batch(steps_file, 16); l = trace_line_batch(16); b = appender.batch(16); break;
    }
    line.push_back(l);
    bare.push_back(b);
    steps.push_back(m);
    ratio.push_back(l / b);
    steps_ratio.push_back(l / m);
  }
  std::filesystem::remove(steps_file);
  const std::string note =
      "One trace line (append_trace_line, a message of 50 bytes: open, statx, writev, close; the last "
      "byte read only when the file is not as this process's last line left it) against a bare "
      "append of the same length (open O_APPEND, write, close) and against the steps every line "
      "must take, bare (open O_APPEND without following a link, statx, write, close), 201 interleaved "
      "batches of 16 each (medians): " + duration(median(line)) + " against " +
      duration(median(bare)) + " and " + duration(median(steps)) + "; line / bare append " +
      fixed(median(ratio), 2) + " [" + fixed(quantile(ratio, 0.25), 2) + ", " +
      fixed(quantile(ratio, 0.75), 2) + "], line / mandated steps " + fixed(median(steps_ratio), 2) +
      " [" + fixed(quantile(steps_ratio, 0.25), 2) + ", " + fixed(quantile(steps_ratio, 0.75), 2) + "].";
  std::printf("  %s\n", note.c_str());
  std::fflush(stdout);
  context.report.set_trace_line_note(note);
}

}  // namespace bench
