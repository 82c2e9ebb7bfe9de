// The end of the reduced text, the text that LightGBM is given in place of
// the file's: the lines after the trees and tree_sizes rewritten for the
// reduced trees. The steps that write a tree's lines as the walk meets them
// are inline in checker.h.
#include "model_file/checker.h"

namespace arbor::model_file::check {

// The lines after the trees as they are, and tree_sizes (the last line of
// that key, which LightGBM's map keeps) rewritten for the reduced trees in
// its own place: the new sizes are no larger than the old ones, and line
// feeds fill what the line no longer needs. Earlier tree_sizes lines
// become line feeds.
void Checker::finish_reduced_text() {
  const std::size_t tail = text_.size() - trees_end_;
  std::memcpy(out_ + out_at_, text_.data() + trees_end_, tail);
  out_at_ += tail;
  reduced_.size = out_at_;
  for (std::size_t k = 0; k + 1 < tree_sizes_lines_.size(); ++k) {
    std::memset(out_ + tree_sizes_lines_[k].first, '\n', tree_sizes_lines_[k].second);
  }
  if (!tree_sizes_lines_.empty()) {
    const auto [at, length] = tree_sizes_lines_.back();
    std::string line = "tree_sizes=";
    for (std::size_t k = 0; k < reduced_tree_sizes_.size(); ++k) {
      if (k > 0) line += ' ';
      line += std::to_string(reduced_tree_sizes_[k]);
    }
    std::memset(out_ + at, '\n', length);
    std::memcpy(out_ + at, line.data(), line.size() <= length ? line.size() : length);
    reduced_.tree_sizes_at = at;
    reduced_.tree_sizes_length = length;
  }
  reduced_.shape = ModelShape{text_.size(), static_cast<std::int64_t>(tree_starts_.size()), total_leaves_,
                              max_feature_ + 1, classes_, first_tree_};
}

}  // namespace arbor::model_file::check
