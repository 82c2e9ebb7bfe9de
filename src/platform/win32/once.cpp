// One-time initialisation on Win32. An abandoned
// once-body completes as failed (INIT_ONCE_INIT_FAILED), which hands the flag
// back as not done: a waiting caller, or the next one, runs it again.
#include <windows.h>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

static_assert(sizeof(INIT_ONCE) == sizeof(OnceFlag::init_once) && alignof(INIT_ONCE) <= alignof(void*));

INIT_ONCE* init_once_of(OnceFlag& flag) { return reinterpret_cast<INIT_ONCE*>(&flag.init_once); }

static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));

}  // namespace

void run_once(OnceFlag& flag, void (*body)()) {
  INIT_ONCE* once = init_once_of(flag);
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(once, 0, &pending, nullptr) || !pending) return;
  try {
    body();
  } catch (...) {
    InitOnceComplete(once, INIT_ONCE_INIT_FAILED, nullptr);
    throw;
  }
  InitOnceComplete(once, 0, nullptr);
}

}  // namespace arbor::platform
