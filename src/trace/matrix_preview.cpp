// The matrix preview line: dimensions and the top-left 4 x 4 values.
#include <algorithm>
#include <charconv>

#include "trace/trace_log.h"

namespace arbor::trace {

void append_general(std::string& text, double value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  text.append(buffer, written.ptr);
}

std::string matrix_preview_text(const double* data, std::int32_t rows, std::int32_t cols) {
  std::string text = "rows=" + std::to_string(rows) + ", cols=" + std::to_string(cols) + "; sample=";
  const std::int32_t shown_rows = std::min(rows, std::int32_t{4});
  const std::int32_t shown_cols = std::min(cols, std::int32_t{4});
  for (std::int32_t i = 0; i < shown_rows; ++i) {
    if (i > 0) text += " |";
    const double* row = data + static_cast<std::int64_t>(i) * cols;
    for (std::int32_t j = 0; j < shown_cols; ++j) {
      text += ' ';
      append_general(text, row[j]);
    }
  }
  return text;
}

void trace_matrix_preview(std::string_view tag, const double* data, std::int32_t rows,
                          std::int32_t cols) noexcept {
  if (data == nullptr || rows <= 0 || cols <= 0) {
    append_trace_line(tag, "matrix preview unavailable (null data or empty dimensions)");
    return;
  }
  try {
    append_trace_line(tag, matrix_preview_text(data, rows, cols));
  } catch (...) {
    // Out of memory while composing: the line is dropped.
  }
}

}  // namespace arbor::trace
