// The OpenMP thread setting on Windows, in the Visual C++ OpenMP runtime
// (vcomp140.dll) that the official lib_lightgbm.dll imports; looked up in the
// module already loaded, never loading a copy of its own.
//
// The setting is not used to steer LightGBM here: under Wine's vcomp140,
// omp_set_num_threads leaves what omp_get_max_threads (which LightGBM reads)
// returns unchanged on every thread, and Microsoft's runtime implements
// OpenMP 2.0, which knows one thread setting for the whole program (a setting
// per thread came with OpenMP 3.0). Calls therefore hand their thread count
// to LightGBM in the parameter text, behind the gate.
#include <windows.h>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

using GetMaxThreads = int(__cdecl*)();
using SetNumThreads = void(__cdecl*)(int);

struct OpenMpRuntime {
  GetMaxThreads get_max_threads = nullptr;
  SetNumThreads set_num_threads = nullptr;
};

OpenMpRuntime loaded_runtime() noexcept {
  OpenMpRuntime runtime;
  const HMODULE module = GetModuleHandleW(L"vcomp140.dll");
  if (module == nullptr) return runtime;
  runtime.get_max_threads = reinterpret_cast<GetMaxThreads>(
      reinterpret_cast<void*>(GetProcAddress(module, "omp_get_max_threads")));
  runtime.set_num_threads = reinterpret_cast<SetNumThreads>(
      reinterpret_cast<void*>(GetProcAddress(module, "omp_set_num_threads")));
  return runtime;
}

}  // namespace

bool openmp_setting_is_per_thread() noexcept { return false; }

int openmp_thread_setting() noexcept {
  const OpenMpRuntime runtime = loaded_runtime();
  return runtime.get_max_threads != nullptr ? runtime.get_max_threads() : 0;
}

void set_openmp_thread_setting(int count) noexcept {
  const OpenMpRuntime runtime = loaded_runtime();
  if (runtime.set_num_threads != nullptr) runtime.set_num_threads(count);
}

}  // namespace arbor::platform
