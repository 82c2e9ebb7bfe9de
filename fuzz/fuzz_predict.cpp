// Fuzz target: the input is the model file that lgbm_predict loads. The
// matrix is small and made from the input's length; its column count follows
// the input's "max_feature_idx=" when that names 1 to 64 features, so that
// well-formed models get past the feature-count check and reach LightGBM's
// prediction.
//
// Three changes to the input keep the run clear of defects of LightGBM
// 4.7.0's model reader that end the process whatever the caller does
// (docs/fuzzing.md, inputs in fuzz/crashes-lightgbm/); they and the skips
// below are guards, which ARBOR_FUZZ_NO_GUARDS (CMake: ARBOR_FUZZ_GUARDS=OFF)
// turns off, so that the input reaches the library as it came:
//   - a NUL byte becomes a space: the reader's line loop never steps over a
//     NUL and spins for ever;
//   - "tree_sizes" is renamed, so that the trees are read one after the
//     other: with that key they are read in an OpenMP loop whose exception
//     helper rethrows from its destructor, and a tree that fails to parse
//     ends the process in std::terminate;
//   - "\n=\n\n" is appended: the tree reader scans for '=' and for the end
//     of a line without a bound, and reads past the end of a file that stops
//     inside a tree.
// Inputs are skipped whose header gives 0 trees per iteration (the reader
// divides by it), an objective line without a word (the objective's parser
// reads its first word regardless) or a multiclass objective whose own
// class count differs from the model's (its conversion writes past the end
// of each row), or a
// tree that prediction would follow in a cycle (all three found here and
// kept in fuzz/crashes-lightgbm/) or index outside its arrays or the row
// with (nothing of a tree is checked beyond two counts). Not a guard, and
// kept without them: inputs that claim more than 256 classes are skipped,
// as their predictions alone take gigabytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "arbor.h"
#include "harness.h"

namespace {

#ifdef ARBOR_FUZZ_NO_GUARDS
constexpr bool guards = false;
#else
constexpr bool guards = true;
#endif

constexpr std::int32_t max_classes = 256;

std::int64_t column_count_for(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t key = text.find("max_feature_idx=");
  if (key != std::string::npos) {
    const long index = std::strtol(text.c_str() + key + 16, nullptr, 10);
    if (index >= 0 && index < 64) return index + 1;
  }
  return 1 + static_cast<std::int64_t>(size % 8);
}

// LightGBM's Common::Atoi into an int: spaces, a sign, the digits that
// follow (0 when there are none), wrapping around as its int does.
std::int32_t leading_integer(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// LightGBM's Common::Split: the non-empty pieces between delimiters.
std::vector<std::string> pieces_of(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t to = text.find(delimiter, from);
    if (to == std::string::npos) to = text.size();
    if (to > from) pieces.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return pieces;
}

// The header as GBDT::LoadModelFromString reads it: every line before the
// first "Tree=" line, split at each '=' (empty pieces dropped), the last line
// of a key winning. Empty when the reader fails on it.
std::map<std::string, std::string> header_of(const std::string& model) {
  std::map<std::string, std::string> header;
  std::size_t start = 0;
  while (start < model.size()) {
    std::size_t end = model.find_first_of("\r\n", start);
    if (end == std::string::npos) end = model.size();
    const std::string line = model.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line.rfind("Tree=", 0) == 0) break;
    const std::vector<std::string> pieces = pieces_of(line, '=');
    if (pieces.size() == 1 || pieces.size() == 2) {
      header[pieces[0]] = pieces.size() == 2 ? pieces[1] : std::string();
    } else if (pieces.size() > 2 && pieces[0] != "feature_names" && pieces[0] != "monotone_constraints") {
      return {};
    }
  }
  return header;
}

// Whether this header makes LightGBM divide by zero, read an element of an
// empty vector or write more values per row than it sizes the prediction
// for, or asks for more memory than a run may use: the trees per iteration
// (the class count when not given) are 0, the objective line holds no word,
// a multiclass objective's own "num_class:" differs from the model's class
// count, or either count is above 256. The first is the reader's division;
// the second the objective's parser; the third is the objective's
// conversion, which writes as many values as its own count says into each
// row (all three guards); the last is no defect, and is kept without the
// guards: the prediction holds rows x classes values, and a file that claims
// a billion classes makes LightGBM fill gigabytes.
bool header_breaks_lightgbm(const std::string& model) {
  const std::map<std::string, std::string> header = header_of(model);
  const auto classes = header.find("num_class");
  if (classes == header.end()) return false;  // the reader refuses the file
  const std::int32_t class_count = leading_integer(classes->second);
  const auto trees = header.find("num_tree_per_iteration");
  const std::int32_t tree_count = trees != header.end() ? leading_integer(trees->second) : class_count;
  if (tree_count > max_classes || class_count > max_classes) return true;
  if (!guards) return false;
  if (tree_count == 0) return true;
  const auto objective = header.find("objective");
  if (objective == header.end()) return false;
  // The objective's own parse: words split at ' ', each word at ':'. With
  // no word at all, CreateObjectiveFunction reads the first of none.
  const std::vector<std::string> words = pieces_of(objective->second, ' ');
  if (words.empty()) return true;
  for (const std::string& word : words) {
    const std::vector<std::string> sides = pieces_of(word, ':');
    if (sides.size() == 2 && sides[0] == "num_class" && leading_integer(sides[1]) != class_count) return true;
  }
  return false;
}

// LightGBM's CommonC::StringToArrayFast for integers: n values read one
// after the other with Atoi, which neither checks the count nor skips what
// is not a digit (the values after such a character read as 0).
std::vector<std::int32_t> integers_of(const std::string& text, std::int64_t n) {
  std::vector<std::int32_t> values;
  std::size_t i = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    values.push_back(leading_integer(text.substr(start, i - start)));
    while (i < text.size() && text[i] == ' ') ++i;
  }
  return values;
}

