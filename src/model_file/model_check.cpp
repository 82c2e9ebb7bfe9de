// The model text check: one pass over the text in the order LightGBM 4.7.0's
// GBDT::LoadModelFromString and Tree::Tree(const char*, size_t*) read it,
// with lines split, keys matched and values counted as they do, but every
// value that LightGBM would trust checked first. This file holds the walk
// alone: which lines are the header, which the trees, which line is which
// key of a tree; the rules the values must pass are in header_rules.cpp and
// tree_rules.cpp.
#include "model_file/checker.h"

namespace arbor::model_file::check {

std::optional<std::string> Checker::run() {
  if (!check_whole_text() || !read_header() || !check_header() || !read_trees() || !check_tree_counts() ||
      !check_parameters_end()) {
    return defect_;
  }
  if (out_ != nullptr) finish_reduced_text();
  return std::nullopt;
}

// GBDT::LoadModelFromString's first loop: every line before the first one
// that starts with "Tree=", cut at each run of '='.
bool Checker::read_header() {
  std::size_t at = 0;
  std::int64_t number = 0;
  while (at < text_.size()) {
    const std::size_t end = line_end(at);
    const string_view line = slice(at, end);
    ++number;
    if (line.starts_with("Tree=")) {
      first_tree_ = at;
      return true;
    }
    std::size_t pieces = 0;
    string_view key;
    string_view value;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && line[i] == '=') ++i;
      if (i == line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && line[i] != '=') ++i;
      if (++pieces == 1) {
        key = line.substr(start, i - start);
      } else if (pieces == 2) {
        value = line.substr(start, i - start);
      }
    }
    if (pieces > 2) {
      if (key == "feature_names") {
        value = line.substr(std::strlen("feature_names="));
      } else if (key != "monotone_constraints") {
        return fail("line " + std::to_string(number) + " holds more than one '=': " + quoted(line));
      }
    }
    if (pieces > 0) keep_header_value(key, value);
    if (pieces > 0 && key == "tree_sizes") tree_sizes_lines_.push_back({at, end - at});
    at = skip_line_end(end);
  }
  first_tree_ = text_.size();
  return true;
}

void Checker::keep_header_value(string_view key, string_view value) {
  for (HeaderValue* entry : {&num_class_, &trees_per_iteration_, &label_index_, &max_feature_idx_, &objective_,
                             &feature_names_, &feature_infos_, &tree_sizes_}) {
    if (entry->key == key) {
      entry->value = value;
      entry->present = true;
    }
  }
}

// The trees as LightGBM reads them without tree_sizes: blocks opened by a
// "Tree=" line, up to the first other line that is not empty.
bool Checker::read_trees() {
  if (out_ != nullptr) {
    std::memcpy(out_, text_.data(), first_tree_);
    out_at_ = first_tree_;
  }
  switch (read_trees_in_parallel()) {
    case Parallel::passed:
      return true;
    case Parallel::failed:
      return false;
    case Parallel::not_run:
      break;
  }
  std::size_t at = first_tree_;
  while (at < text_.size()) {
    const std::size_t end = line_end(at);
    if (end > at) {
      if (!slice(at, end).starts_with("Tree=")) break;
      tree_starts_.push_back(at);
      tree_ends_.push_back(0);
      std::size_t after = 0;
      if (!check_tree_at(static_cast<std::int64_t>(tree_starts_.size()) - 1, at, end, after)) return false;
      tree_ends_.back() = skip_line_end(after);
      at = after;
    }
    at = skip_line_end(at);
  }
  trees_end_ = at < text_.size() ? at : text_.size();
  return true;
}

// The tree whose "Tree=" line is at..end, its reduced text written at
// out_at_; after: where its lines end.
bool Checker::check_tree_at(std::int64_t tree, std::size_t at, std::size_t end, std::size_t& after) {
  const std::size_t tree_out = out_at_;
  keep_line(at, end);
  if (!check_tree(tree, skip_line_end(end), after)) return false;
  write_kept_lines();
  write_line({});
  if (out_ != nullptr) reduced_tree_sizes_.push_back(out_at_ - tree_out);
  return true;
}

// Tree::Tree's line loop from at: at most 22 key lines up to an empty
// one. LightGBM looks for '=' and for the end of a line without a bound,
// so each line must have its '=' and the tree its empty line.
bool Checker::read_tree_lines(std::int64_t tree, std::size_t at, TreeLines& lines, std::size_t& after) {
  lines.present.fill(false);
  int count = 0;
  int next_key = 0;
  for (; count < max_tree_lines; ++count) {
    if (at >= text_.size()) return fail("the file ends inside tree " + std::to_string(tree));
    if (is_line_end(at)) break;
    const std::size_t end = line_end(at);
    const string_view line = slice(at, end);
    // Mostly the key that LightGBM writes next, whose first '=' ends it.
    int key = -1;
    std::size_t equals = 0;
    if (next_key < tree_key_count && begins_with_key(line, next_key)) {
      key = next_key;
      equals = tree_key_names[key].size();
    } else {
      equals = line.find('=');
      if (equals == string_view::npos) {
        return fail("tree " + std::to_string(tree) + ": the line " + quoted(line) + " is not key=value");
      }
      key = tree_key_of(line.substr(0, equals), next_key);
    }
    if (key >= 0) {
      next_key = key + 1;
      lines.values[key] = line.substr(equals + 1);
      lines.present[key] = true;
      if (!left_out(key)) keep_line(at, end);
    }
    at = skip_line_end(end);
  }
  if (count == max_tree_lines && at < text_.size() && !is_line_end(at)) {
    return fail("tree " + std::to_string(tree) + " has more than " + std::to_string(max_tree_lines) + " lines");
  }
  after = at;
  return true;
}

}  // namespace arbor::model_file::check

namespace arbor::model_file {

std::optional<std::string> find_model_defect(std::string_view text, int threads) {
  return check::Checker(text, nullptr, threads).run();
}

std::optional<std::string> reduce_model_text(std::string_view text, char* out, ReducedModel& reduced, int threads) {
  check::Checker checker(text, out, threads);
  std::optional<std::string> defect = checker.run();
  if (!defect) reduced = checker.reduced();
  return defect;
}

}  // namespace arbor::model_file
