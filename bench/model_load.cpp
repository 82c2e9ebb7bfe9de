// The model-load case. lgbm_predict reads the whole file, makes its line ends
// plain, checks it while writing the reduced text (the trees without the
// lines a prediction never reads) and hands that to
// LGBM_BoosterLoadModelFromString, with tree_sizes (LightGBM parses the trees
// in parallel) or without (one after the other). This times, in one process
// and interleaved, a one-row prediction through the direct file path (a host
// that sets its thread's OpenMP count and num_threads=T) against the same
// prediction from the reduced text parsed serially and in parallel, and
// against lgbm_predict itself; then the check's cost per byte and LightGBM's
// parse of the full and of the reduced text. The library's reader is linked
// in from arbor_internal.
#include "model_load.h"

#include <LightGBM/c_api.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "arbor.h"
#include "model_file/model_check.h"
#include "model_file/model_file.h"
#include "clock.h"
#include "stats.h"

namespace bench {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "arbor_bench: model load: %s\n", what.c_str());
  std::exit(2);
}

std::string in_ms(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  return text;
}

// One row through a loaded booster at threads, then the booster freed.
void predict_one_row(BoosterHandle booster, const std::vector<double>& row, const std::string& parameters) {
  double out[256];
  std::int64_t length = 0;
  if (LGBM_BoosterPredictForMat(booster, row.data(), C_API_DTYPE_FLOAT64, 1, static_cast<int>(row.size()), 1,
                                C_API_PREDICT_NORMAL, 0, -1, parameters.c_str(), &length, out) != 0) {
    die(LGBM_GetLastError());
  }
  LGBM_BoosterFree(booster);
}

struct Model {
  std::string label;
  std::string path;
  std::size_t bytes = 0;
  std::vector<double> row;
};

// A host calling LightGBM itself: its thread's OpenMP count for the parse
// and num_threads=T for the prediction.
void direct_call(const Model& model, int threads) {
  omp_set_num_threads(threads);
  BoosterHandle booster = nullptr;
  int iterations = 0;
  if (LGBM_BoosterCreateFromModelfile(model.path.c_str(), &iterations, &booster) != 0) die(LGBM_GetLastError());
  predict_one_row(booster, model.row, "num_threads=" + std::to_string(threads));
}

// The library's load path without the rest of its call: read, check and
// reduce at T threads, then LightGBM's parse of the reduced text, serial or
// parallel, at the thread's OpenMP count, as lgbm_predict sets it.
void reduced_call(const Model& model, int threads, bool serial) {
  omp_set_num_threads(threads);
  arbor::model_file::CheckedModel checked = arbor::model_file::read_checked_model(model.path.c_str(), threads);
  if (!checked.ok()) die(checked.failure);
  if (serial) arbor::model_file::drop_tree_sizes(checked);
  BoosterHandle booster = nullptr;
  int iterations = 0;
  if (LGBM_BoosterLoadModelFromString(checked.text.bytes.get(), &iterations, &booster) != 0) {
    die(LGBM_GetLastError());
  }
  predict_one_row(booster, model.row, "");
}

void arbor_call(const Model& model, int threads) {
  lgbm_predict_config config{};
  config.features = model.row.data();
  config.row_count = 1;
  config.column_count = static_cast<std::int64_t>(model.row.size());
  config.model_path = model.path.c_str();
  config.num_threads = threads;
  config.row_major = 1;
  lgbm_predict_result result{};
  char* error = nullptr;
  if (lgbm_predict(&config, &result, &error) != 0) die(error != nullptr ? error : "lgbm_predict failed");
  lgbm_free(result.predictions);
}

Model model_of(const std::string& label, const std::string& path) {
  Model model{label, path, 0, {}};
  const arbor::model_file::CheckedModel checked = arbor::model_file::read_checked_model(path.c_str());
  if (!checked.ok()) die(checked.failure);
  model.bytes = checked.reduced.shape.bytes;
  model.row.assign(static_cast<std::size_t>(checked.reduced.shape.features), 0.5);
  return model;
}

// Medians of the ratios of interleaved rounds, the order within a round
// turning so that no variant always runs first.
struct OneRow {
  double direct = 0;
  double serial = 0, parallel = 0, library = 0;  // medians of each ratio to direct
};

OneRow one_row(const Model& model, int threads, int rounds) {
  std::vector<double> direct, serial, parallel, library;
  const std::function<void()> work[4] = {[&] { direct_call(model, threads); },
                                         [&] { reduced_call(model, threads, true); },
                                         [&] { reduced_call(model, threads, false); },
                                         [&] { arbor_call(model, threads); }};
  for (auto& w : work) w();  // warm
  for (int r = 0; r < rounds; ++r) {
    double t[4];
    for (int k = 0; k < 4; ++k) {
      const int which = (k + r) % 4;
      t[which] = time_ns(work[which]);
    }
    direct.push_back(t[0]);
    serial.push_back(t[1] / t[0]);
    parallel.push_back(t[2] / t[0]);
    library.push_back(t[3] / t[0]);
  }
  return {median(direct), median(serial), median(parallel), median(library)};
}

