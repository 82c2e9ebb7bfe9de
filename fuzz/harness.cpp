// Pieces shared by the fuzz targets; see harness.h.
#include "harness.h"

#include <LightGBM/c_api.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace arbor_fuzz {
namespace {

std::filesystem::path* scratch_path = nullptr;

void remove_scratch() {
  std::error_code ignored;
  if (scratch_path != nullptr) std::filesystem::remove_all(*scratch_path, ignored);
}

// Canonical names of the entries that never reach LightGBM, with the reason.
const std::set<std::string, std::less<>> removed_keys = {
    // Name files that the command-line program reads or writes; not acted on
    // through the C interface today, removed so that a later release cannot
    // make them reach outside the scratch folder.
    "config",
    "task",
    "data",
    "valid",
    "input_model",
    "output_model",
    "output_result",
    "convert_model",
    "convert_model_language",
    "parser_config_file",
    "save_binary",
    "snapshot_freq",
    // Distributed training: machine lists, ports and time-outs. The library
    // never calls LGBM_NetworkInit, so these only switch the learner back to
    // serial; removed all the same, so that no fuzzed text can open a socket.
    "num_machines",
    "machines",
    "machine_list_filename",
    "local_listen_port",
    "time_out",
    "pre_partition",
};

// Canonical names of numeric entries kept only up to a bound: above it, time
// or memory grow without limit (threads started, per-leaf and per-class
// arrays allocated up front) and a run ends as a time-out or an out-of-memory
// report that says nothing about the library.
const std::map<std::string, double, std::less<>> bounded_keys = {
    {"num_threads", 2},
    {"num_leaves", 1024},
    {"num_class", 16},
    {"max_bin", 1024},
    {"max_bin_by_feature", 1024},
    {"num_grad_quant_bins", 64},
};

// alias -> canonical name, from LightGBM's own table (a JSON object whose
// keys are the canonical names and whose values are arrays of aliases).
std::unordered_map<std::string, std::string> load_alias_table() {
  std::int64_t length = 0;
  LGBM_DumpParamAliases(0, &length, nullptr);
  std::vector<char> json(static_cast<std::size_t>(length) + 1, '\0');
  if (LGBM_DumpParamAliases(length, &length, json.data()) != 0) throw std::runtime_error(LGBM_GetLastError());
  std::unordered_map<std::string, std::string> table;
  std::string canonical;
  bool in_array = false;
  for (const char* p = json.data(); *p != '\0'; ++p) {
    if (*p == '[') in_array = true;
    if (*p == ']') in_array = false;
    if (*p != '"') continue;
    const char* end = std::strchr(p + 1, '"');
    if (end == nullptr) break;
    std::string name(p + 1, end);
    if (in_array) {
      table.emplace(std::move(name), canonical);
    } else {
      canonical = std::move(name);
    }
    p = end;
  }
  if (table.find("num_thread") == table.end()) throw std::runtime_error("LightGBM's alias table was not understood");
  return table;
}

const std::unordered_map<std::string, std::string>& alias_table() {
  static const std::unordered_map<std::string, std::string> table = load_alias_table();
  return table;
}

// LightGBM's Common::Split: the non-empty runs between delimiters.
std::vector<std::string_view> split(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || delimiters.find(text[i]) != std::string_view::npos) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// LightGBM's Common::Trim and Common::RemoveQuotationSymbol.
std::string_view strip(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}
std::string_view trim(std::string_view text) { return strip(text, " \f\n\r\t\v"); }
std::string_view unquote(std::string_view text) { return strip(text, "'\""); }

bool within_bound(std::string_view value, double bound) {
  const std::string text(value);
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return true;  // not a number: LightGBM rejects it itself
  return number <= bound;                // false for NaN too
}

// What becomes of one entry, cut as Config::Str2Map and Config::KV2Map cut
// it: dropped, kept as it is, or (a forced-file key) given the harness's file.
struct Verdict {
  bool kept = true;
  const std::string* file = nullptr;  // the value to give the key instead
  std::string key;                    // as written, trimmed and unquoted
};

Verdict verdict_on(std::string_view entry, const ForcedFilePaths& forced) {
  const std::vector<std::string_view> sides = split(trim(entry), "=");
  if (sides.size() != 1 && sides.size() != 2) return {};  // LightGBM ignores it with a warning
  Verdict verdict;
  verdict.key = std::string(unquote(trim(sides[0])));
  const auto alias = alias_table().find(verdict.key);
  const std::string& canonical = alias != alias_table().end() ? alias->second : verdict.key;
  // Read a file named by the value while the dataset or booster is built:
  // only ever the target's own.
  if (canonical == "forcedsplits_filename" || canonical == "forcedbins_filename") {
    verdict.file = canonical == "forcedsplits_filename" ? &forced.splits : &forced.bins;
    verdict.kept = !verdict.file->empty();
    return verdict;
  }
  if (removed_keys.count(canonical) != 0) {
    verdict.kept = false;
    return verdict;
  }
  const auto bounded = bounded_keys.find(canonical);
  if (bounded != bounded_keys.end()) {
    verdict.kept = within_bound(sides.size() == 2 ? unquote(trim(sides[1])) : std::string_view(), bounded->second);
  }
  return verdict;
}

}  // namespace

const std::filesystem::path& scratch() {
  if (scratch_path == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/arbor-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    scratch_path = new std::filesystem::path(pattern);
    setenv("TMPDIR", pattern.c_str(), 1);
    std::atexit(remove_scratch);
  }
  return *scratch_path;
}

std::uint8_t Input::byte() { return offset_ < size_ ? data_[offset_++] : 0; }

double Input::raw_double() {
  std::uint8_t bytes[sizeof(double)] = {};
  for (std::uint8_t& b : bytes) b = byte();
  double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string_view Input::text() {
  const char* start = reinterpret_cast<const char*>(data_) + offset_;
  const void* nul = std::memchr(start, '\0', size_ - offset_);
  const std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - start : size_ - offset_;
  offset_ += length + (nul != nullptr ? 1 : 0);
  return {start, length};
}

double value_from_byte(std::uint8_t b) {
  switch (b) {
    case 0xF8: return std::numeric_limits<double>::quiet_NaN();
    case 0xF9: return std::numeric_limits<double>::infinity();
    case 0xFA: return -std::numeric_limits<double>::infinity();
    case 0xFB: return std::numeric_limits<double>::max();
    case 0xFC: return std::numeric_limits<double>::lowest();
    case 0xFD: return std::numeric_limits<double>::denorm_min();
    case 0xFE: return -0.0;
    case 0xFF: return 1e300;
    default: return (b & 0x1F) - 8 + (b >> 5) * 0.125;
  }
}

std::string constrain_parameters(std::string_view text, const ForcedFilePaths& forced) {
  std::string kept;
  for (std::string_view entry : split(text, " \t\n\r")) {
    const Verdict verdict = verdict_on(entry, forced);
    if (!verdict.kept) continue;
    if (!kept.empty()) kept.push_back(' ');
    if (verdict.file != nullptr) {
      kept.append(verdict.key).append("=").append(*verdict.file);
    } else {
      kept.append(entry);
    }
  }
  return kept;
}

std::string model_path_under(const std::filesystem::path& root, std::string_view text) {
  std::filesystem::path path = root;
  int elements = 0;
  for (std::string_view element : split(text, "/")) {
    if (element == "." || element == "..") continue;
    if (++elements > 4) break;
    path /= std::string(element.substr(0, 40));
  }
  return elements == 0 ? std::string() : path.string();
}

}  // namespace arbor_fuzz
