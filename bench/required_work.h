// The work that a call through arbor must do beyond LightGBM's, done bare
// beside the calls so that a report can set it against arbor's own time:
// the appends under the trace lines and the copy of the features.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "bench_data.h"

namespace bench {

// One bare append, the floor under every trace line: open O_APPEND, write,
// close. Timed in batches beside every pair, so that it sees the same
// machine as the calls.
class BareAppender {
 public:
  explicit BareAppender(const std::filesystem::path& dir);
  ~BareAppender();
  BareAppender(const BareAppender&) = delete;
  BareAppender& operator=(const BareAppender&) = delete;

  // Median of count appends, in ns.
  double batch(int count);

 private:
  double once();

  std::filesystem::path file_;
};

// The steps that every trace line must take, bare: open the log for
// appending without following a link, one status query (owner, links,
// size), write, close; median of count, in ns.
double mandated_steps_batch(const std::filesystem::path& file, int count);

// One trace line as the library writes it (its own function, linked in from
// arbor_internal), with a message of the bare append's length; median of
// count lines, in ns.
double trace_line_batch(int count);

// The feature copy as the library makes it (its own allocation function,
// linked in from arbor_internal): fresh memory, filled, released; in ns.
double copy_ns(const double* source, std::size_t count);

// The same copy into memory from operator new (4 KiB pages), for reference.
double plain_copy_ns(const double* source, std::size_t count);

// The feature copy and the float32 label copy of a training call.
double train_copy_ns(const Matrix& train);

// A line of the report on the copy of matrix: as the library makes it,
// against one into memory from operator new (medians of 7 each).
std::string copy_note(const Matrix& matrix);

}  // namespace bench
