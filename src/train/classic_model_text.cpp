// Writes the locale-written parts of a model text in the classic form; see
// classic_model_text.h.
#include "train/classic_model_text.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "parameters/parameter_table.h"
#include "parameters/parameter_text.h"

namespace arbor::train {
namespace {

using parameters::ValueType;

// Copies the numbers that start right after any of the marks (or at the
// value's start, when that is one) in the classic form, the rest as it is.
std::string with_classic_numbers(std::string_view value, std::string_view marks, const StreamNumbers& numbers) {
  std::string out;
  out.reserve(value.size());
  bool number_may_start = true;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t length = number_may_start ? numbers.number_length(value, at) : 0;
    if (length > 0) {
      out += numbers.classic_form(value.substr(at, length));
      at += length;
      number_may_start = false;
      continue;
    }
    number_may_start = marks.find(value[at]) != std::string_view::npos;
    out += value[at++];
  }
  return out;
}

// LightGBM's Common::Split: pieces between the delimiters, empty ones left out.
std::vector<std::string_view> pieces_of(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != delimiter) continue;
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One element as LightGBM's Join writes it in the classic locale: a double
// at 17 significant digits (std::stod's reading of the piece), an integer in
// decimal (Common::Atoi's, in an int8_t for small integer lists).
std::optional<std::string> classic_element(std::string_view piece, ValueType type) {
  if (type == ValueType::number_list) {
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    double value = 0;
    const auto read = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (read.ec != std::errc() || read.ptr == piece.data()) return std::nullopt;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, written.ptr);
  }
  const parameters::IntegerReading reading = parameters::read_integer(piece);
  if (!reading.has_digits) return std::nullopt;
  if (type == ValueType::small_integer_list) {
    return std::to_string(static_cast<std::int8_t>(static_cast<std::uint8_t>(reading.value & 0xFF)));
  }
  return std::to_string(reading.wrapped);
}

// A list's text without its punctuation (commas, decimal points, digit
// separators): what its classic form and the streams' text have in common
// whichever of them the locale uses as its decimal point or separator.
std::string list_shape(std::string_view text) {
  std::string shape;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+') {
      shape += c;
    }
  }
  return shape;
}

// A list key's value written again from the value LightGBM read.
std::optional<std::string> classic_list(std::string_view written, std::string_view key, ValueType type,
                                        const parameters::ParameterText& given) {
  if (written.empty()) return std::string();
  const std::optional<std::string> value = given.value(key);
  if (!value) return std::nullopt;
  std::string classic;
  for (std::string_view piece : pieces_of(*value, ',')) {
    const std::optional<std::string> element = classic_element(piece, type);
    if (!element) return std::nullopt;
    if (!classic.empty()) classic += ',';
    classic += *element;
  }
  if (list_shape(written) != list_shape(classic)) return std::nullopt;
  return classic;
}

// One line of the parameters section, "[key: value]".
std::string classic_parameter_line(std::string_view line, const parameters::ParameterText& given,
                                   const StreamNumbers& numbers) {
  const std::size_t colon = line.find(": ");
  if (line.size() < 4 || line.front() != '[' || line.back() != ']' || colon == std::string_view::npos) {
    return std::string(line);
  }
  const std::string_view key = line.substr(1, colon - 1);
  const std::string_view value = line.substr(colon + 2, line.size() - colon - 3);
  const parameters::KnownName* known = parameters::known_name(key);
  if (known == nullptr) return std::string(line);
  std::optional<std::string> classic;
  switch (known->type) {
    case ValueType::integer:
    case ValueType::number:
    case ValueType::boolean:
      if (numbers.number_length(value, 0) == value.size() && !value.empty()) classic = numbers.classic_form(value);
      break;
    case ValueType::integer_list:
    case ValueType::small_integer_list:
    case ValueType::number_list:
      // LightGBM keeps ignore_column and categorical_feature as the text given.
      if (key != "ignore_column" && key != "categorical_feature") {
        classic = classic_list(value, key, known->type, given);
      }
      break;
    default:
      break;
  }
  if (!classic) return std::string(line);
  return "[" + std::string(key) + ": " + *classic + "]";
}

// Calls rewrite(line) for each line of text and joins what it returns.
template <class Rewrite>
std::string by_lines(std::string_view text, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out += rewrite(text.substr(at, end - at));
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

std::string classic_header_line(std::string_view line, const StreamNumbers& numbers) {
  constexpr std::string_view infos = "feature_infos=";
  constexpr std::string_view objective = "objective=";
  if (line.starts_with(infos)) {
    return std::string(infos) + with_classic_numbers(line.substr(infos.size()), "[: ", numbers);
  }
  if (line.starts_with(objective)) {
    return std::string(objective) + with_classic_numbers(line.substr(objective.size()), ":", numbers);
  }
  return std::string(line);
}

}  // namespace

std::string classic_model_text(std::string_view text, const StreamNumbers& numbers,
                               std::string_view lightgbm_parameters) {
  if (numbers.classic()) return std::string(text);
  // The header runs up to the first tree; the trees themselves are written
  // in the classic locale, and so is everything up to the parameters.
  std::size_t header_end = text.find("\nTree=");
  if (header_end == std::string_view::npos) header_end = text.find("\nend of trees");
  if (header_end == std::string_view::npos) return std::string(text);
  constexpr std::string_view opening = "\nparameters:\n";
  constexpr std::string_view closing = "\nend of parameters";
  // The section comes after the trees, near the end of the text.
  std::size_t section = text.rfind(opening);
  if (section != std::string_view::npos && section < header_end) section = std::string_view::npos;
  std::size_t section_end = section == std::string_view::npos ? section : text.find(closing, section);
  if (section_end == std::string_view::npos) section = section_end = text.size();
  else section += opening.size();

  const parameters::ParameterText given = parameters::ParameterText::parse(lightgbm_parameters);
  std::string out;
  out.reserve(text.size() + 256);  // the classic form is about as long
  out += by_lines(text.substr(0, header_end), [&](std::string_view line) { return classic_header_line(line, numbers); });
  out.append(text.substr(header_end, section - header_end));
  out += by_lines(text.substr(section, section_end - section), [&](std::string_view line) {
    return classic_parameter_line(line, given, numbers);
  });
  out.append(text.substr(section_end));
  return out;
}

}  // namespace arbor::train
