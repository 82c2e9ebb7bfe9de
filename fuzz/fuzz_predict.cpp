// Fuzz target: the input is the model file that lgbm_predict loads. The
// matrix is small and made from the input's length; its column count follows
// the input's "max_feature_idx=" when that names 1 to 64 features, so that
// well-formed models get past the feature-count check and reach LightGBM's
// prediction.
//
// Three changes to the input keep the run clear of defects of LightGBM
// 4.7.0's model reader that end the process whatever the caller does (no
// check of the library can prevent them short of parsing the model file
// itself; docs/fuzzing.md, inputs in fuzz/crashes-lightgbm/):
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
// divides by it) or a multiclass objective whose own class count differs
// from the model's (its conversion writes past the end of each row), both
// found here and kept in fuzz/crashes-lightgbm/, and those that claim more
// than 256 classes, whose predictions alone would take gigabytes.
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

// Whether this header makes LightGBM divide by zero or write more values per
// row than it sizes the prediction for, or asks for more memory than a run
// may use: the trees per iteration (the class count when not given) are 0,
// a multiclass objective's own "num_class:" differs from the model's class
// count, or either count is above 256. The first is the reader's division;
// the second is the objective's conversion, which writes as many values as
// its own count says into each row; the third is no defect: the prediction
// holds rows x classes values, and a file that claims a billion classes
// makes LightGBM fill gigabytes.
bool header_breaks_lightgbm(const std::string& model) {
  const std::map<std::string, std::string> header = header_of(model);
  const auto classes = header.find("num_class");
  if (classes == header.end()) return false;  // the reader refuses the file
  const std::int32_t class_count = leading_integer(classes->second);
  const auto trees = header.find("num_tree_per_iteration");
  const std::int32_t tree_count = trees != header.end() ? leading_integer(trees->second) : class_count;
  if (tree_count == 0 || tree_count > max_classes || class_count > max_classes) return true;
  const auto objective = header.find("objective");
  if (objective == header.end()) return false;
  // The objective's own parse: words split at ' ', each word at ':'.
  for (const std::string& word : pieces_of(objective->second, ' ')) {
    const std::vector<std::string> sides = pieces_of(word, ':');
    if (sides.size() == 2 && sides[0] == "num_class" && leading_integer(sides[1]) != class_count) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string model_path = (arbor_fuzz::scratch() / "model.txt").string();
  std::string model(reinterpret_cast<const char*>(data), size);
  std::replace(model.begin(), model.end(), '\0', ' ');
  for (std::size_t at = model.find("tree_sizes"); at != std::string::npos; at = model.find("tree_sizes", at)) {
    model[at + 9] = 'Z';
  }
  model += "\n=\n\n";
  if (header_breaks_lightgbm(model)) return 0;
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
