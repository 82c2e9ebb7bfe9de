// Control characters written visibly, so that a text from outside can never
// end a trace line early or start a line of its own: C0 controls and DEL as
// \n, \r, \t or \xhh, and the UTF-8 forms of the C1 controls (NEL among
// them) and of the Unicode line and paragraph separators as their bytes in
// \xhh. Every other byte stays as it is, the backslash too: Windows paths
// in trace lines read as they always have, at the price that a backslash
// sequence written by the host looks like an escape.
#include "trace/trace_log.h"

namespace arbor::trace {
namespace {

void append_hex(std::string& out, unsigned char byte) {
  constexpr char digits[] = "0123456789abcdef";
  out.append("\\x").push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xf]);
}

// Bytes of a multi-byte line break or C1 control starting at text[at]; 0 when none.
std::size_t line_break_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const std::size_t left = text.size() - at;
  if (left >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;
  if (left >= 3 && byte(0) == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9)) return 3;
  return 0;
}

// LightGBM's own text keeps its line feeds and tabs.
bool kept_by(EscapeMode mode, unsigned char byte) {
  return mode == EscapeMode::lightgbm_text && (byte == '\n' || byte == '\t');
}

bool needs_escape(std::string_view text, EscapeMode mode) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && !kept_by(mode, byte)) || byte == 0x7f) return true;
    if (byte >= 0xc2 && line_break_sequence(text, at) > 0) return true;
  }
  return false;
}

}  // namespace

void append_visible(std::string& out, std::string_view text, EscapeMode mode) {
  if (!needs_escape(text, mode)) {
    out.append(text);
    return;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (const std::size_t length = byte >= 0xc2 ? line_break_sequence(text, at) : 0) {
      for (std::size_t k = 0; k < length; ++k) append_hex(out, static_cast<unsigned char>(text[at + k]));
      at += length - 1;
      continue;
    }
    if ((byte >= 0x20 && byte != 0x7f) || kept_by(mode, byte)) {
      out.push_back(static_cast<char>(byte));
    } else if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\r') {
      out.append("\\r");
    } else if (byte == '\t') {
      out.append("\\t");
    } else {
      append_hex(out, byte);
    }
  }
}

std::string visible_text(std::string_view host_text) {
  std::string out;
  out.reserve(host_text.size());
  append_visible(out, host_text, EscapeMode::own_line);
  return out;
}

}  // namespace arbor::trace
