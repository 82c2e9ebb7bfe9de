// The Win32 form of the once-flag: storage for an INIT_ONCE, all zero bits
// when initial, so it is constant-initialised and never torn down. Kept
// opaque so that common code never sees windows.h.
#pragma once

namespace arbor::platform {

struct OnceFlag {
  void* init_once = nullptr;
};

}  // namespace arbor::platform
