// Fuzz target: an lgbm_train_config built from the input. Layout, each field
// read from the front (missing bytes read as zero):
//   flags        bit 0 row_major; bit 1 group_sizes given; bit 2 group sizes
//                made to partition the rows (else taken from the input);
//                bit 3 features as raw 8-byte doubles (else one byte each);
//                bit 4 labels as raw doubles; bit 5 model_path given;
//                bits 6-7 non-zero: the record is broken in the way the
//                next byte picks
//   rows - 1 (mod 64), columns - 1 (mod 8), iterations, threads, groups
//   [fault kind]  [group sizes]  features  labels
//   parameter text up to a NUL, model path text up to a NUL
//   forced       bit 0 a forced-splits file; bit 1 a forced-bins file; bit 2
//                the splits file is the text that follows (else written
//                from the bytes that follow); bit 3 the same for the bins;
//                bit 4 entries naming the files appended to the parameter
//                text, under the alias of bits 5-7
//   [splits: text up to a NUL, or the tree's bytes]  [bins: the same]
//   generated    a count of entries drawn from LightGBM's parameter table,
//                put before the parameter text; each: two bytes choosing
//                the name (any key or alias), a shape byte (bit 0 the key
//                capitalized, bit 1 the value upper-cased, bits 2-3 quotes
//                around key and value, bit 4 repeated with another value),
//                a byte choosing a value of the key's type (small ones
//                mostly, values past 32 bits, words of other cases)
// The matrix stays within 64 x 8 and the rounds within 8 (or the library's
// default of 100), the parameter text passes constrain_parameters (its
// forced-file keys name the files written here), and the model path is
// rebuilt under the scratch folder, which is emptied after every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arbor.h"
#include "harness.h"
#include "parameters/parameter_table.h"

