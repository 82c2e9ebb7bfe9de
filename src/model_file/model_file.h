// Model files as lgbm_predict reads them: the whole file read once into
// memory the call owns, its line ends made plain line feeds, and the text
// checked before LightGBM is given it. LightGBM never opens the file, so what
// was checked is what it loads.
#pragma once

#include <cstddef>
#include <string>

#include "model_file/model_check.h"
#include "platform/platform.h"

namespace arbor::model_file {

struct CheckedModel {
  platform::FileContents text;  // the reduced text, NUL-terminated; no bytes when the file was refused
  ReducedModel reduced;         // where its tree_sizes line is, and the shape of the file's text
  std::string failure;          // why it was refused, naming the file

  bool ok() const noexcept { return text.bytes != nullptr; }
};

// The checked and reduced text of the model file at path (see
// reduce_model_text), or the reason it is refused:
// "Could not open <path>: <the system's reason>." for a missing file
// (LightGBM's own words, then why), and messages of their own for a file
// that cannot be read, one that is not a regular file, one of another format
// ("Model file <path> is a JSON file, not a LightGBM text model.") and a
// damaged one.
// The check runs on up to threads threads (the call's count).
CheckedModel read_checked_model(const char* path, int threads = 1);

// Turns each CR LF and each lone CR of text into one LF, in place, and
// returns the new size. LightGBM's reader takes all three as one line end,
// but the tree sizes that it writes count LF text.
std::size_t normalize_line_ends(char* text, std::size_t size) noexcept;

// Takes the tree_sizes line out of a checked text (its bytes become line
// feeds, which LightGBM skips), so that LightGBM parses the trees one after
// the other on the calling thread, where an exception, std::bad_alloc
// included, ends the load with a failure, instead of in its OpenMP loop,
// where it ends the process.
void drop_tree_sizes(CheckedModel& model) noexcept;

// An upper bound of what LightGBM's parse of the checked text may allocate
// at threads OpenMP threads, from measurements of its parse with a margin:
// four times the text (the lines copied into its maps and split into
// strings), per tree, leaf and feature what its arrays and strings take, and
// per thread a stack and a heap arena of the C library.
std::size_t parse_memory_bound(const CheckedModel& model, int threads) noexcept;

// Whether a checked text holds a linear tree (is_linear above 0), whose
// leaf_const and leaf_coeff LightGBM reads with std::stod: in the C locale of
// the thread that parses the tree.
bool has_linear_trees(const CheckedModel& model) noexcept;

// Chooses how LightGBM parses the checked text at threads (the calling
// thread's OpenMP count): in parallel, with tree_sizes, only where that can
// gain (more than one thread) and the memory the parse may take is there at
// this moment, and, for a text with linear trees, where the process's locale
// reads numbers as the classic one does (LightGBM's OpenMP workers keep the
// process's locale; only the calling thread reads in the classic one);
// otherwise serially, without tree_sizes. Only the serial parse turns an
// allocation failure into a failed load: in LightGBM's parallel loop it ends
// the process.
void choose_parse(CheckedModel& model, int threads) noexcept;

}  // namespace arbor::model_file
