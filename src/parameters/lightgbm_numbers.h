// Numbers of a parameter text read as LightGBM reads them: integers as
// Common::Atoi does (accumulated in the target type without an overflow
// check, so a value past its range wraps), floating-point values as
// Common::Atof does (its own digit loop, locale-free, bit for bit the double
// LightGBM gets). Neither depends on the C or C++ locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace arbor::parameters {

struct IntegerReading {
  bool complete = false;    // only spaces follow the digits: AtoiAndCheck accepts the text
  bool has_digits = false;  // at least one digit; without any LightGBM reads 0
  std::int64_t value = 0;   // the value as written, held at +-2^62 beyond that
  std::int32_t wrapped = 0; // what LightGBM's 32-bit int holds

  // Whether LightGBM holds the written value in a signed integer of bits
  // bits (8 or 32) without wrapping it.
  bool fits(int bits = 32) const noexcept;
};

// Common::Atoi over text (which ends where the parameter text's value ends).
IntegerReading read_integer(std::string_view text) noexcept;

struct NumberReading {
  bool complete = false;      // only spaces follow: AtofAndCheck accepts the text
  bool unknown_word = false;  // a word other than na/nan/null/inf/infinity: LightGBM refuses it
  double value = 0;           // NaN for na, nan, null and for a text without a number
};

// Common::Atof over text, bit for bit.
NumberReading read_number(std::string_view text);

}  // namespace arbor::parameters
