// What every scenario of the benchmark starts from: the command line's
// options, the data and the models trained for it, the work of one call of
// each path built from them, and a description of the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "paths.h"

namespace bench {

constexpr std::int64_t large_rows = 200000;
constexpr std::int64_t train_rows = 100000;
constexpr int model_trees = 300;
constexpr int train_rounds = 100;
constexpr const char* train_parameters = "objective=binary force_row_wise=true";

struct Options {
  std::string data_dir;
  double budget_scale = 1.0;
  std::string only;  // run only the cases whose name contains this
  bool skip_memory = false;
};

struct Setup {
  std::filesystem::path scratch;  // TMPDIR: models, arbor.log, the bare-append file
  std::string data_note;
  Matrix real;
  Matrix large;  // 200000 rows to predict
  Matrix train;  // 100000 rows to train on
  std::string model_path;
  int cores = 1;
};

// The data and, with_model, the 300-tree model trained on it.
Setup make_setup(const Options& options, bool with_model);

// The 3000-tree model, trained on first use.
const std::string& large_model_path(const Setup& setup);

// The wide model, made on first use; empty when it could not be written.
const std::string& wide_model_path(const Setup& setup);

PredictWork predict_work(const Setup& setup, std::int64_t rows, int threads);
TrainWork train_work(const Setup& setup, int threads, const std::string& model_name);

// Whether the case of this name is to run (--only).
bool selected(const Options& options, const std::string& name);

// "4", or "4 (all)" when it is every core.
std::string thread_label(int threads, int cores);

// All cores, 2 and 1, as far as there are that many.
std::vector<int> lightgbm_thread_counts(int cores);

// The processors, kernel, scratch file system and huge-page setting, in a line.
std::string machine_line(const Setup& setup);

// The load average of the last 1, 5 and 15 minutes.
std::string load_average();

}  // namespace bench
