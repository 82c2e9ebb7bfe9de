// How LightGBM's C++ streams write numbers. Parts of its model text (the
// feature bounds of feature_infos, the objective's values, the parameters
// section, default feature names) go through std::stringstream in the C++
// global locale of LightGBM's own C++ runtime, which the host may have set
// (std::locale::global): 0.1 becomes "0,1" and 200000 "200.000".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arbor {

class StreamNumbers {
 public:
  // The classic locale's way: a decimal point '.', no digit groups.
  StreamNumbers() = default;
  StreamNumbers(char decimal_point, char separator, std::vector<std::size_t> groups)
      : decimal_point_(decimal_point), separator_(separator), groups_(std::move(groups)) {}

  // The numbers of the C++ global locale at this moment (its numpunct facet:
  // decimal point, thousands separator, grouping), which LightGBM's streams
  // use where LightGBM shares the library's C++ runtime, as the official
  // Linux build does. A library built with a C++ runtime of its own (the
  // Windows DLL, the glibc 2.28 archive) sees its own global locale here,
  // which a host does not set.
  static StreamNumbers of_global_locale();

  bool classic() const noexcept { return decimal_point_ == '.' && groups_.empty(); }
  bool groups_digits() const noexcept { return !groups_.empty(); }

  // The length of the number that starts at text[at] as these streams write
  // it (a sign, digits in groups, a decimal point and digits, an exponent),
  // 0 when none starts there. "inf" and "nan" are numbers too.
  std::size_t number_length(std::string_view text, std::size_t at) const noexcept;
  // The same number as the classic locale writes it.
  std::string classic_form(std::string_view number) const;

 private:
  std::size_t digits_in_groups(std::string_view text, std::size_t at) const noexcept;

  char decimal_point_ = '.';
  char separator_ = '\0';
  std::vector<std::size_t> groups_;  // digits a group, from the decimal point leftwards; the last repeats
};

}  // namespace arbor
