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
constexpr std::int64_t default_min_data_in_leaf = 20;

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

// A number parameter of text as LightGBM's Atof reads it; nothing when it is
// not set or not a number.
std::optional<double> number_parameter(const ParameterText& text, std::string_view main_key) {
  const auto read = text.number(main_key);
  if (!read || !read->complete) return std::nullopt;
  return read->value;
}

// The rows that the root of a tree holds: all of them, or what bagging
// (bagging_freq with a fraction below 1) or GOSS keeps, the smallest share
// taken; why, when fewer than all.
std::int64_t rows_at_the_root(const ParameterText& text, std::int32_t row_count, std::string& why) {
  double share = 1.0;
  const auto freq = integer_parameter(text, "bagging_freq");
  if (freq && freq->value > 0) {
    for (const char* key : {"bagging_fraction", "pos_bagging_fraction", "neg_bagging_fraction"}) {
      const auto fraction = number_parameter(text, key);
      if (fraction && *fraction < share) {
        share = *fraction;
        why = text.find(key)->key + "=" + text.find(key)->value;
      }
    }
  }
  if (text.samples_with_goss()) {
    const double goss = number_parameter(text, "top_rate").value_or(0.2) + number_parameter(text, "other_rate").value_or(0.1);
    if (goss < share) {
      share = goss;
      why = "GOSS (top_rate + other_rate = " + Json(goss).dump() + ")";
    }
  }
  if (share >= 1.0) return row_count;
  return static_cast<std::int64_t>(std::max(0.0, share) * row_count);
}

// Splits that LightGBM would force where its tree learner stops: below
// max_depth, or below a root whose two sides are both too small to split
// (fewer than 2 x min_data_in_leaf rows each, which fewer than 4 x
// min_data_in_leaf rows at the root may give).
std::optional<std::string> check_where_splits_stop(const FileCheck& file, const ParameterText& text,
                                                   const SplitWalk& walk, std::int32_t row_count) {
  if (walk.deepest == 0) return std::nullopt;
  if (const auto max_depth = integer_parameter(text, "max_depth"); max_depth && max_depth->value > 0 &&
                                                                    walk.deepest >= max_depth->value) {
    return file.refusal("whose split " + walk.deepest_place + " is at depth " + std::to_string(walk.deepest) +
                        ", but " + max_depth->entry->key + "=" + max_depth->entry->value +
                        " lets LightGBM split only down to depth " + std::to_string(max_depth->value - 1));
  }
  std::int64_t min_data = default_min_data_in_leaf;
  std::string min_data_text = "the default min_data_in_leaf of 20";
  if (const auto given = integer_parameter(text, "min_data_in_leaf")) {
    min_data = given->value;
    min_data_text = given->entry->key + "=" + given->entry->value;
  }
  std::string sampled;
  const std::int64_t root_rows = rows_at_the_root(text, row_count, sampled);
  if (root_rows < 4 * min_data) {
    const std::string rows = sampled.empty() ? "the data has " + std::to_string(row_count)
                                             : sampled + " leaves " + std::to_string(root_rows) + " of the data's " +
                                                   std::to_string(row_count);
    return file.refusal("whose forced tree has splits below the root, which need at least " +
                        std::to_string(4 * min_data) + " rows with " + min_data_text + ", but " + rows);
  }
  return std::nullopt;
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
                                               std::int32_t row_count, ForcedFiles& out) {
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
  return check_where_splits_stop(file, text, walk, row_count);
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

std::optional<std::string> read_forced_files(const ParameterText& text, std::int32_t row_count,
                                             std::int32_t column_count, ForcedFiles& out) {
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
    const FileCheck check{*entry, file.contents, column_count};
    auto message =
        key == forced_splits_key ? check_forced_splits(check, text, row_count, out) : check_forced_bins(check);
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
