// The names of the library's temporary files (a save's file beside its
// target, a private copy in the temporary directory), shared by both
// platforms, and how a name tells which process made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arbor::platform {

inline constexpr std::size_t temporary_pid_digits = 10;
inline constexpr std::size_t temporary_counter_digits = 20;
inline constexpr std::size_t temporary_stamp_digits = 10;

// ".arbor-<target name, at most 120 characters>.<pid>.<counter>.<stamp>.tmp",
// the numbers zero-filled to fixed widths: unique within a process by the
// counter, between processes by the pid, between machines sharing a folder
// by the clock's bits (an exclusive create settles what is left). Made in one
// allocation of a size that does not depend on the numbers, so that every
// save costs the same allocations.
template <class Char>
std::basic_string<Char> temporary_name(const std::basic_string<Char>& target_name, std::uint64_t pid,
                                       std::uint64_t counter, std::uint64_t stamp) {
  constexpr std::size_t max_name_part = 120;
  auto append_digits = [](std::basic_string<Char>& text, std::uint64_t value, std::size_t width) {
    const std::size_t end = text.size() + width;
    text.resize(end, Char('0'));
    for (std::size_t at = end; value != 0 && at > end - width; value /= 10) {
      text[--at] = static_cast<Char>(Char('0') + value % 10);
    }
  };
  const std::size_t kept = target_name.size() < max_name_part ? target_name.size() : max_name_part;
  std::basic_string<Char> name;
  name.reserve(7 + kept + 3 + temporary_pid_digits + temporary_counter_digits + temporary_stamp_digits + 4);
  for (const char c : {'.', 'a', 'r', 'b', 'o', 'r', '-'}) name.push_back(Char(c));
  name.append(target_name, 0, kept);
  name.push_back(Char('.'));
  append_digits(name, pid, temporary_pid_digits);
  name.push_back(Char('.'));
  append_digits(name, counter, temporary_counter_digits);
  name.push_back(Char('.'));
  append_digits(name, stamp % 1000000007u, temporary_stamp_digits);
  for (const char c : {'.', 't', 'm', 'p'}) name.push_back(Char(c));
  return name;
}

// Whether name has the shape temporary_name gives, and then the pid of the
// process that made it.
template <class Char>
bool pid_of_temporary_name(std::basic_string_view<Char> name, std::uint64_t& pid) {
  constexpr std::size_t numbers = 1 + temporary_pid_digits + 1 + temporary_counter_digits + 1 +
                                  temporary_stamp_digits + 4;  // ".<pid>.<counter>.<stamp>.tmp"
  auto is = [&](std::size_t at, char c) { return name[at] == Char(c); };
  if (name.size() < 7 + numbers) return false;
  const char* const prefix = ".arbor-";
  for (std::size_t i = 0; i < 7; ++i) {
    if (!is(i, prefix[i])) return false;
  }
  const std::size_t start = name.size() - numbers;
  const std::size_t dots[] = {start, start + 1 + temporary_pid_digits,
                              start + 2 + temporary_pid_digits + temporary_counter_digits, name.size() - 4};
  for (const std::size_t dot : dots) {
    if (!is(dot, '.')) return false;
  }
  if (!is(name.size() - 3, 't') || !is(name.size() - 2, 'm') || !is(name.size() - 1, 'p')) return false;
  pid = 0;
  for (std::size_t at = start + 1; at < name.size() - 4; ++at) {
    if (at == dots[1] || at == dots[2]) continue;
    if (name[at] < Char('0') || name[at] > Char('9')) return false;
    if (at < dots[1]) pid = pid * 10 + static_cast<std::uint64_t>(name[at] - Char('0'));
  }
  return true;
}

}  // namespace arbor::platform
