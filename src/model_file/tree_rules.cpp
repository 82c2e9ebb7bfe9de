// The rules of one tree, as Tree::Tree and a prediction use its values: the
// counts of its arrays, its linear leaves, its category sets and the
// structure of its nodes; then the rules of the trees together: whole
// iterations, and tree_sizes, by which LightGBM finds each tree.
#include "model_file/checker.h"

namespace arbor::model_file::check {

bool Checker::check_tree(std::int64_t tree, std::size_t at, std::size_t& after) {
  TreeLines& lines = lines_;
  if (!read_tree_lines(tree, at, lines, after)) return false;
  std::int64_t leaves = 0;
  std::int64_t categories = 0;
  if (!tree_integer(tree, lines, num_leaves, 1, leaves) || !tree_integer(tree, lines, num_cat, 0, categories) ||
      !require(tree, lines, leaf_value) ||
      !read_numbers(tree, lines, leaf_value, leaves, "num_leaves", NumberReader::lightgbm)) {
    return false;
  }
  if (lines.present[shrinkage] && !is_number(trim_spaces(lines.values[shrinkage]))) {
    return fail(place(tree, shrinkage) + " is " + quoted(lines.values[shrinkage]) + ", not a number");
  }
  std::int64_t linear = 0;
  if (lines.present[is_linear] && !tree_integer(tree, lines, is_linear, 0, linear)) return false;
  total_leaves_ += leaves;
  if (leaves == 1 && linear == 0) {  // LightGBM reads nothing more of a one-leaf tree than its leaf_count
    return !lines.present[leaf_count] || left_out(leaf_count) ||
           read_integers(tree, lines, leaf_count, leaves, "num_leaves", -int32_max, int32_max, nullptr);
  }

  const std::int64_t nodes = leaves - 1;
  for (int key : {left_child, right_child, split_feature, threshold}) {
    if (!require(tree, lines, key)) return false;
  }
  if (!read_integers(tree, lines, left_child, nodes, "num_leaves - 1", -leaves, nodes - 1, &left_) ||
      !read_integers(tree, lines, right_child, nodes, "num_leaves - 1", -leaves, nodes - 1, &right_) ||
      !read_integers(tree, lines, split_feature, nodes, "num_leaves - 1", 0, max_feature_, &features_) ||
      !read_numbers(tree, lines, threshold, nodes, "num_leaves - 1", NumberReader::lightgbm,
                    categories > 0 ? &categories_ : nullptr)) {
    return false;
  }
  // LightGBM's Atoi adds digits up in an int: no count may go beyond it.
  for (int key : {leaf_count, internal_count}) {
    if (lines.present[key] && !left_out(key) &&
        !read_integers(tree, lines, key, key == leaf_count ? leaves : nodes,
                       key == leaf_count ? "num_leaves" : "num_leaves - 1", -int32_max, int32_max, nullptr)) {
      return false;
    }
  }
  // Its Atof, which reads these, throws on a word.
  for (int key : {split_gain, internal_value, internal_weight}) {
    if (lines.present[key] && !left_out(key) &&
        !read_numbers(tree, lines, key, nodes, "num_leaves - 1", NumberReader::lightgbm)) {
      return false;
    }
  }
  if (lines.present[leaf_weight] && !left_out(leaf_weight) &&
      !read_numbers(tree, lines, leaf_weight, leaves, "num_leaves", NumberReader::lightgbm)) {
    return false;
  }
  // Only categorical splits need the decisions themselves.
  std::vector<std::int64_t>* const decisions = categories > 0 ? &decisions_ : nullptr;
  if (decisions != nullptr) decisions_.assign(static_cast<std::size_t>(nodes), 0);
  if (lines.present[decision_type] &&
      !read_integers(tree, lines, decision_type, nodes, "num_leaves - 1", -128, 127, decisions)) {
    return false;
  }
  if (linear != 0 && !check_linear_leaves(tree, lines, leaves)) return false;
  if (categories > 0 && !check_category_sets(tree, lines, categories)) return false;
  return check_nodes(tree, leaves, categories);
}

// Prediction reads leaf_const, then for each feature of the leaf the
// feature's value and its coefficient.
bool Checker::check_linear_leaves(std::int64_t tree, const TreeLines& lines, std::int64_t leaves) {
  for (int key : {leaf_const, num_features, leaf_features, leaf_coeff}) {
    if (!require(tree, lines, key)) return false;
  }
  if (!read_numbers(tree, lines, leaf_const, leaves, "num_leaves", NumberReader::stod) ||
      !read_integers(tree, lines, num_features, leaves, "num_leaves", 0, int32_max, &counts_)) {
    return false;
  }
  std::int64_t total = 0;
  for (const std::int64_t count : counts_) total += count;
  if (total > int32_max) return fail(place(tree, num_features) + " add up to more than " + std::to_string(int32_max));
  return read_integers(tree, lines, leaf_features, total, "the sum of num_features", 0, max_feature_, nullptr) &&
         read_numbers(tree, lines, leaf_coeff, total, "the sum of num_features", NumberReader::stod);
}

// Category set k of a categorical split is cat_threshold[cat_boundaries[k]
// .. cat_boundaries[k + 1]).
bool Checker::check_category_sets(std::int64_t tree, const TreeLines& lines, std::int64_t categories) {
  if (!require(tree, lines, cat_boundaries) || !require(tree, lines, cat_threshold) ||
      !read_integers(tree, lines, cat_boundaries, categories + 1, "num_cat + 1", 0, int32_max, &boundaries_)) {
    return false;
  }
  for (std::size_t k = 1; k < boundaries_.size(); ++k) {
    if (boundaries_[k] < boundaries_[k - 1]) {
      return fail(place(tree, cat_boundaries) + "[" + std::to_string(k) + "] is " + std::to_string(boundaries_[k]) +
                  ", below the one before it (" + std::to_string(boundaries_[k - 1]) + ")");
    }
  }
  return read_integers(tree, lines, cat_threshold, boundaries_.back(), "the last cat_boundaries", 0, uint32_max,
                       nullptr);
}

// Prediction walks from node 0 until it meets a leaf. Each child is a
// later node or a leaf, and no node or leaf is reached twice, so every
// walk ends and every index stays inside the tree's arrays.
bool Checker::check_nodes(std::int64_t tree, std::int64_t leaves, std::int64_t categories) {
  if (categories == 0 && nodes_are_a_tree(static_cast<std::size_t>(leaves - 1))) return true;
  return find_node_defect(tree, leaves, categories);
}

// The walk's rules at once, without naming what breaks them: every child
// a later node or a leaf, and as many slots reached as there are children.
// The children (2 * nodes) are as many as the slots that one can reach
// (nodes 1 .. nodes - 1 and every leaf), so none is reached twice exactly
// when every one is reached. Setting bits without reading them first, and
// counting them at the end, keeps the loop free of branches on the values.
// Up to 128 slots (trees of up to 64 leaves), the bits are kept in two
// registers, else in memory.
bool Checker::nodes_are_a_tree(std::size_t nodes) {
  const std::size_t slots = 2 * nodes + 1;  // node 0 too, never reached
  const std::int64_t* const left = left_.data();
  const std::int64_t* const right = right_.data();
  std::uint64_t early = 0;  // a child at or before its node
  // read_integers holds each child within -leaves .. nodes - 1.
  auto slot_of = [&](std::size_t node, std::int64_t child) {
    // One unsigned comparison, without a branch on the child's sign.
    early |= static_cast<std::uint64_t>(static_cast<std::uint64_t>(child) <= node);
    return child >= 0 ? static_cast<std::size_t>(child) : nodes + static_cast<std::size_t>(~child);
  };
  std::size_t reached = 0;
  if (slots <= 128) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t node = 0; node < nodes; ++node) {
      for (const std::int64_t child : {left[node], right[node]}) {
        const std::size_t slot = slot_of(node, child);
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        low |= slot < 64 ? bit : 0;
        high |= slot < 64 ? 0 : bit;
      }
    }
    reached = static_cast<std::size_t>(__builtin_popcountll(low) + __builtin_popcountll(high));
  } else {
    reached_bits_.assign((slots + 63) / 64, 0);
    std::uint64_t* const bits = reached_bits_.data();
    for (std::size_t node = 0; node < nodes; ++node) {
      for (const std::int64_t child : {left[node], right[node]}) {
        const std::size_t slot = slot_of(node, child);
        bits[slot / 64] |= std::uint64_t{1} << (slot % 64);
      }
    }
    for (const std::uint64_t word : reached_bits_) reached += static_cast<std::size_t>(__builtin_popcountll(word));
  }
  return early == 0 && reached == 2 * nodes;
}

