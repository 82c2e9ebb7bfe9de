// How the tree rules read a tree's values: one whole number, or an array of
// numbers or whole numbers counted and held within bounds, first by the
// quick scans of text_scan.h and, where those do not settle an array, value
// by value, naming the first that is wrong.
#include "model_file/checker.h"

namespace arbor::model_file::check {

std::string Checker::place(std::int64_t tree, int key) const {
  return "tree " + std::to_string(tree) + ": " + std::string(tree_key_names[key]);
}

bool Checker::require(std::int64_t tree, const TreeLines& lines, int key) {
  if (lines.present[key]) return true;
  return fail("tree " + std::to_string(tree) + ": no " + std::string(tree_key_names[key]) + " line");
}

bool Checker::count_is(std::int64_t tree, int key, std::int64_t count, std::int64_t expected, const char* what) {
  if (count == expected) return true;
  return fail(place(tree, key) + " has " + std::to_string(count) + " values, not " + what + " (" +
              std::to_string(expected) + ")");
}

bool Checker::tree_integer(std::int64_t tree, const TreeLines& lines, int key, std::int64_t low, std::int64_t& out) {
  if (!require(tree, lines, key)) return false;
  if (!parse_integer(trim_spaces(lines.values[key]), out)) {
    return fail(place(tree, key) + " is " + quoted(lines.values[key]) + ", not a whole number");
  }
  if (out < low || out > int32_max) {
    return fail(place(tree, key) + " is " + std::to_string(out) + ", not within " + std::to_string(low) + ".." +
                std::to_string(int32_max));
  }
  return true;
}

// expected whole numbers within low..high into out (when given).
bool Checker::read_integers(std::int64_t tree, const TreeLines& lines, int key, std::int64_t expected, const char* what,
                            std::int64_t low, std::int64_t high, std::vector<std::int64_t>* out) {
  if (out != nullptr) out->clear();
  std::vector<std::int64_t>& values_read = out != nullptr ? *out : scratch_;
  values_read.clear();
  if (const std::int64_t count = quick_integers(lines.values[key], expected, low, high, out); count >= 0) {
    return count_is(tree, key, count, expected, what);
  }
  values_read.clear();
  if (out == nullptr) {
    const std::int64_t count = count_plain_integers(lines.values[key], low, high);
    if (count >= 0) return count_is(tree, key, count, expected, what);
  } else if (read_plain_integers(lines.values[key], expected, low, high, values_read)) {
    return count_is(tree, key, static_cast<std::int64_t>(values_read.size()), expected, what);
  }
  values_read.clear();
  Values values(lines.values[key]);
  string_view value;
  std::int64_t count = 0;
  for (; values.next(value); ++count) {
    std::int64_t number = 0;
    if (!parse_integer(value, number)) {
      return fail(place(tree, key) + "[" + std::to_string(count) + "] is " + quoted(value) + ", not a whole number");
    }
    if (number < low || number > high) {
      return fail(place(tree, key) + "[" + std::to_string(count) + "] is " + std::to_string(number) +
                  ", not within " + std::to_string(low) + ".." + std::to_string(high));
    }
    if (count < expected) values_read.push_back(number);
  }
  return count_is(tree, key, count, expected, what);
}

// The quick reading of whole numbers (see the free function), into out
// when given, else counted only where that is enough; -1 when it does not
// settle them.
std::int64_t Checker::quick_integers(string_view text, std::int64_t expected, std::int64_t low, std::int64_t high,
                                     std::vector<std::int64_t>* out) {
  const char* const readable_end = text_.data() + text_.size();
  if (out == nullptr && (low == 0 || low <= -999999999) && high >= 999999999) {
    return model_file::quick_integers(9, text, readable_end, expected, low, high, low < 0, nullptr);
  }
  if (out == nullptr && low <= -99 && high >= 99) {
    return model_file::quick_integers(2, text, readable_end, expected, low, high, true, nullptr);
  }
  std::vector<std::int64_t>& values = out != nullptr ? *out : scratch_;
  // Every value but the last takes two bytes at least, and the reading
  // stops before it holds more than expected.
  const std::size_t room = text.size() / 2 + 1;
  values.resize(expected >= 0 && static_cast<std::uint64_t>(expected) < room ? static_cast<std::size_t>(expected) + 1
                                                                            : room);
  const std::int64_t count =
      model_file::quick_integers(8, text, readable_end, expected, low, high, true, values.data());
  if (count >= 0) values.resize(static_cast<std::size_t>(count));
  return count;
}

// The number of whole numbers in text, each within low..high; -1 for
// anything else, which the strict reading then names.
std::int64_t Checker::count_plain_integers(string_view text, std::int64_t low, std::int64_t high) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::int64_t count = 0;
  for (;;) {
    while (p < end && *p == ' ') ++p;
    if (p == end) return count;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const digits = p;
    std::int64_t value = 0;
    while (p < end && is_digit(*p) && p - digits < 18) value = value * 10 + (*p++ - '0');
    if (p == digits || (p < end && *p != ' ')) return -1;
    if (negative) value = -value;
    if (value < low || value > high) return -1;
    ++count;
  }
}

// The quick reading of whole numbers within low..high into out, in one
// pass; false, with out partly filled, sends the caller to the strict
// reading, which names what is wrong.
bool Checker::read_plain_integers(string_view text, std::int64_t expected, std::int64_t low, std::int64_t high,
                                  std::vector<std::int64_t>& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (expected > 0 && static_cast<std::size_t>(expected) <= text.size())
    out.reserve(static_cast<std::size_t>(expected));
  for (;;) {
    while (p < end && *p == ' ') ++p;
    if (p == end) return true;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const digits = p;
    std::int64_t value = 0;
    while (p < end && is_digit(*p) && p - digits < 18) value = value * 10 + (*p++ - '0');
    if (p == digits || (p < end && *p != ' ')) return false;
    if (negative) value = -value;
    if (value < low || value > high || static_cast<std::int64_t>(out.size()) >= expected) return false;
    out.push_back(value);
  }
}

// expected numbers; for each one that is a plain whole number from 0 up,
// its value into categories (when given), -1 for the others.
bool Checker::read_numbers(std::int64_t tree, const TreeLines& lines, int key, std::int64_t expected, const char* what,
                           NumberReader reader, std::vector<std::int64_t>* categories) {
  if (categories != nullptr) categories->clear();
  std::int64_t quick = 0;
  if (reader == NumberReader::lightgbm && categories == nullptr &&
      quick_count(lines.values[key], text_.data() + text_.size(), quick)) {
    return count_is(tree, key, quick, expected, what);
  }
  Values values(lines.values[key]);
  string_view value;
  std::int64_t count = 0;
  for (; values.next(value); ++count) {
    if (!is_number(value)) {
      return fail(place(tree, key) + "[" + std::to_string(count) + "] is " + quoted(value) + ", not a number");
    }
    if (reader == NumberReader::stod && !fits_stod(value)) {
      return fail(place(tree, key) + "[" + std::to_string(count) + "] is " + quoted(value) +
                  ", beyond what a double holds");
    }
    if (categories != nullptr && count < expected) {
      std::int64_t index = -1;
      if (!parse_integer(value, index) || index < 0) index = -1;
      categories->push_back(index);
    }
  }
  return count_is(tree, key, count, expected, what);
}

}  // namespace arbor::model_file::check
