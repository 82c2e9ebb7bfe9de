// lgbm_train: checks the configuration, copies the labels, makes LightGBM's
// dataset from the host's matrix one block of rows at a time, trains a
// LightGBM booster, predicts on the training rows (again one block at a
// time), saves the model when asked and releases every LightGBM handle before
// it returns.
#include "train/train.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "call/block_predict.h"
#include "call/host_memory.h"
#include "call/limits.h"
#include "call/matrix_copy.h"
#include "call/messages.h"
#include "call/result.h"
#include "lightgbm/handles.h"
#include "lightgbm/memory_needs.h"
#include "lightgbm/stream_numbers.h"
#include "lightgbm/thread_count.h"
#include "parameters/forced_files.h"
#include "parameters/parameter_checks.h"
#include "parameters/parameter_text.h"
#include "platform/platform.h"
#include "trace/trace_log.h"
#include "train/dataset_blocks.h"
#include "train/model_save.h"

namespace arbor::train {
namespace {

using trace::append_trace_line;

constexpr std::int32_t default_iterations = 100;

// What the call owns for its whole length; dropped after the message is
// stored or the result written.
struct TrainWork {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::string parameters;
  std::unique_ptr<float[]> labels;
  parameters::ForcedFiles forced;
  std::vector<platform::PrivateFile> forced_copies;  // what LightGBM reads in place of forced
};

struct TrainOutput {
  PredictionBuffer predictions;
  std::int64_t prediction_length = 0;
  std::int32_t num_classes = 0;
  std::int32_t iterations = 0;
};

bool has_groups(const lgbm_train_config& config) { return config.group_sizes != nullptr && config.group_count > 0; }

const char* check_groups(const lgbm_train_config& config) {
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < config.group_count; ++i) {
    if (config.group_sizes[i] < 1) return messages::group_not_positive;
    sum += config.group_sizes[i];
  }
  if (sum != config.row_count) return messages::group_sum_mismatch;
  return nullptr;
}

// Copies the labels; false when the matrix is too large for one array, as
// a whole copy of it for linear trees would be (memory running out throws
// std::bad_alloc).
bool copy_inputs(const lgbm_train_config& config, TrainWork& work, const char*& message) {
  if (!matrix_fits_one_array(work.rows, work.cols)) {
    message = messages::matrix_too_large;
    return false;
  }
  work.labels = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(work.rows));
  for (std::int32_t i = 0; i < work.rows; ++i) work.labels[i] = static_cast<float>(config.labels[i]);
  return true;
}

std::int32_t rounds_of(const lgbm_train_config& config) {
  return config.num_iterations >= 1 ? config.num_iterations : default_iterations;
}

// Keys of the host's text that LightGBM would read otherwise than written
// (past its integers' width) or that do nothing here, refused before
// anything is made; the keys that change nothing about the model traced.
std::optional<std::string> check_host_keys(const lgbm_train_config& config, const parameters::ParameterText& host) {
  if (auto message = parameters::check_integer_ranges(host)) return message;
  if (auto message = parameters::check_training_keys(host, rounds_of(config))) return message;
  if (const std::string ignored = parameters::keys_without_effect_text(host); !ignored.empty()) {
    append_trace_line("train", "parameters_without_effect: " + trace::visible_text(ignored));
  }
  return std::nullopt;
}

// The parameter text of the in-sample prediction: the thread keys of the
// training's text and nothing else, as lgbm_predict gives them, so that no
// prediction key of the training text (pred_early_stop and the like) makes
// these predictions differ from those of the saved model.
std::string in_sample_prediction_text(std::string_view lightgbm_parameters) {
  std::string text;
  for (const ThreadKey& key : thread_keys_of(lightgbm_parameters)) text.append(key.entry).push_back(' ');
  return text;
}

// Values that LightGBM would use as column indices, and the forced files it
// would read, read and checked against the host's matrix into work.forced.
std::optional<std::string> check_parameters(const lgbm_train_config& config, TrainWork& work) {
  const parameters::ParameterText parsed = parameters::ParameterText::parse(work.parameters);
  if (auto message = parameters::check_column_references(parsed, work.cols)) return message;
  const bool groups = has_groups(config);
  const parameters::TrainingRows rows{config.features,     work.rows, work.cols, config.row_major != 0,
                                      config.labels,       groups ? config.group_sizes : nullptr,
                                      groups ? config.group_count : 0, rounds_of(config)};
  return parameters::read_forced_files(parsed, rows, work.forced);
}