// The walk's rules one child after the other, naming the first that
// breaks one, and those of categorical splits.
bool Checker::find_node_defect(std::int64_t tree, std::int64_t leaves, std::int64_t categories) {
  const auto nodes = static_cast<std::size_t>(leaves - 1);
  reached_.assign(nodes + static_cast<std::size_t>(leaves), 0);
  for (std::size_t node = 0; node < nodes; ++node) {
    for (int side : {left_child, right_child}) {
      const std::int64_t child = (side == left_child ? left_ : right_)[node];
      // One unsigned comparison, without a branch on the child's sign.
      if (static_cast<std::uint64_t>(child) <= node) {
        return fail(child_place(tree, side, node, child) + ", not a later node or a leaf");
      }
      const std::size_t slot =
          child >= 0 ? static_cast<std::size_t>(child) : nodes + static_cast<std::size_t>(~child);
      if (reached_[slot] != 0) {
        return fail(child_place(tree, side, node, child) + (child >= 0 ? ", a node" : ", a leaf") + " reached twice");
      }
      reached_[slot] = 1;
    }
    if (categories > 0 && (decisions_[node] & 1) != 0 && (categories_[node] < 0 || categories_[node] >= categories)) {
      return fail("tree " + std::to_string(tree) + ": threshold[" + std::to_string(node) +
                  "] of a categorical split is not a category set below num_cat (" + std::to_string(categories) +
                  ")");
    }
  }
  return true;
}

