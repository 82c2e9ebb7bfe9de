// LightGBM's reading of a parameter text (Config::Str2Map, KV2Map and
// ParameterAlias::KeyAliasTransform of its 4.x releases), for the keys that
// the library checks before the text reaches LightGBM.
#include "parameters/parameter_text.h"

#include <array>
#include <utility>

namespace arbor::parameters {
namespace {

constexpr std::string_view entry_separators = " \t\n\r";
constexpr std::string_view trimmed_characters = " \f\n\r\t\v";
constexpr std::string_view quotes = "'\"";

// Aliases of the keys that the library reads, from LightGBM's alias table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> aliases{{
    {"num_thread", "num_threads"},
    {"nthread", "num_threads"},
    {"nthreads", "num_threads"},
    {"n_jobs", "num_threads"},
    {"mc", "monotone_constraints"},
    {"monotone_constraint", "monotone_constraints"},
    {"monotonic_cst", "monotone_constraints"},
    {"feature_contrib", "feature_contri"},
    {"fc", "feature_contri"},
    {"fp", "feature_contri"},
    {"feature_penalty", "feature_contri"},
    {"fs", "forcedsplits_filename"},
    {"forced_splits_filename", "forcedsplits_filename"},
    {"forced_splits_file", "forcedsplits_filename"},
    {"forced_splits", "forcedsplits_filename"},
    {"cat_feature", "categorical_feature"},
    {"categorical_column", "categorical_feature"},
    {"cat_column", "categorical_feature"},
    {"categorical_features", "categorical_feature"},
    {"linear_trees", "linear_tree"},
    {"num_leaf", "num_leaves"},
    {"max_leaves", "num_leaves"},
    {"max_leaf", "num_leaves"},
    {"max_leaf_nodes", "num_leaves"},
    {"min_data_per_leaf", "min_data_in_leaf"},
    {"min_data", "min_data_in_leaf"},
    {"min_child_samples", "min_data_in_leaf"},
    {"min_samples_leaf", "min_data_in_leaf"},
    {"sub_row", "bagging_fraction"},
    {"subsample", "bagging_fraction"},
    {"bagging", "bagging_fraction"},
    {"pos_sub_row", "pos_bagging_fraction"},
    {"pos_subsample", "pos_bagging_fraction"},
    {"pos_bagging", "pos_bagging_fraction"},
    {"neg_sub_row", "neg_bagging_fraction"},
    {"neg_subsample", "neg_bagging_fraction"},
    {"neg_bagging", "neg_bagging_fraction"},
    {"subsample_freq", "bagging_freq"},
    {"boosting_type", "boosting"},
    {"boost", "boosting"},
    {"num_machine", "num_machines"},
    {"machine_list_file", "machine_list_filename"},
    {"machine_list", "machine_list_filename"},
    {"mlist", "machine_list_filename"},
    {"workers", "machines"},
    {"nodes", "machines"},
    {"num_classes", "num_class"},
    {"max_bins", "max_bin"},
    {"subsample_for_bin", "bin_construct_sample_cnt"},
}};

std::string_view strip(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string_view clean(std::string_view text) { return strip(strip(text, trimmed_characters), quotes); }

// The non-empty pieces of text between separators, as LightGBM's Split keeps them.
template <class Visit>
void for_each_piece(std::string_view text, std::string_view separators, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// LightGBM prefers the shorter alias, then the smaller in byte order.
bool preferred(std::string_view candidate, std::string_view current) {
  return candidate.size() < current.size() || (candidate.size() == current.size() && candidate < current);
}

}  // namespace

std::string_view main_key_of(std::string_view key) noexcept {
  for (const auto& [alias, main] : aliases) {
    if (alias == key) return main;
  }
  return key;
}

ParameterText ParameterText::parse(std::string_view text) {
  ParameterText parsed;
  for_each_piece(text, entry_separators, [&](std::string_view argument) {
    std::vector<std::string_view> parts;
    for_each_piece(strip(argument, trimmed_characters), "=", [&](std::string_view part) { parts.push_back(part); });
    // LightGBM ignores, with a warning, an entry of more than one '='.
    if (parts.empty() || parts.size() > 2) return;
    const std::string_view key = clean(parts[0]);
    if (key.empty()) return;
    const std::string_view value = parts.size() == 2 ? clean(parts[1]) : std::string_view();
    const auto offset = static_cast<std::size_t>(argument.data() - text.data());
    parsed.entries_.push_back(
        {std::string(key), std::string(main_key_of(key)), std::string(value), offset, argument.size()});
  });
  return parsed;
}

const ParameterEntry* ParameterText::find(std::string_view main_key) const noexcept {
  const ParameterEntry* chosen = nullptr;
  for (const ParameterEntry& entry : entries_) {
    if (entry.main_key != main_key) continue;
    if (entry.key == main_key) return &entry;  // first entry of the main name: nothing overrides it
    if (chosen == nullptr || preferred(entry.key, chosen->key)) chosen = &entry;
  }
  return chosen;
}

}  // namespace arbor::parameters
