// The bare appends and copies that the reports set against arbor's own time.
#include "required_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "platform/platform.h"
#include "report.h"
#include "stats.h"
#include "trace/trace_log.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

const std::string& sample_line() {
  static const std::string line =
      "2025-09-26 12:00:00.000000 [predict] model_max_iteration=300, parameters=num_threads=16\n";
  return line;
}

}  // namespace

BareAppender::BareAppender(const fs::path& dir) : file_(dir / "bench-bare-append.log") { fs::remove(file_); }

BareAppender::~BareAppender() { fs::remove(file_); }

double BareAppender::batch(int count) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) samples.push_back(once());
  std::error_code error;
  if (fs::file_size(file_, error) > 1 << 20) fs::remove(file_);
  return median(samples);
}

double BareAppender::once() {
  const std::string& line = sample_line();
  const std::int64_t start = now_ns();
  const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) std::perror("bare append");
    close(fd);
  }
  return static_cast<double>(now_ns() - start);
}

double mandated_steps_batch(const fs::path& file, int count) {
  const std::string& line = sample_line();
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const std::int64_t start = now_ns();
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct statx status {};
      statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status);
      if (write(fd, line.data(), line.size()) < 0) std::perror("mandated steps");
      close(fd);
    }
    samples.push_back(static_cast<double>(now_ns() - start));
  }
  std::error_code error;
  if (fs::file_size(file, error) > 1 << 20) fs::remove(file);
  return median(samples);
}

double trace_line_batch(int count) {
  static const std::string message = "model_max_iteration=300, parameters=num_threads=16";
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    samples.push_back(time_ns([] { arbor::trace::append_trace_line("predict", message); }));
  }
  return median(samples);
}

double copy_ns(const double* source, std::size_t count) {
  return time_ns([&] {
    arbor::platform::MatrixCopy copy = arbor::platform::allocate_matrix_copy(count);
    std::copy(source, source + count, copy.get());
    asm volatile("" : : "r"(copy.get()) : "memory");
  });
}

double plain_copy_ns(const double* source, std::size_t count) {
  return time_ns([&] {
    auto copy = std::make_unique_for_overwrite<double[]>(count);
    std::copy(source, source + count, copy.get());
    asm volatile("" : : "r"(copy.get()) : "memory");
  });
}

double train_copy_ns(const Matrix& train) {
  const double features = copy_ns(train.features.data(), train.features.size());
  return features + time_ns([&] {
           auto labels = std::make_unique_for_overwrite<float[]>(train.labels.size());
           for (std::size_t i = 0; i < train.labels.size(); ++i) labels[i] = static_cast<float>(train.labels[i]);
           asm volatile("" : : "r"(labels.get()) : "memory");
         });
}

std::string copy_note(const Matrix& matrix) {
  std::vector<double> own_copy, plain_copy;
  for (int i = 0; i < 7; ++i) {
    own_copy.push_back(copy_ns(matrix.features.data(), matrix.features.size()));
    plain_copy.push_back(plain_copy_ns(matrix.features.data(), matrix.features.size()));
  }
  return "Copying the " + std::to_string(matrix.rows) + " x " + std::to_string(matrix.cols) + " matrix (" +
         fixed(static_cast<double>(matrix.features.size() * sizeof(double)) / 1e6, 1) +
         " MB) as the library does: " + duration(median(own_copy)) +
         "; into memory from operator new instead (4 KiB pages, each faulted in): " + duration(median(plain_copy)) +
         " (median of 7 each).";
}

}  // namespace bench
