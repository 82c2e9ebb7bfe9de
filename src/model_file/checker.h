// The state of one model check and the steps its files share. The check is
// one object whose work lies in a file each: the walk in LightGBM's reading
// order (model_check.cpp), the header rules (header_rules.cpp), the tree rules
// (tree_rules.cpp) and the reading of a tree's arrays (tree_arrays.cpp), the
// writer of the reduced text (reduced_text.cpp) and the driver that checks
// the trees on several threads (parallel_check.cpp). What the walk does for
// every line (find its end, step over it, keep it for the reduced text) is
// inline here, so that no file boundary lies inside the hot loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_file/check_text.h"
#include "model_file/model_check.h"
#include "model_file/text_scan.h"
#include "model_file/tree_keys.h"

namespace arbor::model_file::check {

class Checker {
 public:
  // With out, the check also writes the reduced text there (see
  // reduce_model_text) and reads the lines it leaves out for their
  // structure only.
  Checker(string_view text, char* out, int threads)
      : text_(text), own_line_ends_(find_line_ends(text)), line_ends_(own_line_ends_), out_(out), threads_(threads) {}

  // A checker of trees for another thread: the text, its line ends, the
  // reduced text and what the header said are main's.
  explicit Checker(const Checker& main)
      : text_(main.text_), line_ends_(main.line_ends_), out_(main.out_), threads_(1), max_feature_(main.max_feature_) {}

  std::optional<std::string> run();

  const ReducedModel& reduced() const { return reduced_; }

 private:
  struct HeaderValue {
    string_view key;
    string_view value = {};
    bool present = false;
  };

  bool fail(std::string defect) {
    defect_ = std::move(defect);
    return false;
  }

  // Offset of the end of the line that starts at from: its first '\n' or
  // '\r', or the end of the text.
  std::size_t line_end(std::size_t from) const { return line_ends_.next(from); }

  // LightGBM's SkipNewLine: one '\r', then one '\n'. In a text without
  // '\r', from the line ends alone, without reading the text.
  std::size_t skip_line_end(std::size_t at) const {
    if (!line_ends_.has_cr()) return line_ends_.is_end(at) ? at + 1 : at;
    if (at < text_.size() && text_[at] == '\r') ++at;
    if (at < text_.size() && text_[at] == '\n') ++at;
    return at;
  }

  bool is_line_end(std::size_t at) const { return line_ends_.is_end(at); }

  string_view slice(std::size_t from, std::size_t to) const { return text_.substr(from, to - from); }

  // The walk (model_check.cpp).
  bool read_header();
  void keep_header_value(string_view key, string_view value);
  bool read_trees();
  bool check_tree_at(std::int64_t tree, std::size_t at, std::size_t end, std::size_t& after);
  bool read_tree_lines(std::int64_t tree, std::size_t at, TreeLines& lines, std::size_t& after);

  // The header rules (header_rules.cpp).
  bool check_whole_text();
  bool header_integer(const HeaderValue& entry, std::int64_t low, std::int64_t high, std::int64_t& out);
  bool check_header();
  bool check_objective();
  bool check_parameters_end();

  // The tree rules (tree_rules.cpp).
  bool check_tree(std::int64_t tree, std::size_t at, std::size_t& after);
  bool check_linear_leaves(std::int64_t tree, const TreeLines& lines, std::int64_t leaves);
  bool check_category_sets(std::int64_t tree, const TreeLines& lines, std::int64_t categories);
  bool check_nodes(std::int64_t tree, std::int64_t leaves, std::int64_t categories);
  bool nodes_are_a_tree(std::size_t nodes);
  bool find_node_defect(std::int64_t tree, std::int64_t leaves, std::int64_t categories);
  std::string child_place(std::int64_t tree, int side, std::size_t node, std::int64_t child) const;
  bool check_tree_counts();
  bool check_tree_sizes();

  // The reading of a tree's values (tree_arrays.cpp).
  std::string place(std::int64_t tree, int key) const;
  bool require(std::int64_t tree, const TreeLines& lines, int key);
  bool count_is(std::int64_t tree, int key, std::int64_t count, std::int64_t expected, const char* what);
  bool tree_integer(std::int64_t tree, const TreeLines& lines, int key, std::int64_t low, std::int64_t& out);
  bool read_integers(std::int64_t tree, const TreeLines& lines, int key, std::int64_t expected, const char* what,
                     std::int64_t low, std::int64_t high, std::vector<std::int64_t>* out);
  std::int64_t quick_integers(string_view text, std::int64_t expected, std::int64_t low, std::int64_t high,
                              std::vector<std::int64_t>* out);
  static std::int64_t count_plain_integers(string_view text, std::int64_t low, std::int64_t high);
  static bool read_plain_integers(string_view text, std::int64_t expected, std::int64_t low, std::int64_t high,
                                  std::vector<std::int64_t>& out);
  bool read_numbers(std::int64_t tree, const TreeLines& lines, int key, std::int64_t expected, const char* what,
                    NumberReader reader, std::vector<std::int64_t>* categories = nullptr);

