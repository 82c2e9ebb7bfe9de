// The result convention shared by the two pipelines: the checks of counts and
// texts, the storing of a failure's message and the outcome of a pipeline's
// working part.
#pragma once

#include <cstdint>
#include <string>

namespace arbor {

// A signed 64-bit count narrowed to 32 bits when it lies in 0..2147483647.
// On false, out is left untouched.
bool fits_int32(std::int64_t value, std::int32_t& out) noexcept;

// A text pointer that is non-null and does not start with NUL.
bool is_non_empty(const char* text) noexcept;

// Stores a heap copy of message (or "Unknown LightGBM error." for null) into
// *error_message when given; returns -1.
std::int32_t fail_with_message(char** error_message, const char* message) noexcept;

// As fail_with_message, preferring LightGBM's last error text over fallback.
std::int32_t fail_with_lightgbm_error(char** error_message, const char* fallback) noexcept;

// What a pipeline's working part ends with. Its handles are released by the
// time the outcome is reported, so LightGBM's last error is read afterwards.
class Outcome {
 public:
  static Outcome success() { return Outcome(Kind::success, nullptr); }
  static Outcome failure(const char* message) { return Outcome(Kind::own, message); }
  static Outcome failure(std::string message) {
    Outcome outcome(Kind::own, nullptr);
    outcome.composed_ = std::move(message);
    return outcome;
  }
  static Outcome lightgbm_failure(const char* fallback) { return Outcome(Kind::lightgbm, fallback); }

  bool ok() const noexcept { return kind_ == Kind::success; }
  std::int32_t report(char** error_message) const noexcept;

 private:
  enum class Kind { success, own, lightgbm };
  Outcome(Kind kind, const char* text) : kind_(kind), text_(text) {}

  Kind kind_;
  const char* text_;
  std::string composed_;
};

}  // namespace arbor
