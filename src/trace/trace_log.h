// The trace log: arbor.log in the current user's temporary directory
// (arbor-<user id>.log beside it where another user's file holds that name,
// as in a shared /tmp), one
// timestamped, tagged line per step, written best-effort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace arbor::trace {

constexpr std::uintmax_t log_size_limit = 10485760;
constexpr const char* log_file_name = "arbor.log";

// The log file's path in the current temporary directory (the user's own
// name where another user's file holds the shared one); false when the
// directory cannot be determined.
bool log_file_path(std::filesystem::path& out) noexcept;

// Appends "<timestamp> [tag] message\n". Never fails its caller: a line that
// cannot be written is dropped.
void append_trace_line(std::string_view tag, std::string_view message) noexcept;

// Control characters written visibly (\n, \r, \t, \xhh), so that no text
// ends a trace line early: in a line of the library's own all of them,
// including those of a host's text inside it; in LightGBM's text all but its
// own line feeds and tabs. Backslashes stay as they are.
enum class EscapeMode { own_line, lightgbm_text };
void append_visible(std::string& out, std::string_view text, EscapeMode mode);
// A host's text (a path, a parameter text) as a trace line shows it.
std::string visible_text(std::string_view host_text);

// The 26-character local timestamp of one clock reading.
std::string trace_timestamp();
// The timestamp of a given reading in 100-nanosecond units since the epoch,
// written into out (27 bytes: 26 characters and a NUL).
void format_timestamp(std::int64_t reading_100ns, char (&out)[27]) noexcept;

// Formats timestamps with the date and time of one second made ready
// beforehand: a reading of that second then costs only its microseconds, so
// that a line's reading can be taken and written under the lock without
// formatting the calendar time there. Any reading gives format_timestamp's
// text.
class TimestampFormatter {
 public:
  // Makes the date and time of the reading's second ready.
  void prepare(std::int64_t reading_100ns) noexcept;
  // The same, unless that second is ready already.
  void ready_for(std::int64_t reading_100ns) noexcept;
  void format(std::int64_t reading_100ns, char (&out)[27]) noexcept;

 private:
  std::int64_t second_ = 0;
  bool ready_ = false;
  char calendar_[20];
};

// One line under tag: the dimensions and up to 4 x 4 values of data, read as
// stored row by row.
void trace_matrix_preview(std::string_view tag, const double* data, std::int32_t rows,
                          std::int32_t cols) noexcept;
// The preview text itself.
std::string matrix_preview_text(const double* data, std::int32_t rows, std::int32_t cols);

// A value as a text stream's default notation writes it (%g, six digits),
// independent of the process's locale.
void append_general(std::string& text, double value);

// Registers the LightGBM log callback on the calling thread, once per thread:
// LightGBM keeps its callback per thread.
void ensure_log_sink_registered() noexcept;
// Writes the "native" lines naming this library and LightGBM, once per process.
void ensure_module_paths_logged() noexcept;

}  // namespace arbor::trace
