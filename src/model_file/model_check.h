// The check of a LightGBM model text before LightGBM reads it. LightGBM's
// reader trusts its input: it scans past the end of its buffer, loops for
// ever, divides by zero, indexes its arrays with unchecked values and, with
// tree_sizes, ends the process when a tree fails to parse. The check reads
// the text the way LightGBM 4.7.0 does and refuses everything that would
// lead to one of those, while every model that a LightGBM release writes
// passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace arbor::model_file {

// What is wrong with a model text, in words that name the place (for
// instance "tree 3: left_child[2] is 2, not a later node or a leaf"); nothing
// when LightGBM can read it safely. The text is everything LightGBM will be
// given, without a terminating NUL.
std::optional<std::string> find_model_defect(std::string_view text);

}  // namespace arbor::model_file
