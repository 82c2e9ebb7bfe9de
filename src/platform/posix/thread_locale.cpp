// The calling thread's locale on POSIX: uselocale gives one thread a locale
// object of its own, which strtod, std::stod and printf follow on that thread
// only.
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cstring>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

// Made once and kept for the life of the process: every call shares it.
locale_t classic_locale() noexcept {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

}  // namespace

bool process_locale_reads_numbers_classically() noexcept {
  // setlocale answers for the process's locale whatever the thread uses.
  const char* name = std::setlocale(LC_NUMERIC, nullptr);
  if (name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)) return true;
  const locale_t process = duplocale(LC_GLOBAL_LOCALE);
  if (process == static_cast<locale_t>(nullptr)) return false;
  const bool classic = std::strcmp(nl_langinfo_l(RADIXCHAR, process), ".") == 0;
  freelocale(process);
  return classic;
}

struct ClassicThreadLocale::Saved {
  locale_t previous;
};

ClassicThreadLocale::ClassicThreadLocale() {
  const locale_t classic = classic_locale();
  if (classic == static_cast<locale_t>(nullptr)) return;
  saved_ = std::make_unique<Saved>();
  saved_->previous = uselocale(classic);
}

ClassicThreadLocale::~ClassicThreadLocale() {
  if (saved_ && saved_->previous != static_cast<locale_t>(nullptr)) uselocale(saved_->previous);
}

}  // namespace arbor::platform
