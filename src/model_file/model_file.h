// Model files as lgbm_predict reads them: the whole file read once into
// memory the call owns, its line ends made plain line feeds, and the text
// checked before LightGBM is given it. LightGBM never opens the file, so what
// was checked is what it loads.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace arbor::model_file {

struct CheckedModel {
  platform::FileContents text;  // NUL-terminated; no bytes when the file was refused
  std::string failure;          // why it was refused, naming the file

  bool ok() const noexcept { return text.bytes != nullptr; }
};

// The checked text of the model file at path, or the reason it is refused:
// "Could not open <path>" for a missing file (LightGBM's own words), and
// messages of their own for a file that cannot be read, one that is not a
// regular file and a damaged one.
CheckedModel read_checked_model(const char* path);

// Turns each CR LF and each lone CR of text into one LF, in place, and
// returns the new size. LightGBM's reader takes all three as one line end,
// but the tree sizes that it writes count LF text.
std::size_t normalize_line_ends(char* text, std::size_t size) noexcept;

}  // namespace arbor::model_file
