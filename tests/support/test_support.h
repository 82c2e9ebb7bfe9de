// Shared pieces of the test suite: a scratch temporary directory for the
// trace log, the log's lines, generated data sets, direct LightGBM calls to
// compare with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace arbor_test {

// What differs between the systems the suite runs on: posix/ and win32/
// hold one implementation each.

// The environment variable through which the library finds the current
// user's temporary directory (TMPDIR; TMP on Windows).
extern const char* const temp_variable_name;
// Points that variable at dir, or removes it when dir is null.
void set_temp_variable(const std::filesystem::path* dir);
// A new, empty folder inside parent whose name starts with prefix.
std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix);
// The file names of the library and of LightGBM as the loader knows them
// (a versioned Linux file name starts with the first).
extern const char* const library_file_name;
extern const char* const lightgbm_file_name;
// The system's words for a file that does not exist, as the library quotes
// them (no full stop).
std::string missing_file_reason();
// Bytes that text takes in the trace log, whose line feeds the platform's
// text mode may store as two bytes.
std::size_t size_in_log(const std::string& text);

// A fresh folder that the temporary-directory variable points to while the
// object lives, so that the library's trace log lands in it. Removed with its
// content afterwards.
class ScratchTempDir {
 public:
  ScratchTempDir();
  ~ScratchTempDir();
  ScratchTempDir(const ScratchTempDir&) = delete;
  ScratchTempDir& operator=(const ScratchTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path log_path() const { return path_ / "arbor.log"; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool had_previous_ = false;
};

struct LogLine {
  std::string timestamp;  // 26 characters
  std::string tag;
  std::string message;
};

// Parses arbor.log; a line that does not have the trace line's shape is
// returned with an empty timestamp and the raw text as message.
std::vector<LogLine> read_log(const std::filesystem::path& log_path);
std::string read_file(const std::filesystem::path& path);
// A file of size bytes, its last byte a line feed.
void write_bytes(const std::filesystem::path& path, std::size_t size);
// The file as text mode reads it: CR LF, where the platform stores it, as a line feed.
std::string read_text(const std::filesystem::path& path);
// The lines of one tag family: tags equal to prefix or starting with prefix + '.'.
std::vector<LogLine> lines_of(const std::vector<LogLine>& lines, const std::string& prefix);

struct Data {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<double> features;  // row-major
  std::vector<double> labels;
  std::vector<std::int32_t> groups;

  std::vector<double> column_major() const;
};

// Binary labels from a noisy linear rule over uniform features.
Data make_binary(std::int64_t rows, std::int64_t cols, std::uint64_t seed = 1);
// Labels 0..classes-1 from the arg-max of class scores.
Data make_multiclass(std::int64_t rows, std::int64_t cols, int classes, std::uint64_t seed = 2);
// Relevance labels 0..3 in query groups of the given sizes.
Data make_ranking(const std::vector<std::int32_t>& groups, std::int64_t cols, std::uint64_t seed = 3);

// The model files of tests/models/ (every kind, written by several LightGBM
// releases), sorted by path.
std::vector<std::filesystem::path> committed_model_files();
// The committed model file <release>/<kind>.txt.
std::filesystem::path committed_model(const std::string& release, const std::string& kind);
// A model text as far as a prediction reads it: without the lines of the
// tree keys split_gain, internal_value, internal_weight, internal_count,
// leaf_weight and leaf_count and without tree_sizes, runs of empty lines made
// one. The text that the library hands LightGBM, read the same way, is this.
std::string lines_a_prediction_reads(const std::string& model_text);

// The feature count of a model text (its max_feature_idx + 1).
std::int32_t feature_count_of(const std::string& model_text);

// Predictions straight from LightGBM for a saved model: load, size, predict,
// free. num_iteration as LightGBM takes it (-1 all).
std::vector<double> direct_predict(const std::string& model_path, const std::vector<double>& features,
                                   std::int32_t rows, std::int32_t cols, int row_major, int num_iteration = -1);

// A model trained and saved by LightGBM itself, not through the library (not
// saved for an empty model_path). Throws LightGBM's message on failure.
void direct_train_and_save(const Data& data, const std::string& parameters, int iterations,
                           const std::string& model_path);

}  // namespace arbor_test
