// Files that LightGBM opens during training because the parameter text names
// them: the forced splits and the forced bins, both JSON. LightGBM reads each
// with a plain stream, so a FIFO would block the call for ever and a device
// would be read without end; and it indexes its per-column arrays with their
// "feature" numbers, checking them only against the largest column index.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "parameters/parameter_checks.h"
#include "platform/platform.h"

namespace arbor::parameters {
namespace {

// LightGBM's training reads only these two; its other file keys (machine
// lists, input models, data files) belong to its command-line program or to
// network set-up, which the library never runs.
constexpr const char* file_keys[] = {"forcedsplits_filename", "forcedbins_filename"};

constexpr std::string_view feature_key = "\"feature\"";

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The first "feature" member whose number, as LightGBM's JSON reader turns it
// into an int, is no column index; the number as written.
std::optional<std::string> first_bad_feature(const std::string& json, std::int32_t column_count) {
  const std::string_view text(json);
  for (std::size_t found = text.find(feature_key); found != std::string_view::npos;
       found = text.find(feature_key, found + feature_key.size())) {
    std::size_t at = skip_space(text, found + feature_key.size());
    if (at >= text.size() || text[at] != ':') continue;
    at = skip_space(text, at + 1);
    const char* start = json.c_str() + at;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) continue;  // not a number: LightGBM reads 0
    const double index = std::trunc(value);
    if (!(index >= 0 && index < column_count)) return std::string(start, static_cast<std::size_t>(end - start));
  }
  return std::nullopt;
}

bool read_whole(const std::filesystem::path& path, std::string& out) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  out = std::move(buffer).str();
  return true;
}

}  // namespace

std::optional<std::string> check_parameter_files(const ParameterText& text, std::int32_t column_count) {
  for (const char* key : file_keys) {
    const ParameterEntry* entry = text.find(key);
    if (entry == nullptr || entry->value.empty()) continue;
    std::filesystem::path path;
    if (!platform::path_from_narrow(entry->value.c_str(), path)) continue;  // LightGBM cannot open it either
    const platform::PathKind kind = platform::path_kind(path);
    if (kind == platform::PathKind::other) {
      return "Parameter " + entry->key + " names something that is not a regular file: " + entry->value + ".";
    }
    std::string json;
    // A missing or unreadable file is LightGBM's to report or ignore.
    if (kind != platform::PathKind::regular_file || !read_whole(path, json)) continue;
    if (const auto feature = first_bad_feature(json, column_count)) {
      return "Parameter " + entry->key + " names a file with feature " + *feature + ", but the data has " +
             std::to_string(column_count) + (column_count == 1 ? " column" : " columns") + " (indices 0 to " +
             std::to_string(column_count - 1) + ").";
    }
  }
  return std::nullopt;
}

}  // namespace arbor::parameters
