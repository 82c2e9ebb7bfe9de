// The process-wide lock on Win32: an SRWLOCK in exclusive mode.
#include <windows.h>

#include "platform/platform.h"

namespace arbor::platform {

void Mutex::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&srwlock_)); }

void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&srwlock_)); }

}  // namespace arbor::platform
