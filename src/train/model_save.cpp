// The model file of lgbm_train. LightGBM's own LGBM_BoosterSaveModel writes
// straight over the path and ignores fclose's status, so a full disk or a
// crash mid-save left a truncated model behind a success; the library takes
// the text instead and writes the file itself.
#include "train/model_save.h"

#include <LightGBM/c_api.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "call/messages.h"
#include "lightgbm/stream_numbers.h"
#include "parameters/parameter_text.h"
#include "platform/platform.h"
#include "trace/trace_log.h"
#include "train/classic_model_text.h"

namespace arbor::train {
namespace {

// LightGBM writes the whole text again for every call; should it grow
// between two calls anyway, the buffer follows it a few times before giving
// up.
constexpr int max_text_calls = 4;

// Bytes of a model text, measured on LightGBM 4.x models (binary,
// regression, multiclass; 4 to 2,000 columns; 3 to 1,000 leaves a tree):
// 90-150 bytes a leaf with its split (about 210 for linear trees, which add
// each leaf's coefficients), about 200 a tree for its keys and its
// tree_sizes entry, 50-140 a column for its name, its bounds and its
// importance, and 3-4 KB for the header's fixed part and the parameters.
// Each figure is taken with a margin, so that the estimate stays above the
// text even where the trees are full.
constexpr std::size_t fixed_bytes = 8192;
constexpr std::size_t bytes_per_column = 160;
constexpr std::size_t bytes_per_tree = 256;
constexpr std::size_t bytes_per_leaf = 160;
constexpr std::size_t bytes_per_linear_leaf = 400;

constexpr std::int64_t default_num_leaves = 31;
constexpr std::int64_t default_min_data_in_leaf = 20;

// The integer LightGBM reads for main_key, or fallback when it keeps its default.
std::int64_t integer_or(const parameters::ParameterText& text, std::string_view main_key, std::int64_t fallback) {
  const auto read = text.integer(main_key);
  return read && read->complete ? read->wrapped : fallback;
}

// The most leaves a tree can have: num_leaves, and no more leaves than
// min_data_in_leaf allows the rows.
std::int64_t leaves_per_tree(const parameters::ParameterText& text, std::int32_t rows) {
  const std::int64_t most = integer_or(text, "num_leaves", default_num_leaves);
  const std::int64_t least_data = integer_or(text, "min_data_in_leaf", default_min_data_in_leaf);
  const std::int64_t by_rows = rows / std::max<std::int64_t>(least_data, 1);
  return std::max<std::int64_t>(std::min(most, by_rows), 1);
}

bool has_linear_trees(const parameters::ParameterText& text) { return text.boolean("linear_tree").value_or(false); }

// LightGBM writes its configured num_iterations into the model's parameter
// section, not the rounds the booster ran: without the key the default 100,
// and fewer rounds where training finished early. The line is made to state
// the rounds the file holds; nothing else of the text changes.
constexpr std::string_view parameters_start = "\nparameters:\n";
constexpr std::string_view rounds_line = "\n[num_iterations: ";

std::string_view with_rounds_held(std::string_view text, std::int32_t rounds, std::string& patched) {
  const std::size_t section = text.find(parameters_start);
  if (section == std::string_view::npos) return text;
  const std::size_t line = text.find(rounds_line, section);
  if (line == std::string_view::npos) return text;
  const std::size_t number = line + rounds_line.size();
  const std::size_t end = text.find(']', number);
  if (end == std::string_view::npos) return text;
  const std::string held = std::to_string(rounds);
  if (text.substr(number, end - number) == held) return text;
  patched.reserve(text.size() + held.size());
  patched.append(text.substr(0, number)).append(held).append(text.substr(end));
  return patched;
}

// The line "[key: value]" of the parameter section, with value made the
// host's where LightGBM was handed another (a private copy's path).
std::string_view with_value_as_given(std::string_view text, std::string_view key, std::string_view value,
                                     std::string& patched) {
  const std::size_t section = text.find(parameters_start);
  if (section == std::string_view::npos) return text;
  const std::string line_start = "\n[" + std::string(key) + ": ";
  const std::size_t line = text.find(line_start, section);
  if (line == std::string_view::npos) return text;
  const std::size_t start = line + line_start.size();
  const std::size_t end = text.find("]\n", start);
  if (end == std::string_view::npos || text.substr(start, end - start) == value) return text;
  std::string out;
  out.reserve(text.size() + value.size());
  out.append(text.substr(0, start)).append(value).append(text.substr(end));
  patched = std::move(out);
  return patched;
}

Outcome write_failure(const std::string& reason) {
  trace::append_trace_line("train", "model_save_failed: " + reason);
  return Outcome::failure(messages::model_save_failed);
}

Outcome size_failure(std::int64_t needed) {
  return write_failure("LightGBM reported a model text of " + std::to_string(needed) + " bytes");
}

}  // namespace

std::size_t estimated_model_text_bytes(const TrainedModel& model) {
  const parameters::ParameterText text = parameters::ParameterText::parse(model.parameters);
  const double trees = static_cast<double>(std::max(model.iterations, 0)) * std::max(model.trees_per_iteration, 1);
  const double leaf_bytes = has_linear_trees(text) ? bytes_per_linear_leaf : bytes_per_leaf;
  const double bytes = fixed_bytes + static_cast<double>(std::max(model.columns, 0)) * bytes_per_column +
                       trees * (bytes_per_tree + static_cast<double>(leaves_per_tree(text, model.rows)) * leaf_bytes);
  return bytes < static_cast<double>(max_model_text_estimate) ? static_cast<std::size_t>(bytes)
                                                              : max_model_text_estimate;
}

Outcome save_model_file(void* booster, const char* model_path, const TrainedModel& model) {
  // The estimate is only a head start: without its memory, the size is asked first.
  std::int64_t capacity = static_cast<std::int64_t>(estimated_model_text_bytes(model));
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
  if (!text) capacity = 0;
  std::int64_t needed = 0;
  for (int call = 1;; ++call) {
    if (LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, capacity, &needed,
                                      text.get()) != 0) {
      return Outcome::lightgbm_failure(messages::model_save_failed);
    }
    if (needed <= capacity) break;
    if (call == max_text_calls || static_cast<std::uint64_t>(needed) > PTRDIFF_MAX) return size_failure(needed);
    capacity = needed;
    text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity));
  }
  if (needed < 1 || text[static_cast<std::size_t>(needed - 1)] != '\0') return size_failure(needed);
  std::filesystem::path path;
  if (!platform::path_from_narrow(model_path, path)) return Outcome::failure(messages::model_path_unreadable);
  std::string_view written(text.get(), static_cast<std::size_t>(needed - 1));
  // What LightGBM wrote in the host's C++ locale goes to the file in the
  // classic form. A library with a C++ runtime of its own sees the classic
  // locale in its own, and reads LightGBM's locale off the text.
  StreamNumbers numbers = StreamNumbers::of_global_locale();
  if (numbers.classic()) numbers = numbers_seen_in(written, model.parameters);
  std::string classic;
  if (!numbers.classic()) {
    classic = classic_model_text(written, numbers, model.parameters);
    written = classic;
  }
  std::string reason;
  std::string patched;
  std::string_view model_text = with_rounds_held(written, model.iterations, patched);
  for (const auto& [key, value] : model.values_as_given) {
    model_text = with_value_as_given(model_text, key, value, patched);
  }
  if (!platform::replace_file_contents(path, model_text, reason)) {
    return write_failure(reason);
  }
  return Outcome::success();
}

}  // namespace arbor::train
