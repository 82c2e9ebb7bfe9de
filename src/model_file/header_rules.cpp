// The rules of the text outside the trees: the whole text (not empty, no NUL
// byte, its last line ended, its first line "tree"), the values of the
// header that LightGBM trusts (the class, label and feature counts, the
// objective's own num_class) and the parameters that LightGBM writes after
// the trees.
#include "model_file/checker.h"

namespace arbor::model_file::check {

bool Checker::check_whole_text() {
  if (text_.empty()) return fail("the file is empty");
  if (line_ends_.first_nul() != LineEnds::none) {
    return fail("byte " + std::to_string(line_ends_.first_nul()) + " is a NUL byte");
  }
  if (text_.back() != '\n' && text_.back() != '\r') {
    return fail("the last line has no line break: the file is cut short");
  }
  const string_view first = slice(0, line_end(0));
  if (first != "tree") return fail("the first line is " + quoted(first) + ", not \"tree\"");
  return true;
}

bool Checker::header_integer(const HeaderValue& entry, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (!entry.present) return fail("no " + std::string(entry.key) + " line");
  if (!parse_integer(trim_spaces(entry.value), out)) {
    return fail(std::string(entry.key) + " is " + quoted(entry.value) + ", not a whole number");
  }
  if (out < low || out > high) {
    return fail(std::string(entry.key) + " is " + std::to_string(out) + ", not within " + std::to_string(low) + ".." +
                std::to_string(high));
  }
  return true;
}

bool Checker::check_header() {
  // Every class has a tree in every iteration, and a model without trees
  // still makes each prediction hold one value per class: no more classes
  // than the file has bytes.
  const std::int64_t class_limit =
      static_cast<std::int64_t>(text_.size()) < int32_max ? static_cast<std::int64_t>(text_.size()) : int32_max;
  if (!header_integer(num_class_, 1, class_limit, classes_)) return false;
  trees_per_iteration_value_ = classes_;
  if (trees_per_iteration_.present &&
      !header_integer(trees_per_iteration_, 1, class_limit, trees_per_iteration_value_)) {
    return false;
  }
  if (trees_per_iteration_value_ != classes_) {
    return fail("num_tree_per_iteration is " + std::to_string(trees_per_iteration_value_) + " for num_class " +
                std::to_string(classes_) + ": a model has one tree per class in each iteration");
  }
  std::int64_t label = 0;
  if (!header_integer(label_index_, -int32_max, int32_max, label)) return false;
  if (!header_integer(max_feature_idx_, 0, int32_max - 1, max_feature_)) return false;
  for (const HeaderValue* list : {&feature_names_, &feature_infos_}) {
    if (!list->present) return fail("no " + std::string(list->key) + " line");
    const std::int64_t count = count_values(list->value);
    if (count != max_feature_ + 1) {
      return fail(std::string(list->key) + " has " + std::to_string(count) + " entries for max_feature_idx " +
                  std::to_string(max_feature_));
    }
  }
  return !objective_.present || check_objective();
}

// ObjectiveFunction::CreateObjectiveFunction takes the first word as the
// objective's name (there must be one) and a multiclass objective converts
// as many values per row as its own "num_class:" says.
bool Checker::check_objective() {
  Values words(objective_.value);
  string_view word;
  if (!words.next(word)) return fail("the objective line names no objective");
  do {
    // The word cut at each run of ':'; only two pieces make a setting.
    std::size_t pieces = 0;
    string_view name;
    string_view count;
    for (std::size_t i = 0; i < word.size();) {
      while (i < word.size() && word[i] == ':') ++i;
      if (i == word.size()) break;
      const std::size_t start = i;
      while (i < word.size() && word[i] != ':') ++i;
      (++pieces == 1 ? name : count) = word.substr(start, i - start);
    }
    if (pieces != 2 || name != "num_class") continue;
    std::int64_t value = 0;
    if (!parse_integer(count, value)) return fail("the objective's " + quoted(word) + " is not a whole number");
    if (value != classes_) {
      return fail("the objective's num_class:" + std::to_string(value) + " differs from num_class " +
                  std::to_string(classes_));
    }
  } while (words.next(word));
  return true;
}

// LightGBM closes the parameters it writes after the trees with a line of
// its own; a text that opens them and ends before that line was cut short.
bool Checker::check_parameters_end() {
  bool open = false;
  for (std::size_t at = trees_end_; at < text_.size();) {
    const std::size_t end = line_end(at);
    const string_view line = slice(at, end);
    if (!open && line == "parameters:") open = true;
    if (open && line == "end of parameters") return true;
    at = skip_line_end(end);
  }
  return !open || fail("the parameters end without the line \"end of parameters\": the file is cut short");
}

}  // namespace arbor::model_file::check
