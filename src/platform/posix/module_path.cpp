// Module paths on POSIX: this library by an address inside it (dladdr), and
// LightGBM by its file name among the modules already loaded.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/platform.h"

namespace arbor::platform {
namespace {

constexpr const char* lightgbm_file_name = "lib_lightgbm.so";

std::string limited(std::string path) {
  if (path.size() > max_module_path_length) path.resize(max_module_path_length);
  return path;
}

std::string absolute_text(const char* path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.string();
}

bool has_file_name(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

int find_lightgbm(dl_phdr_info* info, std::size_t, void* found) {
  if (info->dlpi_name == nullptr || !has_file_name(info->dlpi_name, lightgbm_file_name)) return 0;
  *static_cast<const char**>(found) = info->dlpi_name;
  return 1;
}

}  // namespace

std::string module_path_containing(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  return limited(absolute_text(info.dli_fname));
}

std::string lightgbm_module_path() {
  const char* found = nullptr;
  // dl_iterate_phdr walks the loaded modules without opening any.
  dl_iterate_phdr(find_lightgbm, &found);
  if (found == nullptr) return {};
  return limited(absolute_text(found));
}

}  // namespace arbor::platform
