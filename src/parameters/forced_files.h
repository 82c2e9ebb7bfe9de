// The forced-split and forced-bin files that a training parameter text names.
// LightGBM reads each with its own JSON reader and trusts what it finds: it
// writes forced bins at an unchecked column index, indexes its per-column
// arrays with each forced split's column (a column it does not use gives
// -1), and forces every split of the file into a tree sized by num_leaves.
// So each file is read once, parsed as LightGBM's reader would read it,
// checked against the data, and LightGBM is handed a private copy of the
// very bytes that were checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parameters/parameter_text.h"
#include "platform/platform.h"

namespace arbor::parameters {

// One forced file that exists: the parameter that names it and its bytes.
struct ForcedFile {
  std::string key;       // as written in the text
  std::string main_key;  // forcedsplits_filename or forcedbins_filename
  std::string path;      // as written in the text
  platform::FileContents contents;
};

// A column that a forced split uses, and where in its file.
struct ForcedSplitColumn {
  std::int32_t column = 0;
  std::string place;  // "root", "root.left.right", ...
};

struct ForcedFiles {
  std::vector<ForcedFile> files;
  std::vector<ForcedSplitColumn> split_columns;  // each column once, in file order
  bool any_named = false;                          // the text sets either key, file or not
};

// The training matrix and what LightGBM samples its rows by.
struct TrainingRows {
  const double* features = nullptr;  // the host's matrix
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  bool row_major = true;
  const double* labels = nullptr;
  const std::int32_t* group_sizes = nullptr;  // null, or group_count sizes summing to rows
  std::int32_t group_count = 0;
  std::int32_t rounds = 0;  // the rounds the call runs
};

// Reads and checks the forced files that text names for the matrix of data.
// The message for the first fault, naming the parameter, the file and the
// place in it; nothing when every file can be handed to LightGBM. A missing
// file is left out of out.files: LightGBM ignores it.
std::optional<std::string> read_forced_files(const ParameterText& text, const TrainingRows& data, ForcedFiles& out);

// The message for a forced split on a column that LightGBM dropped from its
// dataset (constant, or removed by its pre-filter).
std::string unused_column_message(const ForcedFiles& forced, const ForcedSplitColumn& split);

// The parameter text for LightGBM: text with every entry of both forced-file
// keys (aliases and repeats included) blanked out, then one entry per file
// of forced naming its copy, copy_paths[i] standing for forced.files[i].
// Nothing when a copy's path cannot be written in a parameter text.
std::optional<std::string> with_forced_copies(const std::string& text, const ParameterText& parsed,
                                              const ForcedFiles& forced,
                                              const std::vector<std::string>& copy_paths);

}  // namespace arbor::parameters