// The check and LightGBM's parses of one model at one thread.
struct Parse {
  double check = 0;        // read_checked_model's check and reduction, without the file read
  double full = 0;         // LightGBM's parse of the whole text, serial
  double reduced = 0;      // of the reduced text, serial
  double full_4 = 0;       // the whole text with tree_sizes at 4 threads
  double reduced_4 = 0;    // the reduced text with tree_sizes at 4 threads
};

Parse parses(const Model& model, int repetitions) {
  std::string text;
  {
    std::FILE* f = std::fopen(model.path.c_str(), "rb");
    if (f == nullptr) die("cannot open " + model.path);
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  text.resize(arbor::model_file::normalize_line_ends(text.data(), text.size()));
  std::unique_ptr<char[]> out(new char[text.size() + 2]);
  arbor::model_file::ReducedModel reduced;
  std::vector<double> check;
  for (int i = 0; i < repetitions; ++i) {
    check.push_back(time_ns([&] {
      if (arbor::model_file::reduce_model_text(text, out.get(), reduced)) die("damaged " + model.path);
    }));
  }
  out[reduced.size] = '\0';
  std::string reduced_text(out.get(), reduced.size);
  std::string reduced_serial = reduced_text;
  if (reduced.tree_sizes_length > 0) std::fill_n(reduced_serial.begin() + reduced.tree_sizes_at, reduced.tree_sizes_length, '\n');
  std::string full_serial = text;
  const std::size_t at = full_serial.find("\ntree_sizes=");
  if (at != std::string::npos) full_serial.erase(at + 1, full_serial.find('\n', at + 1) - at);
  auto parse = [&](const std::string& t, int threads) {
    omp_set_num_threads(threads);
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
      BoosterHandle booster = nullptr;
      int iterations = 0;
      samples.push_back(time_ns([&] {
        if (LGBM_BoosterLoadModelFromString(t.c_str(), &iterations, &booster) != 0) die(LGBM_GetLastError());
      }));
      LGBM_BoosterFree(booster);
    }
    return median(samples);
  };
  Parse p;
  p.check = median(check);
  p.full = parse(full_serial, 1);
  p.reduced = parse(reduced_serial, 1);
  p.full_4 = parse(text, 4);
  p.reduced_4 = parse(reduced_text, 4);
  return p;
}

}  // namespace

std::string model_load_report(const std::vector<std::pair<std::string, std::string>>& models, int cores,
                              double scale) {
  const int saved_threads = omp_get_max_threads();
  std::string out =
      "## Model load: a one-row prediction, the library's load path against the direct file path\n\n"
      "| model | file size | threads | direct file path (median) | reduced text, serial parse / direct | reduced "
      "text, parallel parse / direct | lgbm_predict / direct | target |\n|---|---|---|---|---|---|---|---|\n";
  std::string parse_table =
      "\n## Model load: the check against LightGBM's parse\n\n"
      "| model | file size | check + reduction | ns/byte | LightGBM's parse of the full text, 1 thread | of the reduced "
      "text, 1 thread | reduced / full | check / full parse (target ≤ 10 %) | full text, 4 threads (tree_sizes) | "
      "reduced text, 4 threads (tree_sizes) |\n|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& [label, path] : models) {
    const Model model = model_of(label, path);
    const int rounds = std::max(7, static_cast<int>((model.bytes < 4000000 ? 61 : 21) * scale));
    for (int threads : {1, 2, 4}) {
      if (threads > cores) break;
      const OneRow r = one_row(model, threads, rounds);
      char row[512];
      std::snprintf(row, sizeof row, "| %s | %.2f MB | %d | %s | %.2f× | %.2f× | %.2f× | ≤ %.2f× |\n", label.c_str(),
                    static_cast<double>(model.bytes) / 1e6, threads, in_ms(r.direct).c_str(), r.serial, r.parallel,
                    r.library, model.bytes < 4000000 ? 0.85 : 0.90);
      out += row;
      std::fflush(stdout);
    }
    const Parse p = parses(model, std::max(5, static_cast<int>(21 * scale)));
    char row[512];
    std::snprintf(row, sizeof row, "| %s | %.2f MB | %s | %.3f | %s | %s | %.2f | %.1f %% | %s | %s |\n", label.c_str(),
                  static_cast<double>(model.bytes) / 1e6, in_ms(p.check).c_str(),
                  p.check / static_cast<double>(model.bytes), in_ms(p.full).c_str(), in_ms(p.reduced).c_str(),
                  p.reduced / p.full, 100.0 * p.check / p.full, in_ms(p.full_4).c_str(), in_ms(p.reduced_4).c_str());
    parse_table += row;
  }
  omp_set_num_threads(saved_threads);
  out +=
      "\nEach round times the four one after the other, in a turning order; the figures are medians of the rounds' "
      "ratios. Direct: omp_set_num_threads(T), LGBM_BoosterCreateFromModelfile, one row with num_threads=T. Reduced "
      "text: the library's read, check and reduction, then LGBM_BoosterLoadModelFromString at the thread's count "
      "T, without tree_sizes (serial) or with it rewritten (parallel), and the same row. lgbm_predict: the whole "
      "call with num_threads=T (trace lines, matrix copy, its own choice of parse).\n";
  out += parse_table;
  out +=
      "\nCheck + reduction: reduce_model_text over the text in memory (no file read). LightGBM's parse: "
      "LGBM_BoosterLoadModelFromString; the 1-thread figures without tree_sizes.\n";
  return out;
}

}  // namespace bench
