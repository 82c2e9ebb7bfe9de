// Forced-split and forced-bin files: read once, parsed with a JSON parser as
// LightGBM's reader (json11, as its 4.x releases carry it) reads them, and
// checked against the data and the tree size.
//
// How json11 and LightGBM read what the checks rely on: escapes are decoded
// in keys too ("\u0066eature" is "feature"); of a repeated key the last
// value wins (as here); a number too large for a double is an infinity (here
// a parse error); values nested deeper than 200 levels fail the whole parse.
// GetForcedBins appends each entry's bounds to its "feature"'s list;
// ForceSplits splits the root and every "left"/"right" below it, each at its
// "feature" (truncated to an int) and "threshold", whether or not the leaf
// can be split: where max_depth or min_data_in_leaf stop it, the split is
// computed from histograms left over from the leaf before, and right below
// the root there are none (a null array is read).
#include "parameters/forced_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace arbor::parameters {
namespace {

using Json = nlohmann::json;

constexpr const char* forced_splits_key = "forcedsplits_filename";
constexpr const char* forced_bins_key = "forcedbins_filename";
// json11's nesting limit: a value deeper than this fails its parse.
constexpr int max_nesting = 200;
// LightGBM's bounds of num_leaves (config_auto.cpp) and its default.
constexpr std::int64_t fewest_leaves = 2;
constexpr std::int64_t most_leaves = 131072;
constexpr std::int64_t default_leaves = 31;

std::string columns_text(std::int32_t column_count) {
  return std::to_string(column_count) + (column_count == 1 ? " column" : " columns") + " (indices 0 to " +
         std::to_string(column_count - 1) + ")";
}

// "line L, column C" of a byte offset, both counted from 1.
std::string place_of(const platform::FileContents& contents, std::size_t offset) {
  if (offset > contents.size) offset = contents.size;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < offset; ++at) {
    if (contents.bytes[at] == '\n') {
      ++line;
      line_start = at + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// The offset of the first bracket that opens a level deeper than json11
// reads, strings skipped; nothing when the nesting stays within it.
std::optional<std::size_t> too_deep_at(const platform::FileContents& contents) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < contents.size; ++at) {
    const char c = contents.bytes[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_nesting) return at;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// The DOM parser of nlohmann/json, keeping where a parse failed instead of
// throwing an exception without the place.
class PlacedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit PlacedParser(Json& root) : json_sax_dom_parser(root, false) {}

  // position counts the bytes read, up to the end of the token that failed.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    failed = true;
    failed_at = position >= token.size() ? position - token.size() : 0;
    number_overflow = error.id == 406;
    return false;
  }

  bool failed = false;
  bool number_overflow = false;
  std::size_t failed_at = 0;
};

// Where a file's check stands: the parameter, the file, the data's width.
struct FileCheck {
  const ParameterEntry& entry;
  const platform::FileContents& contents;
  std::int32_t column_count;

