// Module paths on Win32: this library by an address inside it, LightGBM by
// its module name among the modules already loaded. Neither look-up loads a
// module or changes a reference count; paths are in the ANSI code page.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

static_assert(max_module_path_length + 1 == MAX_PATH);

std::string file_name_of(HMODULE module) {
  char buffer[MAX_PATH] = {};
  // A longer path comes back cut to the buffer; older systems leave it
  // without a terminator, hence the bounded length.
  if (GetModuleFileNameA(module, buffer, MAX_PATH) == 0) return {};
  return std::string(buffer, strnlen(buffer, max_module_path_length));
}

}  // namespace

std::string module_path_containing(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    return {};
  }
  return file_name_of(module);
}

std::string lightgbm_module_path() {
  HMODULE module = GetModuleHandleA("lib_lightgbm.dll");
  if (module == nullptr) return {};
  return file_name_of(module);
}

}  // namespace arbor::platform