// Writes the checked bytes of each forced file to a private copy and names
// the copies in LightGBM's parameter text in place of the host's files, which
// LightGBM never opens.
// Copies that a process ended inside its call left behind (where the system
// cannot remove them itself) go first, whether this call makes any or not.
std::optional<std::string> hand_over_forced_files(TrainWork& work) {
  platform::remove_stale_private_copies();
  if (!work.forced.any_named) return std::nullopt;
  std::vector<std::string> paths;
  for (const parameters::ForcedFile& file : work.forced.files) {
    platform::PrivateFile copy;
    std::string reason;
    if (!copy.create(std::string_view(file.contents.bytes.get(), file.contents.size), reason)) {
      return "Failed to write LightGBM's copy of " + file.path + ": " + reason + ".";
    }
    paths.push_back(copy.narrow_path());
    work.forced_copies.push_back(std::move(copy));
  }
  const parameters::ParameterText parsed = parameters::ParameterText::parse(work.parameters);
  auto text = parameters::with_forced_copies(work.parameters, parsed, work.forced, paths);
  if (!text) {
    std::string names;
    for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
    return "LightGBM's copy of a forced file has a path that a parameter text cannot hold: " + names + ".";
  }
  work.parameters = std::move(*text);
  return std::nullopt;
}

// A forced split on a column that the dataset does not use would index
// LightGBM's per-column arrays with -1: each forced column must have bins.
Outcome check_forced_columns(const Dataset& dataset, const parameters::ForcedFiles& forced) {
  for (const parameters::ForcedSplitColumn& split : forced.split_columns) {
    int bins = 0;
    if (LGBM_DatasetGetFeatureNumBin(dataset.get(), split.column, &bins) != 0) {
      return Outcome::lightgbm_failure(messages::dataset_columns_failed);
    }
    if (bins <= 0) return Outcome::failure(parameters::unused_column_message(forced, split));
  }
  return Outcome::success();
}

// LightGBM names the columns Column_<i> with a C++ stream, which writes the
// index in digit groups where the C++ global locale has them (Column_1.114):
// the dataset gets the names in the classic form instead.
Outcome name_columns_classically(const Dataset& dataset, std::int32_t cols) {
  if (!StreamNumbers::of_global_locale().groups_digits()) return Outcome::success();
  std::vector<std::string> names(static_cast<std::size_t>(cols));
  std::vector<const char*> pointers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = "Column_" + std::to_string(i);
    pointers[i] = names[i].c_str();
  }
  if (LGBM_DatasetSetFeatureNames(dataset.get(), pointers.data(), cols) != 0) {
    return Outcome::lightgbm_failure(messages::feature_names_failed);
  }
  return Outcome::success();
}

// Every label must be finite as the 32-bit value LightGBM receives: NaN or
// an infinity trains "successfully" into constant or enormous predictions.
std::optional<std::string> check_labels(const lgbm_train_config& config, const TrainWork& work) {
  for (std::int32_t i = 0; i < work.rows; ++i) {
    if (std::isfinite(work.labels[i])) continue;
    std::string message = "Label of row " + std::to_string(i) + " is not a finite 32-bit value: ";
    trace::append_general(message, config.labels[i]);
    return message + ".";
  }
  return std::nullopt;
}

std::string request_line(const lgbm_train_config& config) {
  return "row_count=" + std::to_string(config.row_count) + ", column_count=" + std::to_string(config.column_count) +
         ", num_iterations=" + std::to_string(config.num_iterations);
}

// A positive whole number that the text sets for main_key, else fallback
// (LightGBM refuses a value that is not a number itself).
std::int64_t count_in(const parameters::ParameterText& parsed, std::string_view main_key, std::int64_t fallback) {
  const parameters::ParameterEntry* entry = parsed.find(main_key);
  if (entry == nullptr) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(entry->value.c_str(), &end, 10);
  return end != entry->value.c_str() && value > 0 ? value : fallback;
}

// What LightGBM will allocate for this training, from the call's shape and
// the parameters that size it.
TrainingShape training_shape(const TrainWork& work, int threads) {
  const parameters::ParameterText parsed = parameters::ParameterText::parse(work.parameters);
  TrainingShape shape;
  shape.rows = work.rows;
  shape.columns = work.cols;
  shape.trees_per_iteration = count_in(parsed, "num_class", 1);
  shape.leaves = count_in(parsed, "num_leaves", shape.leaves);
  shape.bins = count_in(parsed, "max_bin", shape.bins);
  shape.sample_rows = count_in(parsed, "bin_construct_sample_cnt", shape.sample_rows);
  shape.threads = threads;
  shape.linear_trees = asks_for_linear_trees(work.parameters.c_str());
  return shape;
}

