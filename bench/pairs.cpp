// The pairs of calls, one through each path, and what is read around them.
#include "pairs.h"

#include <filesystem>
#include <fstream>

#include "clock.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The lines written to log after offset from.
std::int64_t count_new_lines(const fs::path& log, std::uintmax_t from) {
  // Binary mode keeps the offset in plain bytes. Only newline characters count, so an unfinished
  // last line is left out, and a log that can't be opened gives 0.
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::int64_t lines = 0;
  char c = 0;
  while (in.get(c)) lines += c == '\n';
  return lines;
}

// arbor's own time between its LightGBM calls, per segment, into samples.
void add_segments(PairSamples& samples, const lgbm_clock::Reading& clock) {
  // A full gap list may have lost later gaps, so its segments are not used.
  if (clock.gap_count >= lgbm_clock::max_gaps) return;
  const std::size_t count = static_cast<std::size_t>(clock.gap_count) + 1;
  // The first reading fixes the names and the number of segments: 3 gaps give 4, the last being
  // the tail.
  if (samples.segment_names.empty()) {
    for (int k = 0; k < clock.gap_count; ++k) samples.segment_names.push_back(std::string("before ") + clock.gaps[k].before);
    samples.segment_names.push_back("after the last LightGBM call");
    samples.segment_ns.resize(count);
  }
  // A reading with another number of segments is skipped, as its values would land under the wrong
  // names.
  if (samples.segment_ns.size() != count) return;
  for (int k = 0; k < clock.gap_count; ++k) samples.segment_ns[static_cast<std::size_t>(k)].push_back(static_cast<double>(clock.gaps[k].ns));
  samples.segment_ns.back().push_back(static_cast<double>(clock.tail_ns));
}

}  // namespace

PairSamples run_pairs(const Setup& setup, const Budget& budget, double scale, BareAppender& appender,
                      const std::function<CallTiming()>& direct, const std::function<CallTiming()>& arbor,
                      const std::function<double()>& required_copy) {
  // Results are discarded, and the time budget starts only afterwards.
  if (budget.warm_up) {
    direct();
    arbor();
  }
  PairSamples samples;
  // The copy alone, five times, before the pairs.
  for (int i = 0; required_copy && i < 5; ++i) samples.copy.push_back(required_copy());
  const fs::path log = setup.scratch / "arbor.log";
  // A budget of 8 seconds at scale 0.5 allows 4e9 ns.
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(budget.seconds * scale * 1e9);
  for (int i = 0; i < budget.max_pairs; ++i) {
    // The minimum is run even past the deadline, and a pair once begun is finished.
    if (i >= budget.min_pairs && now_ns() > deadline) break;
    std::error_code error;
    // Log lines are counted for the second pair only. If the size can't be read, counting starts
    // at the beginning of the file.
    const std::uintmax_t log_before = i == 1 ? fs::file_size(log, error) : 0;
    const std::uintmax_t from = error ? 0 : log_before;
    CallTiming d, a;
    // Even rounds run arbor first and odd ones direct, so neither path always gains from following
    // the other.
    if (i % 2 == 0) {
      a = arbor();
      d = direct();
    } else {
      d = direct();
      a = arbor();
    }
    if (i == 1) samples.lines = count_new_lines(log, from);
    samples.direct.push_back(static_cast<double>(d.wall_ns));
    samples.arbor.push_back(static_cast<double>(a.wall_ns));
    // Taken within one pair: 900 ns against 1000 ns gives 0.9, so below 1 arbor was faster.
    samples.ratio.push_back(static_cast<double>(a.wall_ns) / static_cast<double>(d.wall_ns));
    samples.own.push_back(static_cast<double>(a.own_ns()));
    samples.lightgbm_ratio.push_back(static_cast<double>(a.lightgbm_ns) / static_cast<double>(d.lightgbm_ns));
    // Overwritten each round, so the last pair's count remains; fsyncs behaves the same.
    samples.log_messages = a.log_messages;
    samples.append.push_back(appender.batch(16));
    samples.fsync.push_back(static_cast<double>(a.clock.fsync_ns));
    samples.fsyncs = a.clock.fsyncs;
    add_segments(samples, a.clock);
  }
  return samples;
}

}  // namespace bench
