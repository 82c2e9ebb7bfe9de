// The name of a save's temporary file beside its target, shared by both
// platforms' file replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace arbor::platform {

// ".<target name, at most 120 characters>.<pid>.<counter>.<stamp>.tmp", the
// numbers zero-filled to fixed widths: unique within a process by the
// counter, between processes by the pid, between machines sharing a folder
// by the clock's bits (an exclusive create settles what is left). Made in one
// allocation of a size that does not depend on the numbers, so that every
// save costs the same allocations.
template <class Char>
std::basic_string<Char> temporary_name(const std::basic_string<Char>& target_name, std::uint64_t pid,
                                       std::uint64_t counter, std::uint64_t stamp) {
  constexpr std::size_t max_name_part = 120;
  constexpr int pid_digits = 10, counter_digits = 20, stamp_digits = 10;
  auto append_digits = [](std::basic_string<Char>& text, std::uint64_t value, int width) {
    const std::size_t end = text.size() + static_cast<std::size_t>(width);
    text.resize(end, Char('0'));
    for (std::size_t at = end; value != 0 && at > end - static_cast<std::size_t>(width); value /= 10) {
      text[--at] = static_cast<Char>(Char('0') + value % 10);
    }
  };
  const std::size_t kept = target_name.size() < max_name_part ? target_name.size() : max_name_part;
  std::basic_string<Char> name;
  name.reserve(1 + kept + 3 + pid_digits + counter_digits + stamp_digits + 4);
  name.push_back(Char('.'));
  name.append(target_name, 0, kept);
  name.push_back(Char('.'));
  append_digits(name, pid, pid_digits);
  name.push_back(Char('.'));
  append_digits(name, counter, counter_digits);
  name.push_back(Char('.'));
  append_digits(name, stamp % 1000000007u, stamp_digits);
  for (const char c : {'.', 't', 'm', 'p'}) name.push_back(Char(c));
  return name;
}

}  // namespace arbor::platform