  std::string refusal(const std::string& what) const {
    return "Parameter " + entry.key + " names " + entry.value + ", " + what + ".";
  }
};

std::optional<std::string> parse(const FileCheck& file, Json& out) {
  if (const auto deep = too_deep_at(file.contents)) {
    return file.refusal("which nests deeper than " + std::to_string(max_nesting) + " levels at " +
                        place_of(file.contents, *deep));
  }
  PlacedParser parser(out);
  const char* begin = file.contents.bytes.get();
  Json::sax_parse(begin, begin + file.contents.size, &parser);
  if (!parser.failed) return std::nullopt;
  const std::string where = place_of(file.contents, parser.failed_at);
  if (parser.number_overflow) return file.refusal("which holds a number beyond the range of a double at " + where);
  return file.refusal("which is not valid JSON at " + where);
}

// The value as a whole number, when it is one that an int64 holds.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The "feature" of an object as a column index; the message otherwise.
std::optional<std::string> read_column(const FileCheck& file, const Json& object, const std::string& place,
                                       std::int32_t& column) {
  const auto found = object.find("feature");
  if (found == object.end() || !found->is_number()) return file.refusal("whose " + place + " has no feature number");
  const auto index = whole_number(*found);
  if (!index || *index < 0 || *index >= file.column_count) {
    return file.refusal("whose " + place + " has feature " + found->dump() + ", but the data has " +
                        columns_text(file.column_count));
  }
  column = static_cast<std::int32_t>(*index);
  return std::nullopt;
}

bool is_finite_number(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// The forced splits' tree, walked depth first in the order left, right.
// On a categorical column the threshold is a category, which LightGBM's
// ValueToBin converts to int unchecked.
struct SplitWalk {
  const FileCheck& file;
  const std::vector<std::int64_t>& categorical;
  std::vector<ForcedSplitColumn>& columns;
  std::int64_t nodes = 0;
  std::int64_t deepest = 0;  // the root is at depth 0
  std::string deepest_place;

  std::optional<std::string> visit(const Json& node, const std::string& place, std::int64_t depth = 0) {
    if (!node.is_object()) return file.refusal("whose split " + place + " is not an object");
    ++nodes;
    if (depth > deepest) {
      deepest = depth;
      deepest_place = place;
    }
    std::int32_t column = 0;
    if (auto message = read_column(file, node, "split " + place, column)) return message;
    const auto threshold = node.find("threshold");
    if (threshold == node.end() || !is_finite_number(*threshold)) {
      return file.refusal("whose split " + place + " has no finite number as threshold");
    }
    const double value = threshold->get<double>();
    const bool is_categorical = std::find(categorical.begin(), categorical.end(), column) != categorical.end();
    if (is_categorical && !(value > -2147483649.0 && value < 2147483648.0)) {
      return file.refusal("whose split " + place + " has threshold " + threshold->dump() + " on categorical column " +
                          std::to_string(column) + ", beyond any category (an int)");
    }
    bool known = false;
    for (const ForcedSplitColumn& seen : columns) known = known || seen.column == column;
    if (!known) columns.push_back({column, place});
    for (const char* side : {"left", "right"}) {
      const auto child = node.find(side);
      if (child == node.end()) continue;
      if (auto message = visit(*child, place + "." + side, depth + 1)) return message;
    }
    return std::nullopt;
  }
};

// How many splits the trees of the composed text hold, as LightGBM sizes
// them: num_leaves (any alias), else 2^max_depth where that is smaller than
// the default, less one; why, in words. Nothing when LightGBM refuses the
// values itself; a message when one does not fit in 32 bits.
struct SplitBudget {
  std::int64_t splits = 0;
  std::string reason;
};
std::optional<std::string> split_budget(const ParameterText& text, std::optional<SplitBudget>& out) {
  std::int64_t leaves = default_leaves;
  std::string reason = "the default num_leaves of 31";
  const auto num_leaves = text.integer("num_leaves");
  const auto max_depth = text.integer("max_depth");
  const auto written = [&](const char* key) { return text.find(key)->key + "=" + text.find(key)->value; };
  if (num_leaves) {
    if (!num_leaves->complete) return std::nullopt;
    if (!num_leaves->fits()) return "Parameter " + written("num_leaves") + " does not fit in 32 bits.";
    leaves = num_leaves->value;
    reason = written("num_leaves");
  } else if (max_depth) {
    if (!max_depth->complete) return std::nullopt;
    if (!max_depth->fits()) return "Parameter " + written("max_depth") + " does not fit in 32 bits.";
    if (max_depth->value > 0 && max_depth->value < 5) {
      leaves = std::int64_t{1} << max_depth->value;
      reason = written("max_depth") + ", which limits num_leaves to " + std::to_string(leaves) + ",";
    }
  }
  if (leaves < fewest_leaves || leaves > most_leaves) return std::nullopt;
  out = SplitBudget{leaves - 1, reason};
  return std::nullopt;
}

// An integer parameter of text with its value as LightGBM reads it; nothing
// when it is not set, empty or malformed (LightGBM refuses the last itself).
struct IntegerParameter {
  const ParameterEntry* entry = nullptr;
  std::int64_t value = 0;
};
std::optional<IntegerParameter> integer_parameter(const ParameterText& text, std::string_view main_key) {
  const auto read = text.integer(main_key);
  if (!read || !read->complete || !read->fits()) return std::nullopt;
  return IntegerParameter{text.find(main_key), read->value};
}


// How LightGBM samples the rows of an iteration, and the rows a leaf keeps
// in the sample. Bagging (bagging_freq above 0 with a fraction below 1, or
// balanced bagging of a binary objective) keeps each row, or each query with
// bagging_by_query, at random with its fraction; the count it keeps is held
// at its mean less five standard deviations, which all but about one sample
// in three million exceed. GOSS keeps top_rate of the rows by gradient and
// other_rate of the others after its first 1 / learning_rate rounds; which
// rows depends on the gradients, so a leaf is held at what any choice of that
// many rows leaves it.
class Sampling {
 public:
  Sampling(const ParameterText& text, const TrainingRows& data) : data_(data) {
    if (text.samples_with_goss()) {
      read_goss(text);
    } else {
      read_bagging(text);
    }
  }

  bool samples() const { return kind_ != Kind::none; }
  const std::string& description() const { return description_; }

  // The rows a leaf of the given rows keeps in every sample but the rarest.
  std::int64_t kept(const std::vector<std::int32_t>& leaf) const {
    const auto count = static_cast<std::int64_t>(leaf.size());
    if (kind_ == Kind::none) return count;
    if (kind_ == Kind::goss) return std::max<std::int64_t>(0, goss_rows_ - (data_.rows - count));
    double mean = 0;
    double variance = 0;
    if (kind_ == Kind::queries) {
      std::vector<std::int64_t> per_query;
      std::int32_t last_query = -1;
      for (const std::int32_t row : leaf) {
        const std::int32_t query = query_of_[static_cast<std::size_t>(row)];
        if (query != last_query) per_query.push_back(0);
        ++per_query.back();
        last_query = query;
      }
      for (const std::int64_t rows : per_query) variance += static_cast<double>(rows) * static_cast<double>(rows);
      mean = fraction_ * static_cast<double>(count);
      variance *= fraction_ * (1 - fraction_);
    } else {
      for (const std::int32_t row : leaf) {
        const double p = fraction_of(row);
        mean += p;
        variance += p * (1 - p);
      }
    }
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(mean - 5 * std::sqrt(variance))));
  }

