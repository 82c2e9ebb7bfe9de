// The keys of a tree that LightGBM's Tree::Tree reads, in the order it
// writes them, and the matching of a line to its key. Inline: the walk
// matches every line of every tree.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace arbor::model_file::check {

using std::string_view;

// Tree::Tree reads at most this many key lines of one tree.
inline constexpr int max_tree_lines = 22;

// The keys of a tree that LightGBM reads, in the order it writes them.
enum TreeKey {
  num_leaves,
  num_cat,
  split_feature,
  split_gain,
  threshold,
  decision_type,
  left_child,
  right_child,
  leaf_value,
  leaf_weight,
  leaf_count,
  internal_value,
  internal_weight,
  internal_count,
  cat_boundaries,
  cat_threshold,
  is_linear,
  leaf_const,
  num_features,
  leaf_features,
  leaf_coeff,
  shrinkage,
  tree_key_count
};

inline constexpr std::array<string_view, tree_key_count> tree_key_names = {
    "num_leaves",      "num_cat",        "split_feature",  "split_gain",    "threshold",  "decision_type",
    "left_child",      "right_child",    "leaf_value",     "leaf_weight",   "leaf_count", "internal_value",
    "internal_weight", "internal_count", "cat_boundaries", "cat_threshold", "is_linear",  "leaf_const",
    "num_features",    "leaf_features",  "leaf_coeff",     "shrinkage"};

// Each name with its '=', as a line of the key begins.
inline constexpr std::array<string_view, tree_key_count> tree_key_starts = {
    "num_leaves=",      "num_cat=",        "split_feature=",  "split_gain=",    "threshold=",  "decision_type=",
    "left_child=",      "right_child=",    "leaf_value=",     "leaf_weight=",   "leaf_count=", "internal_value=",
    "internal_weight=", "internal_count=", "cat_boundaries=", "cat_threshold=", "is_linear=",  "leaf_const=",
    "num_features=",    "leaf_features=",  "leaf_coeff=",     "shrinkage="};

constexpr bool starts_fit_two_words() {
  for (int k = 0; k < tree_key_count; ++k) {
    if (tree_key_starts[k].size() < 8 || tree_key_starts[k].size() > 16 ||
        tree_key_starts[k].substr(0, tree_key_starts[k].size() - 1) != tree_key_names[k]) {
      return false;
    }
  }
  return true;
}
static_assert(starts_fit_two_words());

// Whether line begins with the name and '=' of tree key k: its first and
// last eight bytes compared (they overlap), not a call per line.
inline bool begins_with_key(string_view line, int k) {
  const string_view start = tree_key_starts[k];
  if (line.size() < start.size()) return false;
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  std::memcpy(&a, line.data(), 8);
  std::memcpy(&b, start.data(), 8);
  std::memcpy(&c, line.data() + start.size() - 8, 8);
  std::memcpy(&d, start.data() + start.size() - 8, 8);
  return ((a ^ b) | (c ^ d)) == 0;
}

// The index of a tree key, trying first the one that LightGBM writes after
// the key before (guess), then all.
inline int tree_key_of(string_view key, int guess) {
  if (guess < tree_key_count && tree_key_names[guess] == key) return guess;
  for (int k = 0; k < tree_key_count; ++k) {
    if (tree_key_names[k] == key) return k;
  }
  return -1;
}

// The values of one tree's keys, the last line of a key winning, as in
// LightGBM's map; absent keys have no value.
struct TreeLines {
  std::array<string_view, tree_key_count> values;
  std::array<bool, tree_key_count> present;
};

// How the values of a number array are read: by LightGBM's own Atof and
// its precise reader, or by std::stod, which also throws out of range.
enum class NumberReader { lightgbm, stod };

}  // namespace arbor::model_file::check
