// The OpenMP thread setting on Linux. The library links the OpenMP runtime
// that lib_lightgbm.so names (libgomp for the official build), so that both
// resolve to the one copy in the process; in libgomp the setting is a
// per-thread value (nthreads-var of the thread's own data environment).
#include "platform/platform.h"

extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int count);
}

namespace arbor::platform {

bool openmp_setting_is_per_thread() noexcept { return true; }

int openmp_thread_setting() noexcept { return omp_get_max_threads(); }

void set_openmp_thread_setting(int count) noexcept { omp_set_num_threads(count); }

}  // namespace arbor::platform
