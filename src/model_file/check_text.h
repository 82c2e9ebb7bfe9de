// How the model check reads the words and numbers of a model text as
// LightGBM's readers do (its whole numbers, its three number readers, its
// Split(' ')), and how it quotes a piece of text in a message. Inline: the
// rules of the header and of the trees call them for every value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace arbor::model_file::check {

using std::string_view;

inline constexpr std::int64_t int32_max = 2147483647;
inline constexpr std::int64_t uint32_max = 4294967295;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At most 40 bytes of text in quotes, bytes other than printable ASCII as \xNN.
inline std::string quoted(string_view text) {
  std::string out = "\"";
  const std::size_t shown = text.size() < 40 ? text.size() : 40;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (text.size() > shown) out += "...";
  return out + '"';
}

inline string_view trim_spaces(string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A whole number as LightGBM writes one: an optional sign and at most 18
// decimal digits, nothing else.
inline bool parse_integer(string_view token, std::int64_t& out) {
  std::size_t i = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) ++i;
  if (i == token.size() || token.size() - i > 18) return false;
  std::int64_t value = 0;
  for (; i < token.size(); ++i) {
    if (!is_digit(token[i])) return false;
    value = value * 10 + (token[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

inline bool equals_ignoring_case(string_view text, string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A number that each of LightGBM's three number readers (its own Atof, the
// precise reader, std::stod) takes whole: an optional sign, then decimal
// digits with an optional fraction and exponent, or inf, infinity or nan.
inline bool is_number(string_view token) {
  const char* p = token.data();
  const char* const end = p + token.size();
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end) return false;
  if (!is_digit(*p) && *p != '.') {
    const string_view word(p, static_cast<std::size_t>(end - p));
    return equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity") ||
           equals_ignoring_case(word, "nan");
  }
  const char* const digits = p;
  while (p < end && is_digit(*p)) ++p;
  bool mantissa = p > digits;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    while (p < end && is_digit(*p)) ++p;
    mantissa = mantissa || p > fraction;
  }
  if (!mantissa) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const exponent = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == exponent) return false;
  }
  return p == end;
}

// Whether std::stod reads the number without an out-of-range exception: its
// decimal exponent lies within -307..307 (zero, inf and nan always do).
inline bool fits_stod(string_view token) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
  if (i < token.size() && !is_digit(token[i]) && token[i] != '.') return true;  // inf, nan
  std::int64_t position = 0;  // of the first non-zero digit, as a power of ten
  bool found = false;
  std::int64_t integer_digits = 0;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (!found && token[i] != '0') found = true;
    if (found) ++integer_digits;
  }
  if (found) position = integer_digits - 1;
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (!found) {
        --position;
        if (token[i] != '0') found = true;
      }
    }
  }
  if (!found) return true;
  std::int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::int64_t magnitude = position + exponent;
  return magnitude >= -307 && magnitude <= 307;
}

// The values of an array line: runs of bytes other than ' ', as LightGBM's
// Split(' ') and its number readers, which skip spaces, see them.
class Values {
 public:
  explicit Values(string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  bool next(string_view& value) {
    while (p_ < end_ && *p_ == ' ') ++p_;
    if (p_ == end_) return false;
    const char* const start = p_;
    while (p_ < end_ && *p_ != ' ') ++p_;
    value = string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

inline std::int64_t count_values(string_view text) {
  Values values(text);
  string_view value;
  std::int64_t count = 0;
  while (values.next(value)) ++count;
  return count;
}

}  // namespace arbor::model_file::check