  // The fewest rows of the larger of two sibling leaves in a sample: for
  // GOSS, the parent's fewest rows divided as evenly as the two allow.
  std::int64_t kept_by_larger(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right) const {
    if (kind_ != Kind::goss) return std::max(kept(left), kept(right));
    const auto parent = static_cast<std::int64_t>(left.size() + right.size());
    const std::int64_t parent_kept = std::max<std::int64_t>(0, goss_rows_ - (data_.rows - parent));
    const auto smaller = static_cast<std::int64_t>(std::min(left.size(), right.size()));
    return std::max((parent_kept + 1) / 2, parent_kept - smaller);
  }

 private:
  enum class Kind { none, rows, queries, goss };

  double fraction_of(std::int32_t row) const {
    if (!balanced_) return fraction_;
    return static_cast<float>(data_.labels[row]) > 0 ? positive_fraction_ : negative_fraction_;
  }

  static double number_or(const ParameterText& text, std::string_view key, double fallback) {
    const auto read = text.number(key);
    return read && read->complete ? read->value : fallback;
  }

  static std::string written(const ParameterText& text, std::string_view key) {
    const ParameterEntry* entry = text.find(key);
    return entry != nullptr ? entry->key + "=" + entry->value : std::string(key) + " (default)";
  }

  void read_goss(const ParameterText& text) {
    const double learning_rate = number_or(text, "learning_rate", 0.1);
    // GOSS samples from round static_cast<int>(1.0f / learning_rate) on, the
    // rounds counted from 0.
    const double warm_up = 1.0f / learning_rate;
    if (!(warm_up < static_cast<double>(data_.rounds - 1) + 1)) return;
    const double top = number_or(text, "top_rate", 0.2);
    const double other = number_or(text, "other_rate", 0.1);
    const auto rows = static_cast<double>(data_.rows);
    kind_ = Kind::goss;
    goss_rows_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(rows * top)) +
                 static_cast<std::int64_t>(rows * other);
    description_ = "GOSS (" + written(text, "top_rate") + ", " + written(text, "other_rate") + ", from round " +
                   std::to_string(static_cast<std::int64_t>(warm_up) + 1) + " on)";
  }

  void read_bagging(const ParameterText& text) {
    const auto freq = text.integer("bagging_freq");
    if (!freq || !freq->complete || freq->value <= 0) return;
    fraction_ = number_or(text, "bagging_fraction", 1.0);
    positive_fraction_ = number_or(text, "pos_bagging_fraction", 1.0);
    negative_fraction_ = number_or(text, "neg_bagging_fraction", 1.0);
    // LightGBM counts a row positive by its float32 label.
    bool has_positive = false;
    for (std::int32_t row = 0; row < data_.rows && !has_positive; ++row) {
      has_positive = static_cast<float>(data_.labels[row]) > 0;
    }
    // LightGBM balances the bag only for a binary objective, the one that
    // counts positive rows.
    balanced_ = (positive_fraction_ < 1.0 || negative_fraction_ < 1.0) && has_positive &&
                text.value("objective").value_or("regression") == "binary";
    if (!balanced_ && !(fraction_ < 1.0)) return;
    const std::string every = " with " + written(text, "bagging_freq");
    if (balanced_) {
      kind_ = Kind::rows;
      description_ = written(text, "pos_bagging_fraction") + " and " + written(text, "neg_bagging_fraction") + every;
      return;
    }
    description_ = written(text, "bagging_fraction") + every;
    if (text.boolean("bagging_by_query").value_or(false) && data_.group_sizes != nullptr) {
      kind_ = Kind::queries;
      description_ += " by query";
      query_of_.reserve(static_cast<std::size_t>(data_.rows));
      for (std::int32_t query = 0; query < data_.group_count; ++query) {
        query_of_.insert(query_of_.end(), static_cast<std::size_t>(data_.group_sizes[query]), query);
      }
      return;
    }
    kind_ = Kind::rows;
  }

  const TrainingRows& data_;
  Kind kind_ = Kind::none;
  std::string description_;
  double fraction_ = 1.0;
  double positive_fraction_ = 1.0;
  double negative_fraction_ = 1.0;
  bool balanced_ = false;
  std::int64_t goss_rows_ = 0;
  std::vector<std::int32_t> query_of_;
};

