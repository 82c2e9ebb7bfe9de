// The status and message convention of the two working exports.
#include "call/result.h"

#include <LightGBM/c_api.h>

#include "call/host_memory.h"
#include "call/messages.h"

namespace arbor {

bool fits_int32(std::int64_t value, std::int32_t& out) noexcept {
  if (value < 0 || value > 2147483647) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

bool is_non_empty(const char* text) noexcept { return text != nullptr && text[0] != '\0'; }

std::int32_t fail_with_message(char** error_message, const char* message) noexcept {
  if (error_message != nullptr) {
    *error_message = copy_message(message != nullptr ? message : messages::no_message);
  }
  return -1;
}

std::int32_t fail_with_lightgbm_error(char** error_message, const char* fallback) noexcept {
  const char* last_error = LGBM_GetLastError();
  return fail_with_message(error_message, is_non_empty(last_error) ? last_error : fallback);
}

std::int32_t Outcome::report(char** error_message) const noexcept {
  switch (kind_) {
    case Kind::success:
      return 0;
    case Kind::lightgbm:
      return fail_with_lightgbm_error(error_message, text_);
    case Kind::own:
      break;
  }
  return fail_with_message(error_message, text_ != nullptr ? text_ : composed_.c_str());
}

}  // namespace arbor
