// Keys of a training parameter text that LightGBM would read otherwise than
// the caller wrote them, or that do nothing through a matrix given in
// memory: integers past the width LightGBM keeps them in (its Atoi wraps
// them without a word), early stopping without validation data, the columns
// of data files, continued training, other tasks, a round count that is not
// the call's. Keys that change nothing about the model are only named.
#include <cstdint>

#include "call/messages.h"
#include "parameters/parameter_checks.h"

namespace arbor::parameters {
namespace {

std::string named(const ParameterEntry& entry) { return "Parameter " + entry.key + "=" + entry.value; }

// The pieces of a list as LightGBM's Split(',') keeps them; for lists of
// lists, the pieces of every bracketed group (SplitBrackets).
template <class Visit>
void for_each_element(std::string_view value, bool bracketed, Visit visit) {
  const auto split = [&](std::string_view group) {
    std::size_t start = 0;
    while (start <= group.size()) {
      std::size_t end = group.find(',', start);
      if (end == std::string_view::npos) end = group.size();
      if (end > start) visit(group.substr(start, end - start));
      start = end + 1;
    }
  };
  if (!bracketed) return split(value);
  bool open = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '[') {
      open = true;
      start = at + 1;
    } else if (value[at] == ']' && open) {
      if (at > start) split(value.substr(start, at - start));
      open = false;
    }
  }
}

std::string wrapped_text(const IntegerReading& read, int bits) {
  if (bits == 8) return std::to_string(static_cast<std::int8_t>(static_cast<std::uint32_t>(read.wrapped) & 0xffu));
  return std::to_string(read.wrapped);
}

std::optional<std::string> check_entry_range(const ParameterEntry& entry) {
  const ValueType type = entry.known->type;
  if (type == ValueType::integer) {
    const IntegerReading read = read_integer(entry.value);
    // A value that is not a whole integer LightGBM refuses itself.
    if (!read.complete || read.fits()) return std::nullopt;
    return named(entry) + messages::integer_beyond_32_bits + wrapped_text(read, 32) + ".";
  }
  if (type != ValueType::integer_list && type != ValueType::small_integer_list && type != ValueType::integer_lists) {
    return std::nullopt;
  }
  const int bits = type == ValueType::small_integer_list ? 8 : 32;
  std::optional<std::string> message;
  for_each_element(entry.value, type == ValueType::integer_lists, [&](std::string_view element) {
    const IntegerReading read = read_integer(element);
    if (message || read.fits(bits)) return;
    message = named(entry) + ": " + std::string(element) +
              (bits == 8 ? messages::integer_beyond_8_bits : messages::integer_beyond_32_bits) +
              wrapped_text(read, bits) + ".";
  });
  return message;
}

constexpr std::string_view rounds_key = "num_iterations";

struct ColumnKey {
  std::string_view main;
  const char* why;
};
constexpr ColumnKey column_keys[] = {{"label_column", messages::column_key_label},
                                     {"weight_column", messages::column_key_weight},
                                     {"group_column", messages::column_key_group},
                                     {"ignore_column", messages::column_key_ignore}};

// Keys that change nothing about the model trained from a matrix: metrics
// (there is no validation data), the files of LightGBM's command line and
// data-file loading, and what only a prediction reads.
constexpr std::string_view keys_without_effect[] = {
    "auc_mu_weights", "config", "convert_model", "convert_model_language", "data", "early_stopping_min_delta",
    "eval_at", "first_metric_only", "header", "is_provide_training_metric", "metric", "metric_freq",
    "multi_error_top_k", "num_iteration_predict", "output_model", "output_result", "parser_config_file",
    "precise_float_parser", "pred_early_stop", "pred_early_stop_freq", "pred_early_stop_margin",
    "predict_contrib", "predict_disable_shape_check", "predict_leaf_index", "predict_raw_score",
    "save_binary", "saved_feature_importance_type", "snapshot_freq", "start_iteration_predict", "two_round",
    "valid"};

bool is_without_effect(std::string_view main) {
  for (std::string_view key : keys_without_effect) {
    if (key == main) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> check_integer_ranges(const ParameterText& text) {
  for (const ParameterEntry& entry : text.entries()) {
    if (entry.known == nullptr || entry.value.empty()) continue;
    if (auto message = check_entry_range(entry)) return message;
  }
  return std::nullopt;
}

std::optional<std::string> check_training_keys(const ParameterText& text, std::int32_t rounds) {
  for (const ParameterEntry& entry : text.entries()) {
    // LightGBM leaves a key with an empty value unset.
    if (entry.value.empty()) continue;
    if (entry.main_key == "early_stopping_round") {
      const IntegerReading read = read_integer(entry.value);
      if (read.complete && read.value > 0) return named(entry) + messages::early_stopping_without_validation;
    } else if (entry.main_key == "input_model") {
      return named(entry) + messages::input_model_not_continued;
    } else if (entry.main_key == "task") {
      const std::string task = lowercased(entry.value);
      if (task != "train" && task != "training") return named(entry) + messages::task_not_training;
    } else if (entry.main_key == rounds_key) {
      const IntegerReading read = read_integer(entry.value);
      if (read.complete && read.value != rounds) {
        return named(entry) + messages::rounds_disagree_prefix + std::to_string(read.value) +
               " rounds, but the call runs " + std::to_string(rounds) + messages::rounds_disagree_suffix;
      }
    }
    for (const ColumnKey& column : column_keys) {
      if (entry.main_key == column.main) return named(entry) + column.why;
    }
  }
  return std::nullopt;
}

std::string keys_without_effect_text(const ParameterText& text) {
  std::string named_keys;
  for (const ParameterEntry& entry : text.entries()) {
    const bool unknown = entry.known == nullptr;
    if (!unknown && !is_without_effect(entry.main_key)) continue;
    if (!named_keys.empty()) named_keys.append(", ");
    named_keys.append(entry.key).append("=").append(entry.value);
    if (unknown) named_keys.append(" (not a LightGBM key)");
  }
  return named_keys;
}

}  // namespace arbor::parameters