// min_data_in_leaf as LightGBM's Config settles it: 20 by default, 2 at
// least with path smoothing, 1 when it and min_sum_hessian_in_leaf are both
// 0 or less. LightGBM's learner compares counts with twice it.
struct LeafMinimum {
  std::int64_t rows = 20;
  std::string written = "the default min_data_in_leaf of 20";
};

LeafMinimum leaf_minimum(const ParameterText& text) {
  LeafMinimum minimum;
  if (const auto given = text.integer("min_data_in_leaf"); given && given->complete && given->fits()) {
    minimum.rows = given->value;
    minimum.written = text.find("min_data_in_leaf")->key + "=" + text.find("min_data_in_leaf")->value;
  }
  const auto number = [&](std::string_view key, double fallback) {
    const auto read = text.number(key);
    return read && read->complete ? read->value : fallback;
  };
  if (number("path_smooth", 0) > 1e-15 && minimum.rows < 2) minimum.rows = 2;
  if (minimum.rows <= 0 && number("min_sum_hessian_in_leaf", 1e-3) <= 1e-15) minimum.rows = 1;
  return minimum;
}

double value_at(const TrainingRows& data, std::int32_t row, std::int32_t column) {
  const auto rows = static_cast<std::size_t>(data.rows);
  const auto columns = static_cast<std::size_t>(data.columns);
  return data.row_major ? data.features[static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column)]
                        : data.features[static_cast<std::size_t>(column) * rows + static_cast<std::size_t>(row)];
}

// Where LightGBM's forced split sends a row: left at or below the threshold,
// a missing value left too (a forced split's default direction), and on a
// categorical column left for the threshold's category alone.
bool goes_left(double value, double threshold, bool categorical) {
  if (std::isnan(value)) return true;
  if (categorical) return value >= 0 && std::trunc(value) == std::trunc(threshold);
  return value <= threshold;
}

// Walks the forced tree with the rows that reach each split, and finds the
// first split whose histograms LightGBM would not build.
struct RowWalk {
  const FileCheck& file;
  const TrainingRows& data;
  const Sampling& sampling;
  const LeafMinimum& minimum;
  const std::vector<std::int64_t>& categorical;

  std::string needs() const {
    return "needs at least " + std::to_string(2 * minimum.rows) + " rows (2 x " + minimum.written + ")";
  }

  std::string sample_text() const { return "a sample of " + sampling.description() + " may leave "; }

  std::optional<std::string> check_root(const std::vector<std::int32_t>& rows) const {
    const std::int64_t kept = sampling.kept(rows);
    if (kept >= 2 * minimum.rows) return std::nullopt;
    const std::string held = sampling.samples() ? sample_text() + "it " + std::to_string(kept) + " of the data's " +
                                                      std::to_string(data.rows)
                                                : "the data has " + std::to_string(data.rows);
    return file.refusal("whose split root " + needs() + ", but " + held);
  }

