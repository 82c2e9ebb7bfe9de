// The POSIX side of the test support: TMPDIR, mkdtemp, ELF file names.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace arbor_test {

const char* const temp_variable_name = "TMPDIR";
const char* const library_file_name = "libarbor.so";
const char* const lightgbm_file_name = "lib_lightgbm.so";

std::string missing_file_reason() { return std::strerror(ENOENT); }

void set_temp_variable(const std::filesystem::path* dir) {
  if (dir != nullptr) {
    setenv(temp_variable_name, dir->c_str(), 1);
  } else {
    unsetenv(temp_variable_name);
  }
}

std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::size_t size_in_log(const std::string& text) { return text.size(); }

}  // namespace arbor_test
