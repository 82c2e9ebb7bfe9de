// Numbers as LightGBM's C++ streams write them, and back to the classic form.
#include "lightgbm/stream_numbers.h"

#include <climits>
#include <locale>

namespace arbor {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::size_t digits_from(std::string_view text, std::size_t at) noexcept {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

}  // namespace

StreamNumbers StreamNumbers::of_global_locale() {
  const std::locale global;
  const auto& punctuation = std::use_facet<std::numpunct<char>>(global);
  std::vector<std::size_t> groups;
  const std::string grouping = punctuation.grouping();
  // A group size of 0 or CHAR_MAX (or below) ends the grouping.
  for (const char size : grouping) {
    if (size <= 0 || size == CHAR_MAX) break;
    groups.push_back(static_cast<std::size_t>(static_cast<unsigned char>(size)));
  }
  const char separator = punctuation.thousands_sep();
  if (separator == '\0' || is_digit(separator)) groups.clear();
  char decimal_point = punctuation.decimal_point();
  if (is_digit(decimal_point) || decimal_point == '\0' || decimal_point == separator) decimal_point = '.';
  const char kept_separator = groups.empty() ? '\0' : separator;
  return StreamNumbers(decimal_point, kept_separator, std::move(groups));
}

// The digits of an integer part from at, in this locale's groups: the first
// group, then separator and group as long as the groups from the right have
// the sizes the grouping gives; just the first group when they do not.
std::size_t StreamNumbers::digits_in_groups(std::string_view text, std::size_t at) const noexcept {
  const std::size_t first = digits_from(text, at);
  if (first == 0 || groups_.empty()) return first;
  std::vector<std::size_t> sizes{first};
  std::size_t end = at + first;
  while (end + 1 < text.size() && text[end] == separator_ && is_digit(text[end + 1])) {
    const std::size_t size = digits_from(text, end + 1);
    sizes.push_back(size);
    end += 1 + size;
  }
  if (sizes.size() == 1) return first;
  // From the right: group k has groups_[k] digits (the last size repeats),
  // the leftmost group at most that many.
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::size_t wanted = groups_[k < groups_.size() ? k : groups_.size() - 1];
    const std::size_t size = sizes[sizes.size() - 1 - k];
    const bool leftmost = k + 1 == sizes.size();
    if (leftmost ? (size > wanted) : (size != wanted)) return first;
  }
  return end - at;
}

std::size_t StreamNumbers::number_length(std::string_view text, std::size_t at) const noexcept {
  std::size_t end = at;
  if (end < text.size() && text[end] == '-') ++end;
  for (std::string_view word : {std::string_view("inf"), std::string_view("nan")}) {
    if (text.substr(end, word.size()) == word) return end + word.size() - at;
  }
  const std::size_t whole = digits_in_groups(text, end);
  if (whole == 0) return 0;
  end += whole;
  if (end + 1 < text.size() && text[end] == decimal_point_ && is_digit(text[end + 1])) {
    end += 1 + digits_from(text, end + 1);
  }
  if (end + 1 < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (text[exponent] == '+' || text[exponent] == '-') ++exponent;
    const std::size_t digits = digits_from(text, exponent);
    if (digits > 0) end = exponent + digits;
  }
  return end - at;
}

std::string StreamNumbers::classic_form(std::string_view number) const {
  std::string classic;
  classic.reserve(number.size());
  for (const char c : number) {
    if (c == separator_ && separator_ != '\0') continue;
    classic += c == decimal_point_ ? '.' : c;
  }
  return classic;
}

}  // namespace arbor