std::string Checker::child_place(std::int64_t tree, int side, std::size_t node, std::int64_t child) const {
  return place(tree, side) + "[" + std::to_string(node) + "] is " + std::to_string(child);
}

bool Checker::check_tree_counts() {
  const auto trees = static_cast<std::int64_t>(tree_starts_.size());
  // LightGBM writes at least one tree; a text without any is a file cut
  // off after its header.
  if (trees == 0) return fail("the model has no trees");
  if (trees % trees_per_iteration_value_ != 0) {
    return fail(std::to_string(trees) + " trees are not a whole number of iterations of " +
                std::to_string(trees_per_iteration_value_) + " trees");
  }
  return !tree_sizes_.present || check_tree_sizes();
}

// With tree_sizes, LightGBM reads tree i at the sum of the sizes before it,
// in parallel: each size must be the length of its tree's text, up to the
// next tree; the last one, which no offset uses, at least reaches the
// empty line that ends its tree.
bool Checker::check_tree_sizes() {
  const auto trees = static_cast<std::int64_t>(tree_starts_.size());
  Values values(tree_sizes_.value);
  string_view value;
  std::int64_t count = 0;
  for (; values.next(value); ++count) {
    std::int64_t size = 0;
    if (!parse_integer(value, size) || size < 0) {
      return fail("tree_sizes[" + std::to_string(count) + "] is " + quoted(value) + ", not a size");
    }
    if (count >= trees) continue;
    const auto tree = static_cast<std::size_t>(count);
    const std::size_t start = tree_starts_[tree];
    const bool last = count == trees - 1;
    const std::size_t next = last ? trees_end_ : tree_starts_[tree + 1];
    const bool fits = last ? size >= static_cast<std::int64_t>(tree_ends_[tree] - start) &&
                                 size <= static_cast<std::int64_t>(next - start)
                           : size == static_cast<std::int64_t>(next - start);
    if (!fits) {
      return fail("tree_sizes[" + std::to_string(count) + "] is " + std::to_string(size) + ", but tree " +
                  std::to_string(count) + " is " + std::to_string(next - start) + " bytes long");
    }
  }
  if (count != trees) {
    return fail("tree_sizes has " + std::to_string(count) + " sizes for " + std::to_string(trees) + " trees");
  }
  return true;
}

}  // namespace arbor::model_file::check