  std::optional<std::string> visit(const Json& node, const std::string& place, std::vector<std::int32_t> rows) const {
    const auto column = static_cast<std::int32_t>(node.find("feature")->get<double>());
    const double threshold = node.find("threshold")->get<double>();
    const bool is_categorical = std::find(categorical.begin(), categorical.end(), column) != categorical.end();
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    for (const std::int32_t row : rows) {
      (goes_left(value_at(data, row, column), threshold, is_categorical) ? left : right).push_back(row);
    }
    rows.clear();
    rows.shrink_to_fit();
    const auto left_child = node.find("left");
    const auto right_child = node.find("right");
    const bool has_left = left_child != node.end();
    const bool has_right = right_child != node.end();
    if (!has_left && !has_right) return std::nullopt;
    const std::int64_t larger = sampling.kept_by_larger(left, right);
    if (larger < 2 * minimum.rows) {
      const std::string side = place + (has_left ? ".left" : ".right");
      const std::string held =
          sampling.samples()
              ? sample_text() + "the larger only " + std::to_string(larger) + " of their " +
                    std::to_string(left.size() + right.size())
              : "they hold " + std::to_string(left.size()) + " and " + std::to_string(right.size());
      return file.refusal("whose split " + side + " " + needs() + " on one of the two sides of " + place +
                          ", but " + held);
    }
    if (has_left) {
      if (auto message = visit(*left_child, place + ".left", std::move(left))) return message;
    }
    if (has_right) return visit(*right_child, place + ".right", std::move(right));
    return std::nullopt;
  }
};

// Splits that LightGBM would force where its learner builds no histograms:
// at a depth that max_depth stops, or on a leaf that, with its sibling, holds
// fewer than 2 x min_data_in_leaf rows of some iteration's sample.
std::optional<std::string> check_where_splits_stop(const FileCheck& file, const ParameterText& text,
                                                   const SplitWalk& walk, const Json& root,
                                                   const std::vector<std::int64_t>& categorical,
                                                   const TrainingRows& data) {
  if (const auto max_depth = integer_parameter(text, "max_depth"); max_depth && max_depth->value > 0 &&
                                                                    walk.deepest >= max_depth->value) {
    return file.refusal("whose split " + walk.deepest_place + " is at depth " + std::to_string(walk.deepest) +
                        ", but " + max_depth->entry->key + "=" + max_depth->entry->value +
                        " lets LightGBM split only down to depth " + std::to_string(max_depth->value - 1));
  }
  const Sampling sampling(text, data);
  const LeafMinimum minimum = leaf_minimum(text);
  const RowWalk rows{file, data, sampling, minimum, categorical};
  std::vector<std::int32_t> all(static_cast<std::size_t>(data.rows));
  for (std::int32_t row = 0; row < data.rows; ++row) all[static_cast<std::size_t>(row)] = row;
  if (auto message = rows.check_root(all)) return message;
  return rows.visit(root, "root", std::move(all));
}

// The columns that categorical_feature lists by index, as LightGBM reads the
// list (comma-separated integers; a list of names matches no column here).
std::vector<std::int64_t> categorical_columns(const ParameterText& text) {
  std::vector<std::int64_t> columns;
  const ParameterEntry* entry = text.find("categorical_feature");
  if (entry == nullptr) return columns;
  std::size_t start = 0;
  while (start <= entry->value.size()) {
    std::size_t end = entry->value.find(',', start);
    if (end == std::string::npos) end = entry->value.size();
    if (end > start) {
      const IntegerReading index = read_integer(std::string_view(entry->value).substr(start, end - start));
      if (index.complete) columns.push_back(index.value);
    }
    start = end + 1;
  }
  return columns;
}

std::optional<std::string> check_forced_splits(const FileCheck& file, const ParameterText& text,
                                               const TrainingRows& data, ForcedFiles& out) {
  Json root;
  if (auto message = parse(file, root)) return message;
  if (!root.is_object()) return file.refusal("whose top level is not a forced split (an object)");
  const std::vector<std::int64_t> categorical = categorical_columns(text);
  SplitWalk walk{file, categorical, out.split_columns, 0, 0, {}};
  if (auto message = walk.visit(root, "root")) return message;
  std::optional<SplitBudget> budget;
  if (auto message = split_budget(text, budget)) return message;
  if (budget && walk.nodes > budget->splits) {
    return file.refusal("whose forced tree has " + std::to_string(walk.nodes) + " splits, but " + budget->reason +
                        " allows at most " + std::to_string(budget->splits));
  }
  return check_where_splits_stop(file, text, walk, root, categorical, data);
}

