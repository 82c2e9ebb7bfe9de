// Host threads predicting at once, LightGBM at one thread per call: 1, 4
// and 16 threads each making its calls of one path, the batches of the two
// paths alternating.
#include <atomic>
#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

#include "clock.h"
#include "scenarios.h"
#include "stats.h"

namespace bench {
namespace {

struct ThreadBatch {
  double wall_ns = 0;
  double own_ns_per_call = 0;
};

// host_threads threads, each making calls_per_thread calls of one path at once.
class HostThreads {
 public:
  HostThreads(int count, int calls_per_thread, PredictWork work)
      : count_(count), calls_(calls_per_thread), work_(std::move(work)), start_(count + 1), end_(count + 1),
        own_(static_cast<std::size_t>(count)) {
    for (int t = 0; t < count_; ++t) threads_.emplace_back([this, t] { worker(t); });
  }
  ~HostThreads() {
    stop_ = true;
    start_.arrive_and_wait();
    for (auto& thread : threads_) thread.join();
  }

  ThreadBatch run(bool direct) {
    direct_ = direct;
    const std::int64_t begin = now_ns();
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    ThreadBatch batch;
    batch.wall_ns = static_cast<double>(now_ns() - begin);
    double own = 0;
    for (double value : own_) own += value;
    batch.own_ns_per_call = own / (static_cast<double>(count_) * calls_);
    return batch;
  }

 private:
  void worker(int index) {
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      double own = 0;
      for (int i = 0; i < calls_; ++i) {
        const CallTiming timing = direct_ ? predict_direct(work_) : predict_arbor(work_);
        own += static_cast<double>(timing.own_ns());
      }
      own_[static_cast<std::size_t>(index)] = direct_ ? 0 : own;
      end_.arrive_and_wait();
    }
  }

  int count_;
  int calls_;
  PredictWork work_;
  std::barrier<> start_;
  std::barrier<> end_;
  std::vector<double> own_;
  std::vector<std::thread> threads_;
  std::atomic<bool> direct_{false};
  std::atomic<bool> stop_{false};
};

struct ThreadSamples {
  std::vector<double> ratio;
  std::vector<double> own;
  std::vector<double> direct;
};

ThreadSamples run_host_threads(int count, int calls, const PredictWork& work, const Budget& budget, double scale) {
  HostThreads threads(count, calls, work);
  threads.run(true);
  threads.run(false);
  ThreadSamples samples;
  const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(budget.seconds * scale * 1e9);
  for (int i = 0; i < budget.max_pairs; ++i) {
    if (i >= budget.min_pairs && now_ns() > deadline) break;
    ThreadBatch d, a;
    if (i % 2 == 0) {
      d = threads.run(true);
      a = threads.run(false);
    } else {
      a = threads.run(false);
      d = threads.run(true);
    }
    samples.ratio.push_back(a.wall_ns / d.wall_ns);
    samples.own.push_back(a.own_ns_per_call);
    samples.direct.push_back(d.wall_ns);
  }
  return samples;
}

}  // namespace

void host_threads(Context& context) {
  const Setup& setup = context.setup;
  const std::int64_t lines = context.report.one_row_lines();
  std::string table =
      "Host threads predicting at once, LightGBM at num_threads=1 in every call. Ratio of the batch wall times "
      "(median [IQR] over alternating batch pairs); arbor's own time per call (with more host threads than cores it "
      "includes the time a thread waits for a core or for the trace log's lock); the share of it that " +
      std::to_string(lines) +
      " bare appends take:\n\n| host threads | rows per call | calls per batch | ratio, median [IQR] | arbor's own "
      "time per call | of it: trace lines | direct batch, for scale |\n|---|---|---|---|---|---|---|\n";
  for (int host : {1, 4, 16}) {
    for (std::int64_t rows : {std::int64_t{1}, std::int64_t{10000}}) {
      const PredictWork work = predict_work(setup, rows, 1);
      const int calls = rows == 1 ? 8 : 1;
      const ThreadSamples s = run_host_threads(host, calls, work, {rows == 1 ? 7 : 3, 41, rows == 1 ? 6.0 : 8.0},
                                               context.options.budget_scale);
      const double lines_ns = static_cast<double>(lines) * context.appender.batch(16);
      const double own = median(s.own);
      char line[512];
      std::snprintf(line, sizeof line, "| %d | %lld | %d x %d | %s [%s, %s] | %s | %s | %s |\n", host,
                    static_cast<long long>(rows), host, calls, fixed(median(s.ratio), 3).c_str(),
                    fixed(quantile(s.ratio, 0.25), 3).c_str(), fixed(quantile(s.ratio, 0.75), 3).c_str(),
                    duration(own).c_str(), percent(lines_ns, own).c_str(), duration(median(s.direct)).c_str());
      std::printf("  host threads %2d, %5lld rows: ratio %.3f own %s\n", host, static_cast<long long>(rows),
                  median(s.ratio), duration(own).c_str());
      std::fflush(stdout);
      table += line;
    }
  }
  context.report.add_section(table);
}

}  // namespace bench
