// The model-load case. lgbm_predict reads the whole file, makes its line ends
// plain, checks it and hands the text to LGBM_BoosterLoadModelFromString; this
// times that read and check (the library's own reader, linked in from
// arbor_internal) against LightGBM's parse of the same text, at one LightGBM
// thread and at all cores, and beside LightGBM's own file call for scale.
#include "model_load.h"

#include <LightGBM/c_api.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_file/model_check.h"
#include "model_file/model_file.h"
#include "stats.h"

namespace bench {
namespace {

double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "arbor_bench: model load: %s\n", what.c_str());
  std::exit(2);
}

template <class Work>
double median_ns(int repetitions, Work work) {
  std::vector<double> samples;
  for (int i = 0; i < repetitions; ++i) {
    const double start = now_ns();
    work();
    samples.push_back(now_ns() - start);
  }
  return median(samples);
}

std::string in_ms(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  return text;
}

struct Figures {
  double read_check = 0;
  double check = 0;
  double parse = 0;
  double file_load = 0;
};

Figures measure(const std::string& path, int threads, int repetitions) {
  const arbor::model_file::CheckedModel model = arbor::model_file::read_checked_model(path.c_str());
  if (!model.ok()) die(model.failure);
  const std::string_view text(model.text.bytes.get(), model.text.size);
  // LightGBM parses the trees of a file with tree_sizes in an OpenMP loop:
  // its thread count is this thread's OpenMP setting.
  omp_set_num_threads(threads);
  Figures figures;
  figures.read_check = median_ns(repetitions, [&] {
    if (!arbor::model_file::read_checked_model(path.c_str()).ok()) die("refused " + path);
  });
  figures.check = median_ns(repetitions, [&] {
    if (arbor::model_file::find_model_defect(text)) die("damaged " + path);
  });
  std::vector<double> parse, file_load;
  for (int i = 0; i < repetitions; ++i) {
    BoosterHandle booster = nullptr;
    int iterations = 0;
    double start = now_ns();
    if (LGBM_BoosterLoadModelFromString(model.text.bytes.get(), &iterations, &booster) != 0) die(LGBM_GetLastError());
    parse.push_back(now_ns() - start);
    LGBM_BoosterFree(booster);
    start = now_ns();
    if (LGBM_BoosterCreateFromModelfile(path.c_str(), &iterations, &booster) != 0) die(LGBM_GetLastError());
    file_load.push_back(now_ns() - start);
    LGBM_BoosterFree(booster);
  }
  figures.parse = median(parse);
  figures.file_load = median(file_load);
  return figures;
}

}  // namespace

std::string model_load_report(const std::vector<std::pair<std::string, std::string>>& models, int cores,
                              double scale) {
  const int saved_threads = omp_get_max_threads();
  std::string out =
      "## Model load: the library's read and check against LightGBM's parse\n\n"
      "| model | file size | LightGBM threads | read + check (median) | of it: the check | LightGBM's parse of the text "
      "(LoadModelFromString) | read + check / parse | target | met | LightGBM's file call (CreateFromModelfile), "
      "for scale |\n|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& [label, path] : models) {
    const arbor::model_file::CheckedModel model = arbor::model_file::read_checked_model(path.c_str());
    if (!model.ok()) die(model.failure);
    const int repetitions = std::max(5, static_cast<int>((model.text.size < 4000000 ? 41 : 11) * scale));
    for (int threads : {1, cores}) {
      const Figures f = measure(path, threads, repetitions);
      const double share = f.read_check / f.parse;
      char row[512];
      std::snprintf(row, sizeof row, "| %s | %.2f MB | %d%s | %s | %s | %s | %.1f %% | ≤ 10 %% | %s | %s |\n",
                    label.c_str(), static_cast<double>(model.text.size) / 1e6, threads,
                    threads == cores ? " (all)" : "", in_ms(f.read_check).c_str(), in_ms(f.check).c_str(),
                    in_ms(f.parse).c_str(), 100.0 * share, share <= 0.10 ? "yes" : "**no**", in_ms(f.file_load).c_str());
      out += row;
      if (cores == 1) break;
    }
  }
  omp_set_num_threads(saved_threads);
  out +=
      "\nRead + check: the library's whole reading of the file (open, read, line ends, check), as lgbm_predict does "
      "it before LightGBM sees the text; the check alone beside it. LightGBM's parse: LGBM_BoosterLoadModelFromString "
      "of the same checked text, which parses the trees in parallel with the calling thread's OpenMP setting. The "
      "file call opens the file three times and zero-fills a 16 MiB buffer besides the same parse.\n";
  return out;
}

}  // namespace bench
