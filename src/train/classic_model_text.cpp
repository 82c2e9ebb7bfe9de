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

// Default feature names, Column_<i>, as LightGBM's streams wrote them.
std::string with_classic_names(std::string_view text, const StreamNumbers& numbers) {
  constexpr std::string_view prefix = "Column_";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t name = text.find(prefix, at);
    const bool starts_name = name != std::string_view::npos &&
                             (name == 0 || text[name - 1] == ' ' || text[name - 1] == '=' || text[name - 1] == '\n');
    if (!starts_name) {
      const std::size_t end = name == std::string_view::npos ? text.size() : name + prefix.size();
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    out.append(text.substr(at, name + prefix.size() - at));
    at = name + prefix.size();
    const std::size_t length = numbers.number_length(text, at);
    out += numbers.classic_form(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string classic_header_line(std::string_view line, const StreamNumbers& numbers) {
  constexpr std::string_view infos = "feature_infos=";
  constexpr std::string_view objective = "objective=";
  constexpr std::string_view names = "feature_names=";
  if (line.starts_with(names) && numbers.groups_digits()) return with_classic_names(line, numbers);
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
  // Between the trees and the parameters: the feature importances, by name.
  const std::size_t importances = text.find("\nfeature_importances:\n", header_end);
  if (numbers.groups_digits() && importances != std::string_view::npos && importances < section) {
    out.append(text.substr(header_end, importances - header_end));
    out += with_classic_names(text.substr(importances, section - importances), numbers);
  } else {
    out.append(text.substr(header_end, section - header_end));
  }
  out += by_lines(text.substr(section, section_end - section), [&](std::string_view line) {
    return classic_parameter_line(line, given, numbers);
  });
  out.append(text.substr(section_end));
  return out;
}

namespace {

// The value of "[key: value]" in the parameters section; nothing without one.
std::optional<std::string_view> section_value(std::string_view section, std::string_view key) {
  const std::string line = "\n[" + std::string(key) + ": ";
  const std::size_t at = section.find(line);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + line.size();
  const std::size_t end = section.find("]\n", start);
  if (end == std::string_view::npos) return std::nullopt;
  return section.substr(start, end - start);
}

// A double as a stream of the classic locale writes it by default (%g).
std::string classic_general(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, written.ptr);
}

struct KnownFraction {
  std::string_view key;
  double default_value;
};

// Fractions of every trained model's parameters section with their defaults.
constexpr KnownFraction known_fractions[] = {
    {"learning_rate", 0.1}, {"min_sum_hessian_in_leaf", 1e-3}, {"top_rate", 0.2},  {"other_rate", 0.1},
    {"drop_rate", 0.1},     {"skip_drop", 0.5},                {"alpha", 0.9},     {"tweedie_variance_power", 1.5},
};

}  // namespace

StreamNumbers numbers_seen_in(std::string_view text, std::string_view lightgbm_parameters) {
  const std::size_t opening = text.rfind("\nparameters:\n");
  if (opening == std::string_view::npos) return StreamNumbers();
  const std::string_view section = text.substr(opening);
  const parameters::ParameterText given = parameters::ParameterText::parse(lightgbm_parameters);

  // The decimal point: the first known fraction that has one.
  char decimal_point = '\0';
  for (const KnownFraction& fraction : known_fractions) {
    const std::optional<parameters::NumberReading> read = given.number(fraction.key);
    if (read && !read->complete) return StreamNumbers();
    const std::string classic = classic_general(read ? read->value : fraction.default_value);
    const std::size_t point = classic.find('.');
    const std::optional<std::string_view> written = section_value(section, fraction.key);
    if (point == std::string::npos || !written) continue;
    if (written->size() != classic.size() || written->substr(0, point) != std::string_view(classic).substr(0, point) ||
        written->substr(point + 1) != std::string_view(classic).substr(point + 1)) {
      return StreamNumbers();
    }
    decimal_point = (*written)[point];
    break;
  }
  if (decimal_point == '\0' || (decimal_point >= '0' && decimal_point <= '9')) return StreamNumbers();

  // The digit groups: the sample count's digits, and what stands between them.
  const std::optional<parameters::IntegerReading> count = given.integer("bin_construct_sample_cnt");
  const std::string digits = std::to_string(count && count->has_digits ? count->wrapped : 200000);
  const std::optional<std::string_view> written = section_value(section, "bin_construct_sample_cnt");
  if (!written) return StreamNumbers();
  char separator = '\0';
  std::vector<std::size_t> sizes{0};
  std::string seen;
  for (const char c : *written) {
    if (c >= '0' && c <= '9') {
      seen += c;
      ++sizes.back();
    } else if (separator == '\0' || c == separator) {
      separator = c;
      sizes.push_back(0);
    } else {
      return StreamNumbers();
    }
  }
  if (seen != digits || (separator != '\0' && separator == decimal_point)) return StreamNumbers();
  for (const std::size_t size : sizes) {
    if (size == 0) return StreamNumbers();
  }
  std::vector<std::size_t> groups;
  for (std::size_t k = sizes.size(); k-- > 1;) groups.push_back(sizes[k]);  // from the right, the leftmost left out
  return StreamNumbers(decimal_point, separator, std::move(groups));
}

}  // namespace arbor::train