// The memory for the model text of the trees trained, checked before
// LightGBM writes it (in an OpenMP loop over the trees).
std::optional<std::string> check_model_text_memory(const TrainWork& work, const TrainOutput& output) {
  const parameters::ParameterText parsed = parameters::ParameterText::parse(work.parameters);
  const std::int64_t trees = std::int64_t{output.iterations} * std::max(output.num_classes, 1);
  return check_memory(model_text_bytes(trees, count_in(parsed, "num_leaves", TrainingShape{}.leaves), work.cols),
                      "the model text of " + std::to_string(trees) + " trees and its copies");
}

std::string training_contents(const TrainWork& work) {
  return "LightGBM's dataset, histograms and score buffers for " + std::to_string(work.rows) + " rows x " +
         std::to_string(work.cols) + " columns";
}

// Runs the boosting rounds; false when LightGBM reports a failure.
bool run_iterations(const Booster& booster, std::int32_t rounds, std::int32_t& iterations) {
  for (std::int32_t i = 0; i < rounds; ++i) {
    int finished = 0;
    if (LGBM_BoosterUpdateOneIter(booster.get(), &finished) != 0) return false;
    iterations = i + 1;
    if (finished != 0) break;
  }
  return true;
}

// Steps from the folder preparation to the release of both handles. The
// handles are declared so that they go out of scope in the order the failure
// exits release them: prediction buffer, booster, dataset; the thread-count
// setting outlives them all.
Outcome train_with_handles(const lgbm_train_config& config, TrainWork& work, TrainOutput& output) {
  const char* host_text = is_non_empty(config.parameters) ? config.parameters : "";
  const parameters::ParameterText host = parameters::ParameterText::parse(host_text);
  if (auto network_error = parameters::check_network_keys(host)) return Outcome::failure(std::move(*network_error));
  const std::string threads_refused = thread_count_refusal(config.num_threads, host_text);
  if (!threads_refused.empty()) return Outcome::failure(threads_refused);
  if (auto key_error = check_host_keys(config, host)) return Outcome::failure(std::move(*key_error));
  std::string folder_error;
  if (!prepare_model_directory(config.model_path, folder_error)) return Outcome::failure(std::move(folder_error));
  if (auto path_error = check_model_path(config.model_path)) return Outcome::failure(std::move(*path_error));
  const char* message = nullptr;
  if (!fits_int32(config.row_count, work.rows) || !fits_int32(config.column_count, work.cols)) {
    return Outcome::failure(messages::counts_beyond_32_bits);
  }
  const bool groups = has_groups(config);
  if (groups) {
    if (const char* group_error = check_groups(config)) return Outcome::failure(group_error);
  }
  work.parameters = compose_train_parameters(config);
  if (auto parameter_error = check_parameters(config, work)) return Outcome::failure(std::move(*parameter_error));
  if (!copy_inputs(config, work, message)) return Outcome::failure(message);
  if (auto label_error = check_labels(config, work)) return Outcome::failure(std::move(*label_error));
  if (auto copy_error = hand_over_forced_files(work)) return Outcome::failure(std::move(*copy_error));
  trace::trace_matrix_preview("train.features", config.features, work.rows, work.cols);

  const CallThreadCount threads(work.parameters);
  if (!threads.refusal().empty()) return Outcome::failure(threads.refusal());
  trace_thread_shortfall("train", threads);
  if (auto memory_error = check_memory(training_bytes(training_shape(work, threads.threads())),
                                       training_contents(work))) {
    return Outcome::failure(std::move(*memory_error));
  }
  const char* parameters = threads.lightgbm_parameters().c_str();
  append_trace_line("train", "lightgbm_parameters=" + trace::visible_text(threads.lightgbm_parameters()));
  const DatasetSource source{config.features, work.rows, work.cols, config.row_major != 0, parameters};
  Dataset dataset;
  if (asks_for_linear_trees(parameters)) {
    append_trace_line("train", "dataset_from=whole_copy (linear trees)");
    if (create_dataset_from_whole_copy(source, dataset) != 0) return Outcome::lightgbm_failure(messages::dataset_failed);
  } else {
    const std::int32_t block_rows = block_rows_for(work.rows, work.cols, threads.threads());
    append_trace_line("train", "dataset_block_rows=" + std::to_string(block_rows) +
                                   ", blocks=" + std::to_string(block_count(work.rows, block_rows)));
    if (create_dataset_in_blocks(source, block_rows, dataset) != 0) {
      return Outcome::lightgbm_failure(messages::dataset_failed);
    }
  }
  append_trace_line("train", "dataset_created");
  if (Outcome names = name_columns_classically(dataset, work.cols); !names.ok()) return names;
  if (Outcome columns = check_forced_columns(dataset, work.forced); !columns.ok()) return columns;
  if (LGBM_DatasetSetField(dataset.get(), "label", work.labels.get(), work.rows, C_API_DTYPE_FLOAT32) != 0) {
    return Outcome::lightgbm_failure(messages::labels_failed);
  }
  append_trace_line("train", "labels_assigned");
  if (groups) {
    if (LGBM_DatasetSetField(dataset.get(), "group", config.group_sizes, config.group_count, C_API_DTYPE_INT32) != 0) {
      return Outcome::lightgbm_failure(messages::groups_failed);
    }
    append_trace_line("train", "groups_assigned");
  }

  Booster booster;
  if (LGBM_BoosterCreate(dataset.get(), parameters, booster.out()) != 0) {
    return Outcome::lightgbm_failure(messages::booster_failed);
  }
  append_trace_line("train", "booster_created");
  if (!run_iterations(booster, rounds_of(config), output.iterations)) {
    return Outcome::lightgbm_failure(messages::iterations_failed);
  }
  if (LGBM_BoosterGetNumClasses(booster.get(), &output.num_classes) != 0) {
    return Outcome::lightgbm_failure(messages::train_class_count_failed);
  }
  std::int64_t length = 0;
  if (LGBM_BoosterCalcNumPredict(booster.get(), work.rows, C_API_PREDICT_NORMAL, 0, -1, &length) != 0) {
    return Outcome::lightgbm_failure(messages::prediction_size_failed);
  }
  // Each block writes its rows' values at their place in the buffer, which
  // must therefore have room for every row's values.
  if (length <= 0 || length / work.rows < output.num_classes) {
    return Outcome::failure(messages::train_prediction_length_invalid);
  }
  append_trace_line("train.predict", "calc_num_predict=" + std::to_string(length));

  PredictionBuffer predictions = allocate_predictions(length);
  if (!predictions) return Outcome::failure(messages::prediction_buffer_failed);
  trace::trace_matrix_preview("train.predict.input", config.features, work.rows, work.cols);
  const std::int32_t block_rows = block_rows_for(work.rows, work.cols, threads.threads());
  append_trace_line("train.predict", "block_rows=" + std::to_string(block_rows) +
                                         ", blocks=" + std::to_string(block_count(work.rows, block_rows)));
  // The host's matrix is the caller's and unchanged for the call: read again
  // here, one block at a time. LightGBM rejects a null parameter text, so the
  // empty text goes as it is.
  const std::string prediction_text = in_sample_prediction_text(threads.lightgbm_parameters());
  const BlockPrediction prediction{booster.get(),          config.features, work.rows,
                                   work.cols,              config.row_major != 0 ? 1 : 0,
                                   output.num_classes,     -1,
                                   prediction_text.c_str(), predictions.get(),
                                   length};
  if (predict_in_blocks(prediction, block_rows, length) != 0) {
    return Outcome::lightgbm_failure(messages::train_predictions_failed);
  }
  append_trace_line("train.predict", "actual_length=" + std::to_string(length));
  if (is_non_empty(config.model_path)) {
    if (auto memory_error = check_model_text_memory(work, output)) return Outcome::failure(std::move(*memory_error));
    TrainedModel trained{output.iterations, output.num_classes, work.rows, work.cols, work.parameters, {}};
    for (const parameters::ForcedFile& file : work.forced.files) {
      trained.values_as_given.emplace_back(file.main_key, file.path);
    }
    Outcome saved = save_model_file(booster.get(), config.model_path, trained);
    if (!saved.ok()) return saved;
  }
  if (booster.release() != 0) return Outcome::lightgbm_failure(messages::booster_release_failed);
  if (dataset.release() != 0) return Outcome::lightgbm_failure(messages::dataset_release_failed);
  output.predictions = std::move(predictions);
  output.prediction_length = length;
  return Outcome::success();
}

}  // namespace

std::int32_t train_model(const lgbm_train_config* config, lgbm_train_result* result, char** error_message) {
  if (config == nullptr || result == nullptr) {
    return fail_with_message(error_message, messages::invalid_train_config);
  }
  trace::ensure_log_sink_registered();
  trace::ensure_module_paths_logged();
  if (config->row_count <= 0 || config->column_count <= 0 || config->features == nullptr ||
      config->labels == nullptr) {
    return fail_with_message(error_message,
                             messages::invalid_train_data);
  }
  append_trace_line("train", request_line(*config));

  TrainWork work;
  TrainOutput output;
  const Outcome outcome = train_with_handles(*config, work, output);
  if (!outcome.ok()) return outcome.report(error_message);

  result->predictions = output.predictions.release();
  result->prediction_length = output.prediction_length;
  result->num_classes = output.num_classes;
  result->iterations_completed = output.iterations;
  if (error_message != nullptr) *error_message = nullptr;
  return 0;
}

}  // namespace arbor::train
