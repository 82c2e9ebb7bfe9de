// Copy cost under each transparent-huge-page setting.
#include "copy_modes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "child_process.h"
#include "clock.h"
#include "platform/platform.h"
#include "stats.h"

namespace bench {
namespace {

constexpr const char* enabled_file = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr const char* defrag_file = "/sys/kernel/mm/transparent_hugepage/defrag";
constexpr std::size_t huge_page = std::size_t{2} << 20;

double library_copy(const double* source, std::size_t count) {
  return time_ns([&] {
    arbor::platform::MatrixCopy copy = arbor::platform::allocate_matrix_copy(count);
    std::copy(source, source + count, copy.get());
    asm volatile("" : : "r"(copy.get()) : "memory");
  });
}

double plain_copy(const double* source, std::size_t count) {
  return time_ns([&] {
    auto copy = std::make_unique_for_overwrite<double[]>(count);
    std::copy(source, source + count, copy.get());
    asm volatile("" : : "r"(copy.get()) : "memory");
  });
}

// The earlier rule: an aligned mapping of its own, always marked.
double advised_copy(const double* source, std::size_t count) {
  return time_ns([&] {
    const std::size_t length = (count * sizeof(double) + huge_page - 1) & ~(huge_page - 1);
    void* mapping = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapping);
    auto* aligned = reinterpret_cast<double*>((start + huge_page - 1) & ~std::uintptr_t{huge_page - 1});
    madvise(aligned, length, MADV_HUGEPAGE);
    std::copy(source, source + count, aligned);
    asm volatile("" : : "r"(aligned) : "memory");
    munmap(mapping, length + huge_page);
  });
}

std::string read_setting(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string chosen(const std::string& line) {
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  return open == std::string::npos || close == std::string::npos ? line : line.substr(open + 1, close - open - 1);
}

bool write_setting(const char* path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  out.flush();
  return static_cast<bool>(out) && chosen(read_setting(path)) == value;
}

struct CopyReading {
  double first_library = 0, first_plain = 0, first_advised = 0;
  double library = 0, plain = 0, advised = 0;
  bool read = false;
};

CopyReading parse(const std::string& text) {
  CopyReading r;
  const auto at = text.rfind("copy ");
  r.read = at != std::string::npos &&
           std::sscanf(text.c_str() + at, "copy %lf %lf %lf %lf %lf %lf", &r.first_library, &r.first_plain,
                       &r.first_advised, &r.library, &r.plain, &r.advised) == 6;
  return r;
}

}  // namespace

int copy_child(std::size_t count, int first_kind) {
  std::vector<double> source(count);
  for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<double>(i % 1000) * 0.5;
  std::vector<double> library, plain, advised;
  // Seven rounds, the order turning, the first round's figures kept apart.
  for (int round = 0; round < 7; ++round) {
    for (int k = 0; k < 3; ++k) {
      switch ((round + k + first_kind) % 3) {
        case 0: library.push_back(library_copy(source.data(), count)); break;
        case 1: plain.push_back(plain_copy(source.data(), count)); break;
        default: advised.push_back(advised_copy(source.data(), count)); break;
      }
    }
  }
  std::printf("copy %.0f %.0f %.0f %.0f %.0f %.0f\n", library[0], plain[0], advised[0], median(library), median(plain),
              median(advised));
  return 0;
}

std::string copy_modes_report(const std::string& self, std::size_t count, int children_per_mode) {
  const std::string enabled_was = chosen(read_setting(enabled_file));
  const std::string defrag_was = chosen(read_setting(defrag_file));
  struct Mode {
    std::string enabled, defrag;
  };
  std::vector<Mode> modes;
  const bool writable = !enabled_was.empty() && write_setting(enabled_file, enabled_was) &&
                        write_setting(defrag_file, defrag_was);
  if (writable) {
    // Said first, so that a run cut short can be undone by hand.
    std::printf("  transparent huge pages: enabled=%s defrag=%s now; every setting follows, then these again\n",
                enabled_was.c_str(), defrag_was.c_str());
    std::fflush(stdout);
    for (const char* enabled : {"always", "madvise", "never"}) {
      for (const char* defrag : {"always", "defer", "defer+madvise", "madvise", "never"}) modes.push_back({enabled, defrag});
    }
  } else {
    modes.push_back({enabled_was, defrag_was});
  }
  std::string table =
      "| enabled | defrag | library's copy, first of a process | plain copy, first | always marked, first | library's "
      "copy, median | plain copy, median | always marked, median | library / plain (median) |\n"
      "|---|---|---|---|---|---|---|---|---|\n";
  for (const Mode& mode : modes) {
    if (writable && !(write_setting(enabled_file, mode.enabled) && write_setting(defrag_file, mode.defrag))) continue;
    std::vector<double> first_library, first_plain, first_advised, library, plain, advised;
    for (int c = 0; c < children_per_mode; ++c) {
      const CopyReading r = parse(run_self(self, {"--copy-child", std::to_string(count), std::to_string(c % 3)}));
      if (!r.read) continue;
      first_library.push_back(r.first_library);
      first_plain.push_back(r.first_plain);
      first_advised.push_back(r.first_advised);
      library.push_back(r.library);
      plain.push_back(r.plain);
      advised.push_back(r.advised);
    }
    char row[512];
    std::snprintf(row, sizeof row, "| %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.2f |\n",
                  mode.enabled.c_str(), mode.defrag.c_str(), median(first_library) / 1e6, median(first_plain) / 1e6,
                  median(first_advised) / 1e6, median(library) / 1e6, median(plain) / 1e6, median(advised) / 1e6,
                  median(library) / median(plain));
    table += row;
    std::printf("  copy under enabled=%s defrag=%s: library %.1f ms, plain %.1f ms, always marked %.1f ms\n",
                mode.enabled.c_str(), mode.defrag.c_str(), median(library) / 1e6, median(plain) / 1e6,
                median(advised) / 1e6);
    std::fflush(stdout);
  }
  if (writable) {
    write_setting(enabled_file, enabled_was);
    write_setting(defrag_file, defrag_was);
  }
  char head[512];
  std::snprintf(head, sizeof head,
                "The feature copy of a %.1f MB matrix (64 rows x 200001 columns) in fresh child processes, %d per "
                "setting (medians over them), each making 7 copies of each kind in turn",
                static_cast<double>(count * sizeof(double)) / 1e6, children_per_mode);
  const std::string machine = "enabled " + enabled_was + ", defrag " + defrag_was;
  return std::string(head) +
         (writable ? "; every setting of transparent huge pages, the machine's own (" + machine + ") restored afterwards"
                   : " under the machine's setting (" + machine + ")") +
         ":\n\n" + table;
}

}  // namespace bench
