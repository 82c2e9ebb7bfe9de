// LightGBM's parameter table: every name a parameter text may use (main
// names and their aliases, as LightGBM's config_auto.cpp of the pinned
// release lists them) with the main name it stands for and the type of its
// value.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace arbor::parameters {

enum class ValueType {
  text,
  integer,             // a 32-bit int (Common::Atoi into int)
  number,              // a double (Common::Atof)
  boolean,             // true/false/+/-, any case
  integer_list,        // comma-separated 32-bit ints
  small_integer_list,  // comma-separated ints that LightGBM keeps as int8_t (monotone_constraints)
  number_list,         // comma-separated doubles
  integer_lists,       // [a,b],[c] groups of 32-bit ints
  text_list,           // comma-separated texts
};

struct KnownName {
  std::string_view name;  // as a parameter text writes it
  std::string_view main;  // LightGBM's main name (name itself for a main name)
  ValueType type;
};

// Every known name, main names and aliases, sorted by name in byte order.
std::span<const KnownName> known_names() noexcept;

// The entry of name, or null when LightGBM does not know it (names are
// case-sensitive).
const KnownName* known_name(std::string_view name) noexcept;

// Whether LightGBM lowercases the value of main before it reads it: the
// booleans and the keys it reads as a choice among fixed words.
bool is_lowercased(std::string_view main) noexcept;

}  // namespace arbor::parameters