// The key-value lines of one tree as Tree::Tree(const char*, size_t*) reads
// them from text[at]: at most 22 lines, up to an empty one; a key runs to the
// next '=' (across line ends), its value to the end of that line. Returns the
// offset after the tree, or npos when the reader would run off the end.
std::size_t read_tree(const std::string& text, std::size_t at, std::map<std::string, std::string>& keys) {
  for (int line = 0; line < 22; ++line) {
    if (at >= text.size()) return std::string::npos;
    if (text[at] == '\r' || text[at] == '\n') break;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) return std::string::npos;
    const std::size_t end = text.find_first_of("\r\n", equals + 1);
    if (end == std::string::npos) return std::string::npos;
    keys[text.substr(at, equals - at)] = text.substr(equals + 1, end - equals - 1);
    at = end;
    if (text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return at;
}

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// Whether one tree, as read, makes LightGBM's prediction loop for ever or
// read outside its own arrays or the row: nothing of it is checked when the
// file is read. Children must lie past their node (as in every tree LightGBM
// grows, so a path cannot come back) and leaves within num_leaves; splits,
// categorical bitsets and linear leaves must stay within the model's
// features and the tree's arrays; counts that size arrays stay small.
bool tree_breaks_lightgbm(std::map<std::string, std::string>& keys, std::int32_t max_feature_idx) {
  constexpr std::int64_t max_array = 1 << 20;
  // First what makes LightGBM refuse the tree: a missing key or a count check
  // that fails. Those trees are safe, and worth reaching.
  if (keys.count("num_leaves") == 0 || keys.count("num_cat") == 0 || keys.count("leaf_value") == 0) return false;
  const std::int32_t num_leaves = leading_integer(keys["num_leaves"]);
  if (num_leaves == 0) return true;  // an empty leaf_value passes, and prediction reads leaf 0
  if (num_leaves < 0 || pieces_of(keys["leaf_value"], ' ').size() != static_cast<std::size_t>(num_leaves)) return false;
  const bool linear = keys.count("is_linear") != 0 && leading_integer(keys["is_linear"]) != 0;
  if (num_leaves == 1 && !linear) return false;
  for (const char* key : {"left_child", "right_child", "split_feature", "threshold"}) {
    if (keys.count(key) == 0) return false;
  }
  const std::int32_t nodes = num_leaves - 1;
  const std::vector<std::string> thresholds = pieces_of(keys["threshold"], ' ');
  if (nodes > 0 && thresholds.size() != static_cast<std::size_t>(nodes)) return false;
  const std::int32_t num_cat = leading_integer(keys["num_cat"]);
  if (num_cat > 0 && (keys.count("cat_boundaries") == 0 || keys.count("cat_threshold") == 0)) return false;

  // Then what it reads unchecked.
  if (linear) {
    const std::vector<std::int32_t> counts = integers_of(keys["num_features"], keys.count("num_features") ? num_leaves : 0);
    std::int64_t total = 0;
    for (const std::int32_t count : counts) {
      if (count < 0 || (total += count) > max_array) return true;
    }
    if (keys.count("leaf_features") != 0) {
      for (const std::int32_t feature : integers_of(keys["leaf_features"], total)) {
        if (!in_range(feature, 0, max_feature_idx)) return true;
      }
    }
  }
  if (num_cat > max_array) return true;
  const std::vector<std::int32_t> boundaries = integers_of(keys["cat_boundaries"], num_cat > 0 ? num_cat + 1 : 0);
  if (!boundaries.empty() && !in_range(boundaries.back(), 0, max_array)) return true;
  for (const std::int32_t boundary : boundaries) {
    if (!in_range(boundary, 0, boundaries.back())) return true;
  }
  const std::vector<std::int32_t> left = integers_of(keys["left_child"], nodes);
  const std::vector<std::int32_t> right = integers_of(keys["right_child"], nodes);
  const std::vector<std::int32_t> features = integers_of(keys["split_feature"], nodes);
  const std::vector<std::int32_t> decisions = integers_of(keys["decision_type"], keys.count("decision_type") ? nodes : 0);
  for (std::int32_t node = 0; node < nodes; ++node) {
    for (const std::int32_t child : {left[node], right[node]}) {
      if (child >= 0 ? !in_range(child, node + 1, nodes - 1) : ~child >= num_leaves) return true;
    }
    if (!in_range(features[node], 0, max_feature_idx)) return true;
    if (!decisions.empty() && (decisions[node] & 1) != 0) {  // categorical: the threshold indexes the bitsets
      const double cat = std::strtod(thresholds[node].c_str(), nullptr);
      if (!(cat >= 0 && cat < num_cat)) return true;
    }
  }
  return false;
}

// The trees as GBDT::LoadModelFromString reads them without "tree_sizes":
// consecutive blocks after the header, each opened by a "Tree=" line.
bool trees_break_lightgbm(const std::string& model) {
  const std::map<std::string, std::string> header = header_of(model);
  const auto max_feature = header.find("max_feature_idx");
  if (max_feature == header.end()) return false;  // the reader refuses the file
  const std::int32_t max_feature_idx = leading_integer(max_feature->second);
  std::size_t at = 0;
  bool in_trees = false;
  while (at < model.size()) {
    std::size_t end = model.find_first_of("\r\n", at);
    if (end == std::string::npos) end = model.size();
    if (end > at) {
      const bool tree = model.compare(at, 5, "Tree=") == 0;
      if (!tree && in_trees) break;
      if (tree) {
        in_trees = true;
        at = end;
        if (at < model.size() && model[at] == '\r') ++at;
        if (at < model.size() && model[at] == '\n') ++at;
        std::map<std::string, std::string> keys;
        at = read_tree(model, at, keys);
        if (at == std::string::npos || tree_breaks_lightgbm(keys, max_feature_idx)) return true;
        end = at;
      }
    }
    at = end;
    if (at < model.size() && model[at] == '\r') ++at;
    if (at < model.size() && model[at] == '\n') ++at;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string model_path = (arbor_fuzz::scratch() / "model.txt").string();
  std::string model(reinterpret_cast<const char*>(data), size);
  if (guards) {
    std::replace(model.begin(), model.end(), '\0', ' ');
    for (std::size_t at = model.find("tree_sizes"); at != std::string::npos; at = model.find("tree_sizes", at)) {
      model[at + 9] = 'Z';
    }
    model += "\n=\n\n";
  }
  if (header_breaks_lightgbm(model) || (guards && trees_break_lightgbm(model))) return 0;
  std::FILE* file = std::fopen(model_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (std::fwrite(model.data(), 1, model.size(), file) != model.size()) std::abort();
  std::fclose(file);

  const std::int64_t rows = 1 + static_cast<std::int64_t>(size % 7);
  const std::int64_t cols = column_count_for(data, size);
  std::vector<double> features(static_cast<std::size_t>(rows * cols));
  for (std::size_t i = 0; i < features.size(); ++i) {
    features[i] = arbor_fuzz::value_from_byte(static_cast<std::uint8_t>(i * 37 + size));
  }
  static const std::int32_t iteration_limits[] = {0, 1, 2, -5, 1000};

  lgbm_predict_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.model_path = model_path.c_str();
  config.num_threads = static_cast<std::int32_t>(size % 3);
  config.num_iteration = iteration_limits[size % 5];
  config.row_major = static_cast<std::int32_t>(size / 3 % 2);
  lgbm_predict_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_predict(&config, &result, &message);
  if (status == 0) {
    // What the host relies on: a message slot cleared, as many values as
    // rows times classes, each of them readable.
    if (message != nullptr || result.predictions == nullptr || result.num_classes < 1 ||
        result.prediction_length != rows * result.num_classes) {
      std::abort();
    }
    volatile double sum = 0;
    for (std::int64_t i = 0; i < result.prediction_length; ++i) sum = sum + result.predictions[i];
  } else if (status != -1 || message == nullptr) {
    std::abort();
  }
  lgbm_free(result.predictions);
  lgbm_free(message);
  return 0;
}
