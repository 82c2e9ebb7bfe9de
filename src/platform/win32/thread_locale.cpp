// The calling thread's locale on Win32. Each C runtime keeps a locale of its
// own: the official lib_lightgbm.dll reads and writes through the Universal
// CRT (ucrtbase.dll), a host built with Visual C++ sets its locale there, and
// the library itself is linked to msvcrt.dll. In each of the two that is
// loaded, _configthreadlocale gives the calling thread a locale of its own,
// which setlocale then sets for that thread alone.
#include <windows.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

using ConfigThreadLocale = int(__cdecl*)(int);
using SetLocale = char*(__cdecl*)(int, const char*);

// The locale functions of one C runtime, found among the modules already
// loaded; none when that runtime is not in the process.
struct Runtime {
  ConfigThreadLocale config_thread_locale = nullptr;
  SetLocale set_locale = nullptr;
};

Runtime runtime_named(const char* module_name) noexcept {
  HMODULE module = GetModuleHandleA(module_name);
  if (module == nullptr) return {};
  Runtime runtime;
  runtime.config_thread_locale =
      reinterpret_cast<ConfigThreadLocale>(reinterpret_cast<void*>(GetProcAddress(module, "_configthreadlocale")));
  runtime.set_locale = reinterpret_cast<SetLocale>(reinterpret_cast<void*>(GetProcAddress(module, "setlocale")));
  if (runtime.config_thread_locale == nullptr || runtime.set_locale == nullptr) return {};
  return runtime;
}

constexpr const char* runtime_names[] = {"ucrtbase.dll", "msvcrt.dll"};
constexpr int runtime_count = 2;

// Whether the process's locale of LightGBM's runtime, as the calling thread
// found it before a ClassicThreadLocale gave it the classic one, is "C"; unset
// outside of one.
thread_local int process_numbers_classic = -1;

bool is_classic_name(const char* name) noexcept { return name != nullptr && std::strcmp(name, "C") == 0; }

// What one runtime's thread setting was before the call, to be put back.
struct RuntimeState {
  Runtime runtime;
  int previous_mode = -1;  // what _configthreadlocale reported, -1 when untouched
  std::string previous_locale;  // the thread's own locale, when it had one
};

void make_classic(RuntimeState& state) {
  const char* process_numeric = state.runtime.set_locale(LC_NUMERIC, nullptr);
  const bool classic_before = is_classic_name(process_numeric);
  const int previous = state.runtime.config_thread_locale(_ENABLE_PER_THREAD_LOCALE);
  if (previous == -1) return;
  state.previous_mode = previous;
  // A thread that had a locale of its own says nothing of the process's,
  // which is then taken to be another.
  const bool classic = previous != _ENABLE_PER_THREAD_LOCALE && classic_before;
  if (process_numbers_classic != 0) process_numbers_classic = classic ? 1 : 0;
  if (previous == _ENABLE_PER_THREAD_LOCALE) {
    const char* current = state.runtime.set_locale(LC_ALL, nullptr);
    if (current != nullptr) state.previous_locale = current;
  }
  state.runtime.set_locale(LC_ALL, "C");
}

void restore(const RuntimeState& state) noexcept {
  if (state.previous_mode == -1) return;
  if (state.previous_mode == _ENABLE_PER_THREAD_LOCALE) {
    // The thread had a locale of its own before the call: it gets it back.
    if (!state.previous_locale.empty()) state.runtime.set_locale(LC_ALL, state.previous_locale.c_str());
    return;
  }
  // Back to the process's locale, which nothing here changed.
  state.runtime.config_thread_locale(_DISABLE_PER_THREAD_LOCALE);
}

}  // namespace

bool process_locale_reads_numbers_classically() noexcept {
  if (process_numbers_classic != -1) return process_numbers_classic == 1;
  for (const char* name : runtime_names) {
    const Runtime runtime = runtime_named(name);
    if (runtime.set_locale != nullptr && !is_classic_name(runtime.set_locale(LC_NUMERIC, nullptr))) return false;
  }
  return true;
}

struct ClassicThreadLocale::Saved {
  RuntimeState states[runtime_count];
};

ClassicThreadLocale::ClassicThreadLocale() : saved_(std::make_unique<Saved>()) {
  process_numbers_classic = -1;
  for (int i = 0; i < runtime_count; ++i) {
    RuntimeState& state = saved_->states[i];
    state.runtime = runtime_named(runtime_names[i]);
    if (state.runtime.set_locale != nullptr) make_classic(state);
  }
}

ClassicThreadLocale::~ClassicThreadLocale() {
  for (int i = runtime_count; i-- > 0;) restore(saved_->states[i]);
  process_numbers_classic = -1;
}

}  // namespace arbor::platform