  // The parallel driver (parallel_check.cpp).
  enum class Parallel { passed, failed, not_run };
  Parallel read_trees_in_parallel();
  template <class Run, class CheckRun>
  static bool run_on_threads(std::vector<Run>& runs, CheckRun& check_run);
  std::size_t find_trees(std::vector<std::size_t>& starts) const;
  std::size_t next_tree_after(std::size_t after) const;

  // The reduced-text writer (reduced_text.cpp); its steps for one line,
  // which the walk takes on every line, here.

  // The line at..end of the text for the reduced text, written with the
  // lines kept before it in one copy where they follow each other in a text
  // whose line ends are all line feeds (each then ends with its own).
  void keep_line(std::size_t at, std::size_t end) {
    if (out_ == nullptr) return;
    if (line_ends_.has_cr() || end >= text_.size()) {
      write_kept_lines();
      write_line(slice(at, end));
      return;
    }
    if (at != kept_to_) {
      write_kept_lines();
      kept_from_ = at;
    }
    kept_to_ = end + 1;
  }

  void write_kept_lines() {
    if (kept_to_ > kept_from_) {
      std::memcpy(out_ + out_at_, text_.data() + kept_from_, kept_to_ - kept_from_);
      out_at_ += kept_to_ - kept_from_;
    }
    kept_from_ = kept_to_ = 0;
  }

  // A line of the reduced text, with a line feed.
  void write_line(string_view line) {
    if (out_ == nullptr) return;
    if (!line.empty()) std::memcpy(out_ + out_at_, line.data(), line.size());
    out_at_ += line.size();
    out_[out_at_++] = '\n';
  }

  // Whether the reduced text leaves the lines of a tree key out: those that
  // a prediction never reads, which Tree::Tree fills with zeros when absent.
  bool left_out(int key) const {
    if (out_ == nullptr) return false;
    switch (key) {
      case split_gain:
      case internal_value:
      case internal_weight:
      case internal_count:
      case leaf_weight:
      case leaf_count:
        return true;
      default:
        return false;
    }
  }

  void finish_reduced_text();

  const string_view text_;
  const LineEnds own_line_ends_;  // a worker's is empty: it reads main's
  const LineEnds& line_ends_;
  char* const out_;  // the reduced text, or none
  const int threads_;
  std::size_t out_at_ = 0;
  std::size_t kept_from_ = 0;  // lines of the text kept for the reduced text, not yet written
  std::size_t kept_to_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> tree_sizes_lines_;  // offset and length of each
  std::vector<std::size_t> reduced_tree_sizes_;
  std::int64_t total_leaves_ = 0;
  ReducedModel reduced_;
  std::string defect_;

  HeaderValue num_class_{"num_class"};
  HeaderValue trees_per_iteration_{"num_tree_per_iteration"};
  HeaderValue label_index_{"label_index"};
  HeaderValue max_feature_idx_{"max_feature_idx"};
  HeaderValue objective_{"objective"};
  HeaderValue feature_names_{"feature_names"};
  HeaderValue feature_infos_{"feature_infos"};
  HeaderValue tree_sizes_{"tree_sizes"};
  std::int64_t classes_ = 0;
  std::int64_t trees_per_iteration_value_ = 0;
  std::int64_t max_feature_ = 0;

  std::size_t first_tree_ = 0;
  std::size_t trees_end_ = 0;
  std::vector<std::size_t> tree_starts_;  // offset of each "Tree=" line
  std::vector<std::size_t> tree_ends_;    // offset after the empty line that ends each tree

  // One tree's lines, kept across trees so that they are not cleared for
  // each: read_tree_lines marks every key absent, and a key's value is only
  // read when it is present.
  TreeLines lines_;
  // One tree's arrays, kept across trees so that they are allocated once.
  std::vector<std::int64_t> left_;
  std::vector<std::int64_t> right_;
  std::vector<std::int64_t> features_;
  std::vector<std::int64_t> decisions_;
  std::vector<std::int64_t> categories_;
  std::vector<std::int64_t> boundaries_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> scratch_;  // values read only to be checked
  std::vector<std::uint8_t> reached_;
  std::vector<std::uint64_t> reached_bits_;
};

}  // namespace arbor::model_file::check
