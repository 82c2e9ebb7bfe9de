// Ports of LightGBM's Common::Atoi and Common::Atof
// (include/LightGBM/utils/common.h), step for step, so that the values the
// checks see are the values LightGBM trains with.
#include "parameters/lightgbm_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace arbor::parameters {
namespace {

// Ceiling for the written value: far outside 32 bits, so fits() still refuses a held value, yet
// small enough that negating it cannot overflow.
constexpr std::int64_t held_at = std::int64_t{1} << 62;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Common::Pow, whose order of multiplications Atof's result depends on.
double lightgbm_pow(double base, int power) {
  // The rounding follows the path taken: 10^5 is 10 * pow(10, 4), then pow(100, 2), then
  // pow(10000, 1). A plain loop or std::pow could differ in the last bit.
  if (power < 0) return 1.0 / lightgbm_pow(base, -power);
  if (power == 0) return 1;
  if (power % 2 == 0) return lightgbm_pow(base * base, power / 2);
  if (power % 3 == 0) return lightgbm_pow(base * base * base, power / 3);
  return base * lightgbm_pow(base, power - 1);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IntegerReading::fits(int bits) const noexcept {
  // For 8 bits most is 127, so -128 to 127 fit.
  const std::int64_t most = (std::int64_t{1} << (bits - 1)) - 1;
  return value >= -most - 1 && value <= most;
}

// Keeps two totals in one pass: 4294967297 leaves wrapped at 1 and value at 4294967297, and that
// difference is what fits() detects.
IntegerReading read_integer(std::string_view text) noexcept {
  IntegerReading read;
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // Unsigned, because overflow of a signed int would be undefined.
  std::uint32_t modular = 0;  // LightGBM's int, wrapping as two's complement does
  std::int64_t magnitude = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    const int digit = text[at] - '0';
    read.has_digits = true;
    modular = modular * 10u + static_cast<std::uint32_t>(digit);
    // The bound is tested before multiplying, so the product cannot overflow; once held, the total
    // stays held whatever digits follow.
    magnitude = magnitude > (held_at - digit) / 10 ? held_at : magnitude * 10 + digit;
  }
  if (negative) modular = 0u - modular;
  read.wrapped = static_cast<std::int32_t>(modular);
  read.value = negative ? -magnitude : magnitude;
  while (at < text.size() && text[at] == ' ') ++at;
  // Empty text is complete too, with has_digits false and value 0.
  read.complete = at == text.size();
  return read;
}

NumberReading read_number(std::string_view text) {
  // Atof stops at the terminating NUL; the copy gives it one.
  const std::string copy(text);
  const char* p = copy.c_str();
  NumberReading read;
  read.value = std::numeric_limits<double>::quiet_NaN();
  while (*p == ' ') ++p;
  double sign = 1.0;
  if (*p == '-') {
    sign = -1.0;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // A lone "." or "e5" also counts as a number and reads as 0.
  if (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E') {
    double value = 0.0;
    for (; is_digit(*p); ++p) value = value * 10.0 + (*p - '0');
    if (*p == '.') {
      double right = 0.0;
      int digits = 0;
      // The fraction is gathered as a whole number and divided once: "1.25" gives 25 / 100, added
      // to 1.
      for (++p; is_digit(*p); ++p, ++digits) right = (*p - '0') + right * 10.0;
      value += right / lightgbm_pow(10.0, digits);
    }
    bool fraction = false;
    double scale = 1.0;
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '-') {
        fraction = true;
        ++p;
      } else if (*p == '+') {
        ++p;
      }
      std::uint32_t exponent = 0;
      for (; is_digit(*p); ++p) exponent = exponent * 10 + static_cast<std::uint32_t>(*p - '0');
      // The cap keeps scale finite: 308 takes six steps of 1E50 and one of 1E8, so "1e400" reads
      // as 1e308.
      exponent = std::min<std::uint32_t>(exponent, 308);
      for (; exponent >= 50; exponent -= 50) scale *= 1E50;
      for (; exponent >= 8; exponent -= 8) scale *= 1E8;
      for (; exponent > 0; --exponent) scale *= 10.0;
    }
    // Dividing by scale rounds differently from multiplying by a negative power of ten, which a
    // double cannot hold exactly.
    read.value = sign * (fraction ? (value / scale) : (value * scale));
  } else {
    std::size_t count = 0;
    constexpr std::string_view word_ends = " \t,\n\r:";
    while (p[count] != '\0' && word_ends.find(p[count]) == std::string_view::npos) ++count;
    if (count > 0) {
      std::string word(p, count);
      std::transform(word.begin(), word.end(), word.begin(), lower);
      if (word == "inf" || word == "infinity") {
        // Infinity becomes a finite value, so "-inf" reads as -1e308.
        read.value = sign * 1e308;
      } else if (word != "na" && word != "nan" && word != "null") {
        read.unknown_word = true;
      }
      p += count;
    }
  }
  while (*p == ' ') ++p;
  // "1.5x" keeps the value 1.5 but is not complete, so callers must look at both.
  read.complete = !read.unknown_word && *p == '\0';
  return read;
}

}  // namespace arbor::parameters
