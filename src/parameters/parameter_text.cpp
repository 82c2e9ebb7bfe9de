// LightGBM's reading of a parameter text, from Config::Str2Map, KV2Map,
// KeepFirstValues and ParameterAlias::KeyAliasTransform (src/io/config.cpp,
// include/LightGBM/config.h) and the value readers of Config::Set.
#include "parameters/parameter_text.h"

namespace arbor::parameters {
namespace {

constexpr std::string_view entry_separators = " \t\n\r";
constexpr std::string_view trimmed_characters = " \f\n\r\t\v";
constexpr std::string_view quotes = "'\"";

std::string_view strip(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Common::Trim, then Common::RemoveQuotationSymbol.
std::string_view clean(std::string_view text) { return strip(strip(text, trimmed_characters), quotes); }

// The non-empty pieces of text between separators, as LightGBM's Split keeps them.
template <class Visit>
void for_each_piece(std::string_view text, std::string_view separators, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// Config::SortAlias: the shorter alias, then the smaller in byte order.
bool preferred(std::string_view candidate, std::string_view current) {
  return candidate.size() < current.size() || (candidate.size() == current.size() && candidate < current);
}

}  // namespace

std::string_view main_key_of(std::string_view key) noexcept {
  const KnownName* known = known_name(key);
  return known != nullptr ? known->main : key;
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

ParameterText ParameterText::parse(std::string_view text) {
  ParameterText parsed;
  for_each_piece(text, entry_separators, [&](std::string_view argument) {
    std::vector<std::string_view> parts;
    for_each_piece(strip(argument, trimmed_characters), "=", [&](std::string_view part) { parts.push_back(part); });
    // LightGBM ignores, with a warning, an entry of more than one '='.
    if (parts.empty() || parts.size() > 2) return;
    const std::string_view key = clean(parts[0]);
    if (key.empty()) return;
    const std::string_view value = parts.size() == 2 ? clean(parts[1]) : std::string_view();
    const auto offset = static_cast<std::size_t>(argument.data() - text.data());
    const KnownName* known = known_name(key);
    parsed.entries_.push_back({std::string(key), std::string(known != nullptr ? known->main : key),
                               std::string(value), offset, argument.size(), known});
  });
  return parsed;
}

const ParameterEntry* ParameterText::find(std::string_view main_key) const noexcept {
  const ParameterEntry* chosen = nullptr;
  for (const ParameterEntry& entry : entries_) {
    if (entry.main_key != main_key) continue;
    if (entry.key == main_key) return &entry;  // first entry of the main name: nothing overrides it
    if (chosen == nullptr || preferred(entry.key, chosen->key)) chosen = &entry;
  }
  return chosen;
}

std::optional<std::string> ParameterText::value(std::string_view main_key) const {
  const ParameterEntry* entry = find(main_key);
  if (entry == nullptr || entry->value.empty()) return std::nullopt;
  return is_lowercased(main_key) ? lowercased(entry->value) : entry->value;
}

std::optional<IntegerReading> ParameterText::integer(std::string_view main_key) const {
  const ParameterEntry* entry = find(main_key);
  if (entry == nullptr || entry->value.empty()) return std::nullopt;
  return read_integer(entry->value);
}

std::optional<NumberReading> ParameterText::number(std::string_view main_key) const {
  const ParameterEntry* entry = find(main_key);
  if (entry == nullptr || entry->value.empty()) return std::nullopt;
  return read_number(entry->value);
}

std::optional<bool> ParameterText::boolean(std::string_view main_key) const {
  const std::optional<std::string> text = value(main_key);
  if (!text) return std::nullopt;
  if (*text == "true" || *text == "+") return true;
  if (*text == "false" || *text == "-") return false;
  return std::nullopt;
}

bool ParameterText::samples_with_goss() const {
  return value("data_sample_strategy") == "goss" || value("boosting") == "goss";
}

}  // namespace arbor::parameters
