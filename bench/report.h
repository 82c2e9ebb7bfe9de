// The tables of the benchmark: the formatting of figures, the rows of the
// main table (one case at one LightGBM thread count, from its pairs), and the
// report that the scenarios fill and that is printed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pairs.h"

namespace bench {

inline double ms(double ns) { return ns / 1e6; }
inline double us(double ns) { return ns / 1e3; }

// value with digits after the point.
std::string fixed(double value, int digits);
// part of whole in whole percent; "-" without a whole.
std::string percent(double part, double whole);
// ns in µs or ms, with the digits that matter.
std::string duration(double ns);

// One line of the main table: a case at one LightGBM thread count.
struct Row {
  std::string name;
  std::string threads;
  int pairs = 0;
  double ratio = 0, ratio_p25 = 0, ratio_p75 = 0;
  double lightgbm_ratio = 0;
  double target = 0;  // 0: none for the whole call
  double own_ns = 0;
  double direct_ns = 0;
  double copy_ns = 0;    // required: the feature copy (0 when it is negligible)
  double append_ns = 0;  // one bare append, measured beside this case
  std::int64_t lines = 0;
  double fsync_ns = 0;   // the saved model file's and its folder's flush to the disk
  std::int64_t fsyncs = 0;
  double trace_ns() const { return static_cast<double>(lines) * append_ns; }
};

Row make_row(std::string name, std::string threads, double target, const PairSamples& s, std::int64_t lines);

class Report {
 public:
  // A row of the main table, also printed at once as a line of progress;
  // the pairs' bare appends count towards the run's median.
  void add_row(const Row& row, const PairSamples& s);

  // The medians of arbor's own time between its LightGBM calls, as a column
  // of the table of segments.
  void add_segments(const std::string& label, const PairSamples& s);

  // The row that the fixed cost per call is read from (1 row, 1 thread).
  void set_fixed_cost(const Row& row) { fixed_cost_ = row; }
  // The trace lines of a one-row prediction: those of the fixed-cost row,
  // else 16.
  std::int64_t one_row_lines() const { return fixed_cost_.pairs > 0 ? fixed_cost_.lines : 16; }

  // A table or a paragraph of its own, printed after the main tables in the
  // order the scenarios add them.
  void add_section(std::string text) { sections_.push_back(std::move(text)); }
  void set_trace_line_note(std::string text) { trace_line_note_ = std::move(text); }
  // A closing line of the report.
  void add_note(std::string text) { notes_.push_back(std::move(text)); }

  // Prints the whole report; started: the run's start on the clock.
  void print(const std::string& machine, const std::string& load_at_start, const std::string& data_note,
             std::int64_t started) const;

 private:
  struct Segments {
    std::string label;
    std::vector<std::string> names;
    std::vector<double> ns;
  };

  void print_time_table() const;
  void print_fixed_cost() const;
  void print_segments() const;

  std::vector<Row> rows_;
  std::vector<double> appends_;
  std::vector<Segments> segments_;
  Row fixed_cost_;
  std::vector<std::string> sections_;
  std::string trace_line_note_;
  std::vector<std::string> notes_;
};

}  // namespace bench
