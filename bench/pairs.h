// The pair sampling that every timed scenario shares: the same work through
// arbor and through LightGBM's C API directly, alternating which goes first,
// each pair timed with arbor's own time, the time inside LightGBM and a batch
// of bare appends beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lgbm_clock.h"
#include "paths.h"
#include "required_work.h"
#include "setup.h"

namespace bench {

struct PairSamples {
  std::vector<double> ratio;   // arbor wall / direct wall, per pair
  std::vector<double> direct;  // ns
  std::vector<double> arbor;   // ns
  std::vector<double> own;     // arbor's own ns per call
  std::vector<double> lightgbm_ratio;  // time inside LightGBM, arbor's / direct's, per pair
  std::vector<double> copy;    // the required copy, ns, one per pair
  std::vector<double> append;  // one bare append, ns, median of a batch per pair
  std::vector<double> fsync;   // inside fsync during the arbor call, ns, one per pair
  std::int64_t fsyncs = 0;     // fsync calls of one arbor call
  std::int64_t log_messages = 0;
  std::int64_t lines = 0;      // trace lines of one arbor call
  // arbor's own time before each of its LightGBM calls and after the last,
  // one vector per segment, when every call made the same calls
  std::vector<std::string> segment_names;
  std::vector<std::vector<double>> segment_ns;
};

struct Budget {
  int min_pairs;
  int max_pairs;
  double seconds;  // no new pair after this long, once min_pairs are done
  bool warm_up = false;
};

// Alternates which path goes first. The trace lines of one arbor call are
// counted in arbor.log around the second timed one (outside its timing), so
// that the process's one-time lines are never among them. required_copy,
// when given, is timed alone five times before the pairs.
PairSamples run_pairs(const Setup& setup, const Budget& budget, double scale, BareAppender& appender,
                      const std::function<CallTiming()>& direct, const std::function<CallTiming()>& arbor,
                      const std::function<double()>& required_copy);

}  // namespace bench