namespace {

std::int32_t small_signed(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// Counts and pointers that the library must reject before it reads anything.
void break_record(lgbm_train_config& config, std::uint8_t kind) {
  switch (kind % 7) {
    case 0: config.features = nullptr; break;
    case 1: config.labels = nullptr; break;
    case 2: config.row_count = 0; break;
    case 3: config.row_count = -1; break;
    case 4: config.column_count = -5; break;
    case 5: config.row_count = 2147483648LL; break;
    case 6: config.column_count = 1LL << 40; break;
  }
}

// Forced-split and forced-bin JSON written from the input: mostly columns
// and thresholds that can work, else the values that once crashed LightGBM
// (negative and huge indices, numbers beyond a double, strings where numbers
// belong), escaped and repeated keys, and chains that nest past json11's
// limit of 200 levels.
class ForcedJson {
 public:
  explicit ForcedJson(arbor_fuzz::Input& input) : input_(input) {}

  std::string splits() {
    std::string out;
    node(out);
    return out;
  }

  std::string bins() {
    std::string out = "[";
    const int entries = input_.byte() % 5;
    for (int e = 0; e < entries; ++e) {
      out += e > 0 ? ", {" : "{";
      feature(out);
      out += R"(, "bin_upper_bound": [)";
      const std::uint8_t shape = input_.byte();
      const int bounds = shape % 8;
      for (int b = 0; b < bounds; ++b) {
        if (b > 0) out += ", ";
        // Bit 3: increasing bounds; else each one from the input.
        out += (shape & 8) != 0 ? std::to_string(b * 0.25 - 0.5) : number(input_.byte());
      }
      out += "]}";
    }
    return out + "]";
  }

 private:
  static constexpr int max_nodes = 600;
  static constexpr int max_chain = 260;

  // A number as JSON spells it: a small value from the byte, or a hostile one.
  static std::string number(std::uint8_t b) {
    static const char* const hostile[] = {"-1", "-100000", "2147483647", "2147483648", "1e10", "3.5", "-0",
                                          "1e400", "-1e400", "1e-400", "\"3\"", "null", "true", "[]", "{}", "-2147483649"};
    if (b >= 0xF0) return hostile[b & 0x0F];
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", arbor_fuzz::value_from_byte(b & 0xF7));
    return text;
  }

  // "feature": N, with the key escaped or repeated as the next byte says.
  void feature(std::string& out) {
    const std::uint8_t spelling = input_.byte();
    static const char* const keys[] = {R"("feature")", R"("\u0066eature")", R"("featur\u0065")", R"("feature")"};
    if ((spelling & 3) == 3) out += R"("feature": 0, )";  // repeated: the last one counts
    out += keys[spelling & 3];
    const std::uint8_t b = input_.byte();
    out += ": " + (b < 0xC0 ? std::to_string(b % 9) : number(b));
  }

  void node(std::string& out) {
    ++nodes_;
    out += "{";
    feature(out);
    out += R"(, "threshold": )" + number(input_.byte());
    const std::uint8_t children = input_.byte();
    if ((children & 4) != 0) {
      // A chain of single splits on one column, nested as deep as the next byte says.
      const int depth = 1 + (input_.byte() + (children >> 3) * 256) % max_chain;
      out += R"(, "left": )";
      for (int level = 0; level < depth; ++level) out += R"({"feature": 1, "threshold": 0.5, "right": )";
      out += R"({"feature": 2, "threshold": 0.5})" + std::string(static_cast<std::size_t>(depth), '}');
    }
    for (const char* side : {"left", "right"}) {
      const bool wanted = side[0] == 'l' ? (children & 1) != 0 : (children & 2) != 0;
      if (!wanted || nodes_ >= max_nodes || input_.left() == 0) continue;
      out += std::string(R"(, ")") + side + R"(": )";
      node(out);
    }
    out += "}";
  }

  arbor_fuzz::Input& input_;
  int nodes_ = 0;
};

using arbor::parameters::KnownName;
using arbor::parameters::ValueType;

template <std::size_t N>
std::string pick(const char* const (&values)[N], std::uint8_t b) {
  return values[b % N];
}

// A value of the key's type as the byte chooses it: mostly one LightGBM
// takes, else one it would wrap, refuse or read in another case.
std::string value_for(const KnownName& known, std::uint8_t b) {
  static const char* const integers[] = {"0", "1", "2", "3", "5", "10", "-1", "20", "2147483647", "2147483648",
                                         "4294967297", "4294967298", "-2147483649", "99999999999", "1e9", "7.5", ""};
  static const char* const numbers[] = {"0", "0.01", "0.1", "0.15", "1.5e-1", "0.5", "0.9", "1", "1.5",
                                        "-1", "nan", "inf", "1e400", "0,9", "2E-1", ".5"};
  static const char* const booleans[] = {"true", "false", "TRUE", "False", "+", "-", "yes"};
  static const char* const integer_lists[] = {"1,0", "0,1,2", "255,4294967551", "1,257", "-1,1", "4294967296,1", "2,2,2,2"};
  static const char* const integer_groups[] = {"[0,1],[2]", "[0,4294967298]", "[0,1],[2,3]", "[1]"};
  static const char* const number_lists[] = {"1,0.5", "0.1,0.2,0.3", "1,1,1,1,1,1,1,1"};
  static const char* const words[] = {"x", "0", "none", "Column_1"};
  const std::string_view main = known.main;
  switch (known.type) {
    case ValueType::integer:
      return b < 0x80 ? std::to_string(b % 40 - 2) : pick(integers, b);
    case ValueType::number:
      return pick(numbers, b);
    case ValueType::boolean:
      return pick(booleans, b);
    case ValueType::integer_list:
    case ValueType::small_integer_list:
      return pick(integer_lists, b);
    case ValueType::integer_lists:
      return pick(integer_groups, b);
    case ValueType::number_list:
      return pick(number_lists, b);
    case ValueType::text_list:
    case ValueType::text:
      break;
  }
  if (main == "boosting") {
    static const char* const values[] = {"gbdt", "GOSS", "Goss", "goss", "dart", "rf", "gbrt"};
    return pick(values, b);
  }
  if (main == "data_sample_strategy") {
    static const char* const values[] = {"bagging", "goss", "GOSS", "Bagging"};
    return pick(values, b);
  }
  if (main == "objective") {
    static const char* const values[] = {"binary", "regression", "Binary", "huber", "xentropy", "multiclass"};
    return pick(values, b);
  }
  if (main == "task") {
    static const char* const values[] = {"train", "TRAIN", "training", "predict", "refit"};
    return pick(values, b);
  }
  if (main == "metric") {
    static const char* const values[] = {"auc", "l2", "None", "binary_logloss,auc"};
    return pick(values, b);
  }
  if (main == "tree_learner") {
    static const char* const values[] = {"serial", "Serial", "feature", "data"};
    return pick(values, b);
  }
  if (main == "device_type") return b % 2 == 0 ? "cpu" : "CPU";
  if (main == "monotone_constraints_method") {
    static const char* const values[] = {"basic", "intermediate", "advanced"};
    return pick(values, b);
  }
  return pick(words, b);
}

std::string upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// The names (aliases too) of the keys that decide what a forced split's
// leaves hold: the sampling, the leaf minimum, the tree's depth and size.
const std::vector<KnownName>& sampling_names() {
  static const std::vector<KnownName> names = [] {
    static const std::string_view mains[] = {
        "bagging_fraction", "bagging_freq", "bagging_by_query", "boosting", "data_sample_strategy",
        "feature_pre_filter", "learning_rate", "max_depth", "min_data_in_leaf", "min_sum_hessian_in_leaf",
        "neg_bagging_fraction", "num_leaves", "other_rate", "path_smooth", "pos_bagging_fraction", "top_rate"};
    std::vector<KnownName> kept;
    for (const KnownName& known : arbor::parameters::known_names()) {
      for (std::string_view main : mains) {
        if (known.main == main) kept.push_back(known);
      }
    }
    return kept;
  }();
  return names;
}

// Entries drawn from LightGBM's parameter table, each spelled as the input
// says: any name, or (a first name byte of 0xC0 and above) one of the keys
// that forced splits depend on, so that their combinations come up often.
std::string generated_parameters(arbor_fuzz::Input& input) {
  const std::span<const KnownName> all = arbor::parameters::known_names();
  const int count = input.byte() % 16;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t high = input.byte();
    const unsigned choice = high * 256u + input.byte();
    const KnownName& known = high >= 0xC0 ? sampling_names()[choice % sampling_names().size()]
                                          : all[choice % all.size()];
    const std::uint8_t shape = input.byte();
    std::string key(known.name);
    if ((shape & 1) != 0) key[0] = upper(key.substr(0, 1))[0];
    if ((shape & 4) != 0) key = "'" + key + "'";
    const auto value = [&](std::uint8_t b) {
      std::string written = value_for(known, b);
      if ((shape & 2) != 0) written = upper(written);
      return (shape & 8) != 0 ? "\"" + written + "\"" : written;
    };
    text += " " + key + "=" + value(input.byte());
    if ((shape & 16) != 0) text += " " + key + "=" + value(input.byte());
  }
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  arbor_fuzz::Input input(data, size);
  const std::uint8_t flags = input.byte();
  const std::int64_t rows = 1 + input.byte() % 64;
  const std::int64_t cols = 1 + input.byte() % 8;
  static const std::int32_t iteration_counts[] = {1, 2, 3, 4, 5, 8, 0, -1};
  const std::int32_t iterations = iteration_counts[input.byte() % 8];
  const std::int32_t threads = small_signed(input.byte()) % 3;
  const std::int32_t group_count = input.byte() % 9;
  const std::uint8_t fault = (flags >> 6) != 0 ? input.byte() : 0;

  std::vector<std::int32_t> groups(static_cast<std::size_t>(group_count));
  if ((flags & 4) != 0) {
    // Sizes that sum to rows: as even as the count allows, at least 1 each.
    for (std::int32_t g = 0; g < group_count; ++g) groups[g] = static_cast<std::int32_t>(rows / group_count);
    if (group_count > 0) groups[0] += static_cast<std::int32_t>(rows % group_count);
  } else {
    for (std::int32_t& size_of_group : groups) size_of_group = small_signed(input.byte());
  }
  std::vector<double> features(static_cast<std::size_t>(rows * cols));
  for (double& value : features) value = (flags & 8) != 0 ? input.raw_double() : arbor_fuzz::value_from_byte(input.byte());
  std::vector<double> labels(static_cast<std::size_t>(rows));
  for (double& value : labels) {
    if ((flags & 16) != 0) {
      value = input.raw_double();
    } else {
      // Mostly class labels and relevance grades, 0 to 3.
      const std::uint8_t b = input.byte();
      value = (b & 0x80) != 0 ? arbor_fuzz::value_from_byte(b) : b % 4;
    }
  }

  const std::string_view fuzzed_parameters = input.text();
  const std::filesystem::path models = arbor_fuzz::scratch() / "models";
  const std::string model_path = arbor_fuzz::model_path_under(models, input.text());

  // The forced files, and the text's forced-file keys pointed at them.
  const std::uint8_t forced = input.byte();
  arbor_fuzz::ForcedFilePaths forced_paths;
  ForcedJson json(input);
  if ((forced & 1) != 0) {
    forced_paths.splits = (arbor_fuzz::scratch() / "forced-splits.json").string();
    write_file(forced_paths.splits, (forced & 4) != 0 ? std::string(input.text()) : json.splits());
  }
  if ((forced & 2) != 0) {
    forced_paths.bins = (arbor_fuzz::scratch() / "forced-bins.json").string();
    write_file(forced_paths.bins, (forced & 8) != 0 ? std::string(input.text()) : json.bins());
  }
  // The drawn entries go first: LightGBM keeps the first value of a key, so
  // that they win over the seeds' own settings.
  const std::string drawn = generated_parameters(input);
  std::string parameters = arbor_fuzz::constrain_parameters(drawn + " " + std::string(fuzzed_parameters), forced_paths);
  if ((forced & 16) != 0) {
    static const char* const split_keys[] = {"forcedsplits_filename", "fs", "forced_splits", "forced_splits_file",
                                             "forced_splits_filename", "\"fs\"", "forcedsplits_filename", "fs"};
    if (!forced_paths.splits.empty()) parameters += std::string(" ") + split_keys[forced >> 5] + "=" + forced_paths.splits;
    if (!forced_paths.bins.empty()) parameters += " forcedbins_filename=" + forced_paths.bins;
  }

  lgbm_train_config config{};
  config.features = features.data();
  config.row_count = rows;
  config.column_count = cols;
  config.labels = labels.data();
  config.group_sizes = (flags & 2) != 0 ? groups.data() : nullptr;
  config.group_count = group_count;
  config.num_iterations = iterations;
  config.parameters = parameters.c_str();
  config.model_path = (flags & 32) != 0 ? model_path.c_str() : nullptr;
  config.num_threads = threads;
  config.row_major = flags & 1;
  if ((flags >> 6) != 0) break_record(config, fault);

  lgbm_train_result result{};
  char* message = nullptr;
  const std::int32_t status = lgbm_train(&config, &result, &message);
  if (status == 0) {
    if (message != nullptr || result.predictions == nullptr || result.num_classes < 1 ||
        result.prediction_length != rows * result.num_classes || result.iterations_completed < 1) {
      std::abort();
    }
    volatile double sum = 0;
    for (std::int64_t i = 0; i < result.prediction_length; ++i) sum = sum + result.predictions[i];
  } else if (status != -1 || message == nullptr) {
    std::abort();
  }
  lgbm_free(result.predictions);
  lgbm_free(message);
  std::error_code ignored;
  std::filesystem::remove_all(models, ignored);
  if (!forced_paths.splits.empty()) std::filesystem::remove(forced_paths.splits, ignored);
  if (!forced_paths.bins.empty()) std::filesystem::remove(forced_paths.bins, ignored);
  return 0;
}
