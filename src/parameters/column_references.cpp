// Column indices and per-column lists in a training parameter text. LightGBM
// indexes its per-column arrays with interaction_constraints' indices and
// reads monotone_constraints and feature_contri at every column's index,
// checking neither against the number of columns.
#include <array>
#include <cstdint>
#include <vector>

#include "parameters/parameter_checks.h"

namespace arbor::parameters {
namespace {

template <class Visit>
void for_each_piece(std::string_view text, char separator, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// An index as LightGBM's Common::Atoi reads it (the digits up to the first
// other character); digits receives the value as LightGBM reads it.
std::int64_t read_index(std::string_view piece, std::string& digits) {
  const IntegerReading read = read_integer(piece);
  digits = std::to_string(read.value);
  return read.value;
}

// The bracketed groups of a list of lists, as LightGBM's SplitBrackets finds them.
template <class Visit>
void for_each_bracketed(std::string_view text, Visit visit) {
  bool open = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '[') {
      open = true;
      start = at + 1;
    } else if (text[at] == ']' && open) {
      if (at > start) visit(text.substr(start, at - start));
      open = false;
    }
  }
}

std::string columns_text(std::int32_t column_count) {
  return std::to_string(column_count) + (column_count == 1 ? " column" : " columns");
}

std::optional<std::string> check_interaction_constraints(const ParameterEntry& entry, std::int32_t column_count) {
  std::optional<std::string> message;
  for_each_bracketed(entry.value, [&](std::string_view group) {
    for_each_piece(group, ',', [&](std::string_view piece) {
      if (message) return;
      std::string digits;
      const std::int64_t index = read_index(piece, digits);
      if (index >= 0 && index < column_count) return;
      message = "Parameter " + entry.key + " names column " + digits + ", but the data has " +
                columns_text(column_count) + " (indices 0 to " + std::to_string(column_count - 1) + ").";
    });
  });
  return message;
}

// A list with one value per column: an empty list means none, a longer one
// is read no further than the columns, a shorter one is read past its end.
std::optional<std::string> check_per_column_list(const ParameterEntry& entry, std::int32_t column_count) {
  std::int64_t values = 0;
  for_each_piece(entry.value, ',', [&](std::string_view) { ++values; });
  if (values == 0 || values >= column_count) return std::nullopt;
  return "Parameter " + entry.key + " has " + std::to_string(values) + (values == 1 ? " value" : " values") +
         " for " + columns_text(column_count) + ": column " + std::to_string(values) + " has none.";
}

// A monotone constraint on a column that categorical_feature lists:
// LightGBM refuses it with Log::Fatal inside the OpenMP loop that bins the
// columns (DatasetLoader::ConstructFromSampleData), where its exception
// helper rethrows during the unwinding and std::terminate ends the process.
std::optional<std::string> check_monotone_categorical(const ParameterText& text, std::int32_t column_count) {
  const ParameterEntry* constraints = text.find("monotone_constraints");
  const ParameterEntry* categorical = text.find("categorical_feature");
  if (constraints == nullptr || categorical == nullptr) return std::nullopt;
  std::vector<std::int8_t> directions;
  for_each_piece(constraints->value, ',', [&](std::string_view piece) {
    // LightGBM keeps each constraint as an int8_t.
    directions.push_back(static_cast<std::int8_t>(static_cast<std::uint32_t>(read_integer(piece).wrapped) & 0xffu));
  });
  std::optional<std::string> message;
  for_each_piece(categorical->value, ',', [&](std::string_view piece) {
    const IntegerReading column = read_integer(piece);
    if (message || !column.complete || column.value < 0 || column.value >= column_count) return;
    const auto index = static_cast<std::size_t>(column.value);
    if (index >= directions.size() || directions[index] == 0) return;
    message = "Parameter " + constraints->key + "=" + constraints->value + " constrains column " +
              std::to_string(column.value) + ", which " + categorical->key + "=" + categorical->value +
              " makes categorical: LightGBM refuses a monotone categorical column inside a parallel loop, which ends "
              "the process.";
  });
  return message;
}

}  // namespace

std::optional<std::string> check_column_references(const ParameterText& text, std::int32_t column_count) {
  if (const ParameterEntry* entry = text.find("interaction_constraints")) {
    if (auto message = check_interaction_constraints(*entry, column_count)) return message;
  }
  for (const char* key : {"monotone_constraints", "feature_contri"}) {
    if (const ParameterEntry* entry = text.find(key)) {
      if (auto message = check_per_column_list(*entry, column_count)) return message;
    }
  }
  return check_monotone_categorical(text, column_count);
}

}  // namespace arbor::parameters
