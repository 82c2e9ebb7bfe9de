// The per-tree work split over the call's threads by the trees' offsets,
// as LightGBM's parse is split: the trees are found first (the walk of
// read_trees without the checks, on the line ends alone), each thread
// checks a run of them and writes their reduced text from where its first
// tree starts (a reduced tree is no longer than its text), and the runs are
// then moved together. A failure is that of the first failing tree, as the
// serial check reports it. Nothing leaves a thread: a thread that cannot be
// started, memory that runs out or trees found where the serial walk would
// not find them send the check to the serial path.
#include "model_file/checker.h"

#include <thread>

namespace arbor::model_file::check {

// A thread takes at least 2 MiB of trees: a smaller share is checked in
// less time than it takes to start a thread, and at a thread count equal
// to the cores the extra threads then only compete with LightGBM's
// OpenMP workers (a 1 MB model at 4 threads on 4 cores: 1.0x the direct
// path with 256 KiB shares, 0.58x checked on one thread).
constexpr std::size_t bytes_per_thread = std::size_t{2} << 20;
constexpr int most_threads = 32;

// Runs check_run for every run, all but the first on threads of their
// own; false when a thread could not be started (after the started ones
// have ended).
template <class Run, class CheckRun>
bool Checker::run_on_threads(std::vector<Run>& runs, CheckRun& check_run) {
  std::vector<std::thread> threads;
  bool started = true;
  try {
    threads.reserve(runs.size() - 1);
    for (std::size_t k = 1; k < runs.size(); ++k) threads.emplace_back([&check_run, &runs, k] { check_run(runs[k]); });
  } catch (...) {
    started = false;
  }
  if (started) check_run(runs[0]);
  for (std::thread& thread : threads) thread.join();
  return started;
}

Checker::Parallel Checker::read_trees_in_parallel() {
  const std::size_t tree_bytes = text_.size() - first_tree_;
  int threads = threads_ < most_threads ? threads_ : most_threads;
  if (static_cast<std::size_t>(threads) > tree_bytes / bytes_per_thread) {
    threads = static_cast<int>(tree_bytes / bytes_per_thread);
  }
  if (threads < 2) return Parallel::not_run;
  std::vector<std::size_t> starts;
  const std::size_t trees_end = find_trees(starts);
  const std::size_t trees = starts.size();
  if (trees < static_cast<std::size_t>(2 * threads)) return Parallel::not_run;

  struct Run {
    std::size_t first = 0;
    std::size_t last = 0;  // one past
    std::vector<std::size_t> afters;
    std::vector<std::size_t> sizes;
    std::int64_t leaves = 0;
    std::int64_t failed_tree = -1;
    std::string defect;
    bool broken = false;  // ran out of memory
  };
  std::vector<Run> runs(static_cast<std::size_t>(threads));
  for (std::size_t k = 0; k < runs.size(); ++k) {
    runs[k].first = trees * k / runs.size();
    runs[k].last = trees * (k + 1) / runs.size();
  }
  auto check_run = [&](Run& run) noexcept {
    try {
      Checker worker(*this);
      run.afters.reserve(run.last - run.first);
      // The first run writes where the reduced trees belong; each other
      // writes its trees one after the other from where its first tree
      // starts.
      worker.out_at_ = run.first == 0 ? out_at_ : starts[run.first];
      for (std::size_t tree = run.first; tree < run.last; ++tree) {
        std::size_t after = 0;
        if (!worker.check_tree_at(static_cast<std::int64_t>(tree), starts[tree], line_end(starts[tree]), after)) {
          run.failed_tree = static_cast<std::int64_t>(tree);
          run.defect = std::move(worker.defect_);
          break;
        }
        run.afters.push_back(after);
      }
      run.sizes = std::move(worker.reduced_tree_sizes_);
      run.leaves = worker.total_leaves_;
    } catch (...) {
      run.broken = true;
    }
  };
  if (!run_on_threads(runs, check_run)) return Parallel::not_run;

  for (const Run& run : runs) {
    if (run.broken) return Parallel::not_run;
  }
  // Every tree before the first failing one must end where the walk
  // found the next one.
  std::vector<std::size_t> afters;
  afters.reserve(trees);
  for (const Run& run : runs) {
    afters.insert(afters.end(), run.afters.begin(), run.afters.end());
    if (run.failed_tree >= 0) break;
  }
  for (std::size_t tree = 0; tree < afters.size(); ++tree) {
    if (next_tree_after(afters[tree]) != (tree + 1 < trees ? starts[tree + 1] : trees_end)) return Parallel::not_run;
  }
  for (Run& run : runs) {
    if (run.failed_tree >= 0) {
      fail(std::move(run.defect));
      return Parallel::failed;
    }
  }
  tree_starts_ = std::move(starts);
  tree_ends_.resize(trees);
  for (std::size_t tree = 0; tree < trees; ++tree) tree_ends_[tree] = skip_line_end(afters[tree]);
  trees_end_ = trees_end;
  for (const Run& run : runs) {
    total_leaves_ += run.leaves;
    reduced_tree_sizes_.insert(reduced_tree_sizes_.end(), run.sizes.begin(), run.sizes.end());
  }
  if (out_ != nullptr) {
    for (const Run& run : runs) {
      std::size_t bytes = 0;
      for (const std::size_t size : run.sizes) bytes += size;
      if (run.first != 0) std::memmove(out_ + out_at_, out_ + tree_starts_[run.first], bytes);
      out_at_ += bytes;
    }
  }
  return Parallel::passed;
}

// read_trees' walk over the trees without their checks: the offset of
// each "Tree=" line into starts, and where the trees end.
std::size_t Checker::find_trees(std::vector<std::size_t>& starts) const {
  std::size_t at = first_tree_;
  while (at < text_.size()) {
    const std::size_t end = line_end(at);
    if (end > at) {
      if (!slice(at, end).starts_with("Tree=")) break;
      starts.push_back(at);
      at = skip_line_end(end);
      // read_tree_lines: at most 22 lines up to an empty one.
      for (int count = 0; count < max_tree_lines && at < text_.size() && !is_line_end(at); ++count) {
        at = skip_line_end(line_end(at));
      }
    }
    at = skip_line_end(at);
  }
  return at < text_.size() ? at : text_.size();
}

// Where read_trees goes on after a tree whose lines end at after: the
// next line that is not empty, or the end of the text.
std::size_t Checker::next_tree_after(std::size_t after) const {
  std::size_t at = skip_line_end(after);
  while (at < text_.size() && line_end(at) == at) at = skip_line_end(at);
  return at < text_.size() ? at : text_.size();
}

}  // namespace arbor::model_file::check
