// The formatting of figures and the printing of the report.
#include "report.h"

#include <cstdio>

#include "clock.h"
#include "setup.h"
#include "stats.h"

namespace bench {

// The precision is passed through the * in the format. snprintf cuts off text that does not fit
// the buffer and still terminates it.
std::string fixed(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

// The early return avoids a division by zero; 1 of 4 gives "25%".
std::string percent(double part, double whole) {
  if (whole <= 0) return "-";
  return fixed(100.0 * part / whole, 0) + "%";
}

// The limits are 100 ms and 1 ms: 250000000 ns gives "250 ms", 2500000 ns gives "2.5 ms" and 45000
// ns gives "45 µs". Below half a microsecond the text is "0 µs".
std::string duration(double ns) {
  if (ns >= 1e8) return fixed(ms(ns), 0) + " ms";
  if (ns >= 1e6) return fixed(ms(ns), 1) + " ms";
  return fixed(us(ns), 0) + " µs";
}

// Reduces the samples of a case to medians and quartiles. The line count is passed in by the
// caller and not read from the samples.
Row make_row(std::string name, std::string threads, double target, const PairSamples& s, std::int64_t lines) {
  Row row;
  row.name = std::move(name);
  row.threads = std::move(threads);
  row.pairs = static_cast<int>(s.ratio.size());
  // The median of the per-pair ratios, not the ratio of two medians: a slowdown that hits both
  // halves of a pair largely cancels out in that pair's ratio.
  row.ratio = median(s.ratio);
  row.ratio_p25 = quantile(s.ratio, 0.25);
  row.ratio_p75 = quantile(s.ratio, 0.75);
  row.lightgbm_ratio = median(s.lightgbm_ratio);
  row.target = target;
  row.own_ns = median(s.own);
  row.direct_ns = median(s.direct);
  // The copy and fsync samples may be empty; 0 then stands for "not measured" and the table prints
  // "-" for the copy.
  row.copy_ns = s.copy.empty() ? 0 : median(s.copy);
  row.append_ns = median(s.append);
  row.lines = lines;
  row.fsync_ns = s.fsync.empty() ? 0 : median(s.fsync);
  row.fsyncs = s.fsyncs;
  return row;
}

void Report::add_row(const Row& row, const PairSamples& s) {
  // The appends of the different cases are pooled one sample per pair, so a case with 41 pairs
  // weighs more in the run's median than one with 7.
  appends_.insert(appends_.end(), s.append.begin(), s.append.end());
  std::printf("  %-36s threads %-8s pairs %3d  ratio %.3f [%.3f, %.3f]  inside LightGBM %.3f  own %s%s\n",
              row.name.c_str(), row.threads.c_str(), row.pairs, row.ratio, row.ratio_p25, row.ratio_p75,
              row.lightgbm_ratio, duration(row.own_ns).c_str(),
              row.fsyncs > 0 ? ("  fsync " + duration(row.fsync_ns)).c_str() : "");
  // Without the flush, progress would sit in the buffer when the output goes to a file or a pipe.
  std::fflush(stdout);
  rows_.push_back(row);
}

void Report::add_segments(const std::string& label, const PairSamples& s) {
  Segments table{label, s.segment_names, {}};
  for (const auto& values : s.segment_ns) table.ns.push_back(median(values));
  // Samples without segment names, as when the calls of a case differed, add no column.
  if (!table.names.empty()) segments_.push_back(table);
}

void Report::print_time_table() const {
  std::printf(
      "| case | LightGBM threads | pairs | ratio, median [IQR] | target | met | time inside LightGBM, arbor / direct | "
      "arbor's own time per call | own-time ratio | of it: feature copy | of it: trace lines (n x bare append) | of "
      "it: fsync of the saved model and its folder | of it: the rest | direct call, for scale |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows_) {
    // What the separately measured parts leave unexplained. With 500 µs of own time, a 300 µs
    // copy, 16 lines x 10 µs and no fsync, 40 µs remain, or 8%. The parts are medians of their own
    // and can add up to more than the own time, so a negative rest is printed as 0.
    const double rest = row.own_ns - row.copy_ns - row.trace_ns() - row.fsync_ns;
    const std::string fsync = row.fsyncs > 0 ? duration(row.fsync_ns) + " (" + std::to_string(row.fsyncs) +
                                                   " calls): " + percent(row.fsync_ns, row.own_ns)
                                             : "-";
    // A target of 0: none for the whole call (the wide model's, bound by its copy).
    const std::string target = row.target > 0 ? "≤ " + fixed(row.target, 2) : "-";
    // Compared before rounding: against a target of 1.03, a ratio of 1.0304 is printed as 1.030
    // but counts as missed.
    const char* met = row.target <= 0 ? "-" : row.ratio <= row.target ? "yes" : "**no**";
    // The temporary strings behind the c_str() calls live until the end of this statement, so
    // their pointers stay valid for printf. The own-time ratio of 2 ms own time and a 100 ms
    // direct call is 1.020.
    std::printf("| %s | %s | %d | %s [%s, %s] | %s | %s | %s | %s | %s | %s | %s (%lld x %.1f µs): %s | %s | %s: %s | %s |\n",
                row.name.c_str(), row.threads.c_str(), row.pairs, fixed(row.ratio, 3).c_str(),
                fixed(row.ratio_p25, 3).c_str(), fixed(row.ratio_p75, 3).c_str(), target.c_str(), met,
                fixed(row.lightgbm_ratio, 3).c_str(),
                duration(row.own_ns).c_str(),
                fixed(1.0 + row.own_ns / row.direct_ns, 3).c_str(),
                row.copy_ns > 0 ? (duration(row.copy_ns) + ": " + percent(row.copy_ns, row.own_ns)).c_str() : "-",
                duration(row.trace_ns()).c_str(), static_cast<long long>(row.lines), us(row.append_ns),
                percent(row.trace_ns(), row.own_ns).c_str(), fsync.c_str(), duration(rest > 0 ? rest : 0).c_str(),
                percent(rest > 0 ? rest : 0, row.own_ns).c_str(), duration(row.direct_ns).c_str());
  }
}


void Report::print_fixed_cost() const {
  // Zero pairs means that no fixed-cost row was set, so the paragraph is left out.
  if (fixed_cost_.pairs == 0) return;
  // The yardstick is the trace lines as bare appends: 16 lines x 10 µs are 160 µs, so 240 µs of
  // own time is 1.50 x and meets the target of 2.
  const double lines_ns = fixed_cost_.trace_ns();
  std::printf(
      "\nFixed cost per call (1 row, LightGBM at 1 thread): %s of arbor's own time against %lld trace lines x %.1f µs = %s of bare "
      "appends: %.2f x (target ≤ 2: %s).\n",
      duration(fixed_cost_.own_ns).c_str(), static_cast<long long>(fixed_cost_.lines), us(fixed_cost_.append_ns),
      duration(lines_ns).c_str(), fixed_cost_.own_ns / lines_ns,
      fixed_cost_.own_ns <= 2 * lines_ns ? "met" : "**missed**");
}

void Report::print_segments() const {
  if (segments_.empty()) return;
  std::printf("\nWhere arbor's own time goes in a prediction: its time between its LightGBM calls (median):\n\n| "
              "segment of lgbm_predict |");
  for (const Segments& table : segments_) std::printf(" %s |", table.label.c_str());
  std::printf("\n|---|");
  for (std::size_t t = 0; t < segments_.size(); ++t) std::printf("---|");
  std::printf("\n");
  // The first table supplies the row names, so the columns are matched by position, not by name. A
  // table with fewer segments shows "-" in the rows it lacks. front() is valid because of the
  // empty check above.
  for (std::size_t k = 0; k < segments_.front().names.size(); ++k) {
    std::printf("| %s |", segments_.front().names[k].c_str());
    for (const Segments& table : segments_) {
      std::printf(" %s |", k < table.ns.size() ? duration(table.ns[k]).c_str() : "-");
    }
    std::printf("\n");
  }
}

// Called once the scenarios have added their results. The load at the end is read here, at
// printing time, while the one at the start has to be handed in. started must come from now_ns(),
// since the total run time is the difference between the two.
void Report::print(const std::string& machine, const std::string& load_at_start, const std::string& data_note,
                   std::int64_t started) const {
  std::printf("\n## arbor against direct LightGBM calls\n\n");
  std::printf("Machine: %s; load average (1, 5, 15 min) %s at the start, %s at the end.\n\n", machine.c_str(),
              load_at_start.c_str(), load_average().c_str());
  std::printf("Data: %s.\n\n", data_note.c_str());
  std::printf(
      "Each pair runs the same work once through arbor and once through LightGBM's C API directly, alternating which "
      "goes first. Ratio = arbor's wall time / the direct wall time, per pair: median and interquartile range. "
      "Arbor's own time = its wall time minus the time inside the LGBM_* calls it makes (clocked by an interposer; "
      "LightGBM log lines it forwards count as its own); own-time ratio = 1 + own time / direct time, the steady "
      "estimate of the ratio; beside it the ratio of the time the two paths spend inside LightGBM, so that a "
      "whole-call ratio away from the own-time ratio shows up as LightGBM's own time. Required work, as a share of the own time: the feature copy (made as the library makes it: "
      "fresh memory, filled, freed; timed alone five times before the pairs) and the trace lines (lines per call x one bare append — open O_APPEND, "
      "write, close — timed in batches beside every pair; median %.1f µs over the run).\n\n",
      us(median(appends_)));
  print_time_table();
  print_fixed_cost();
  print_segments();
  // Sections and notes keep the order in which they were added; the trace line note goes between
  // them if it was set.
  for (const std::string& section : sections_) std::printf("\n%s", section.c_str());
  if (!trace_line_note_.empty()) std::printf("\n%s\n", trace_line_note_.c_str());
  for (const std::string& note : notes_) std::printf("\n%s\n", note.c_str());
  std::printf("\nTotal run: %.0f s.\n", static_cast<double>(now_ns() - started) / 1e9);
}

}  // namespace bench