std::optional<std::string> check_forced_bins(const FileCheck& file) {
  Json root;
  if (auto message = parse(file, root)) return message;
  if (!root.is_array()) return file.refusal("whose top level is not a list of forced bins");
  // The last bound of each column so far: LightGBM appends the bounds of
  // repeated entries of one column.
  std::vector<std::optional<double>> last_bound(static_cast<std::size_t>(file.column_count));
  for (std::size_t i = 0; i < root.size(); ++i) {
    const Json& entry = root[i];
    const std::string place = "entry " + std::to_string(i);
    if (!entry.is_object()) return file.refusal("whose " + place + " is not an object");
    std::int32_t column = 0;
    if (auto message = read_column(file, entry, place, column)) return message;
    const auto bounds = entry.find("bin_upper_bound");
    if (bounds == entry.end() || !bounds->is_array()) {
      return file.refusal("whose " + place + " has no bin_upper_bound list");
    }
    std::optional<double>& last = last_bound[static_cast<std::size_t>(column)];
    for (std::size_t j = 0; j < bounds->size(); ++j) {
      const Json& bound = (*bounds)[j];
      const std::string which = place + " has bin_upper_bound[" + std::to_string(j) + "]";
      if (!is_finite_number(bound)) return file.refusal("whose " + which + " that is not a finite number");
      const double value = bound.get<double>();
      if (last && !(value > *last)) {
        return file.refusal("whose " + which + " = " + bound.dump() + ", not above the bound before it for feature " +
                            std::to_string(column) + " (" + Json(*last).dump() + ")");
      }
      last = value;
    }
  }
  return std::nullopt;
}

std::string not_regular_file(const ParameterEntry& entry) {
  return "Parameter " + entry.key + " names something that is not a regular file: " + entry.value + ".";
}

}  // namespace

std::optional<std::string> read_forced_files(const ParameterText& text, const TrainingRows& data, ForcedFiles& out) {
  for (const char* key : {forced_splits_key, forced_bins_key}) {
    const ParameterEntry* entry = text.find(key);
    if (entry == nullptr) continue;
    out.any_named = true;
    if (entry->value.empty()) continue;  // LightGBM reads an empty value as none
    // What cannot be examined without opening it (a device name such as
    // CON, a pipe) is refused before anything opens it.
    std::filesystem::path path;
    if (platform::path_from_narrow(entry->value.c_str(), path) &&
        platform::path_kind(path) == platform::PathKind::other) {
      return not_regular_file(*entry);
    }
    ForcedFile file{entry->key, key, entry->value, {}};
    std::string reason;
    switch (platform::read_regular_file(entry->value.c_str(), file.contents, reason)) {
      case platform::FileRead::missing:
        continue;  // LightGBM ignores a file it cannot open
      case platform::FileRead::not_regular_file:
        return not_regular_file(*entry);
      case platform::FileRead::unreadable:
        return "Parameter " + entry->key + " names a file that cannot be read: " + entry->value + ": " + reason + ".";
      case platform::FileRead::done:
        break;
    }
    const FileCheck check{*entry, file.contents, data.columns};
    auto message =
        key == forced_splits_key ? check_forced_splits(check, text, data, out) : check_forced_bins(check);
    if (message) return message;
    out.files.push_back(std::move(file));
  }
  return std::nullopt;
}

std::string unused_column_message(const ForcedFiles& forced, const ForcedSplitColumn& split) {
  for (const ForcedFile& file : forced.files) {
    if (file.main_key != forced_splits_key) continue;
    return "Parameter " + file.key + " names " + file.path + ", whose split " + split.place + " is on column " +
           std::to_string(split.column) + ", which LightGBM does not use (constant, or dropped by its pre-filter).";
  }
  return {};
}

std::optional<std::string> with_forced_copies(const std::string& text, const ParameterText& parsed,
                                              const ForcedFiles& forced,
                                              const std::vector<std::string>& copy_paths) {
  std::string out = text;
  for (const ParameterEntry& entry : parsed.entries()) {
    if (entry.main_key != forced_splits_key && entry.main_key != forced_bins_key) continue;
    out.replace(entry.offset, entry.length, entry.length, ' ');
  }
  for (std::size_t i = 0; i < forced.files.size() && i < copy_paths.size(); ++i) {
    const std::string& path = copy_paths[i];
    // LightGBM splits its text at blanks and '=' and strips quotation marks.
    if (path.empty() || path.find_first_of(" \t\n\r\f\v='\"") != std::string::npos) return std::nullopt;
    out.append(" ").append(forced.files[i].main_key).append("=").append(path);
  }
  return out;
}

}  // namespace arbor::parameters
