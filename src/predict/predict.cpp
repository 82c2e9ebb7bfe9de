// lgbm_predict: loads the model file into a fresh booster, checks the column
// count against the model, predicts every row of the host's matrix from
// copies of one block of rows at a time and releases the booster before it
// returns.
#include "predict/predict.h"

#include <cstdlib>
#include <memory>

#include "call/block_predict.h"
#include "call/host_memory.h"
#include "call/limits.h"
#include "call/matrix_copy.h"
#include "call/messages.h"
#include "call/result.h"
#include "lightgbm/handles.h"
#include "lightgbm/memory_needs.h"
#include "lightgbm/thread_count.h"
#include "model_file/model_file.h"
#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor::predict {
namespace {

using trace::append_trace_line;

// What the call owns until its message is stored or its result written.
struct PredictWork {
  std::string parameters;
};

struct PredictOutput {
  PredictionBuffer predictions;
  std::int64_t length = 0;
  std::int32_t num_classes = 1;
};

std::string request_line(const lgbm_predict_config& config) {
  return "row_count=" + std::to_string(config.row_count) + ", column_count=" + std::to_string(config.column_count) +
         ", model_path=" + trace::visible_text(config.model_path);
}

std::string sample_line(const double* predictions, std::int64_t length) {
  std::string text = "prediction_sample=";
  const std::int64_t shown = length < 4 ? length : 4;
  for (std::int64_t k = 0; k < shown; ++k) {
    if (k > 0) text += " |";
    text += ' ';
    trace::append_general(text, predictions[k]);
  }
  return text;
}

// The model file read and checked by the library, then loaded from the
// reduced text: LightGBM's own file reader trusts what it reads. The text is
// gone once the booster holds the model.
Outcome load_booster(const char* model_path, Booster& booster, std::int32_t& model_max_iteration) {
  const int threads = platform::openmp_thread_setting();
  model_file::CheckedModel model = model_file::read_checked_model(model_path, threads);
  if (!model.ok()) return Outcome::failure(model.failure);
  model_file::choose_parse(model, threads);
  if (LGBM_BoosterLoadModelFromString(model.text.bytes.get(), &model_max_iteration, booster.out()) != 0) {
    return Outcome::lightgbm_failure(messages::model_load_failed);
  }
  return Outcome::success();
}

// Steps from the model load to the release of the booster. The prediction
// buffer is declared after the booster so that a failing prediction frees
// the buffer first.
Outcome predict_with_booster(const lgbm_predict_config& config, PredictWork& work, PredictOutput& output) {
  const std::string threads_refused = thread_count_refusal(config.num_threads, {});
  if (!threads_refused.empty()) return Outcome::failure(threads_refused);
  const CallThreadCount threads(compose_predict_parameters(config));
  if (!threads.refusal().empty()) return Outcome::failure(threads.refusal());
  trace_thread_shortfall("predict", threads);
  Booster booster;
  std::int32_t model_max_iteration = 0;
  const Outcome loaded = load_booster(config.model_path, booster, model_max_iteration);
  if (!loaded.ok()) return loaded;
  append_trace_line("predict", "booster_loaded");
  work.parameters = compose_predict_parameters(config);
  append_trace_line("predict",
                    "model_max_iteration=" + std::to_string(model_max_iteration) + ", parameters=" + work.parameters);

  std::int32_t rows = 0;
  std::int32_t cols = 0;
  if (!fits_int32(config.row_count, rows) || !fits_int32(config.column_count, cols)) {
    return Outcome::failure(messages::counts_beyond_32_bits);
  }
  append_trace_line("predict", "row_count32=" + std::to_string(rows) + ", column_count32=" + std::to_string(cols));
  std::int32_t model_num_feature = 0;
  if (LGBM_BoosterGetNumFeature(booster.get(), &model_num_feature) != 0) {
    return Outcome::lightgbm_failure(messages::feature_count_failed);
  }
  append_trace_line("predict", "model_num_feature=" + std::to_string(model_num_feature));
  if (model_num_feature != cols) {
    return Outcome::failure("Model expects " + std::to_string(model_num_feature) + " features but received " +
                            std::to_string(cols) + ".");
  }
  if (LGBM_BoosterGetNumClasses(booster.get(), &output.num_classes) != 0) {
    return Outcome::lightgbm_failure(messages::predict_class_count_failed);
  }
  append_trace_line("predict", "num_classes=" + std::to_string(output.num_classes));
  // LightGBM sizes the prediction by the class count but writes one value per
  // tree of an iteration: a model file in which the two differ would make it
  // write past the end of the prediction buffer.
  std::int32_t trees_per_iteration = 0;
  if (LGBM_BoosterNumModelPerIteration(booster.get(), &trees_per_iteration) != 0) {
    return Outcome::lightgbm_failure(messages::trees_per_iteration_failed);
  }
  if (trees_per_iteration != output.num_classes) {
    return Outcome::failure("Model has " + std::to_string(trees_per_iteration) + " trees per iteration for " +
                            std::to_string(output.num_classes) + " classes.");
  }
  const std::int32_t iteration = effective_iteration(config.num_iteration, model_max_iteration);
  append_trace_line("predict", "effective_iteration=" + std::to_string(iteration));

  std::int64_t calc_num_predict = 0;
  append_trace_line("predict", "calling_calc_num_predict");
  if (LGBM_BoosterCalcNumPredict(booster.get(), rows, C_API_PREDICT_NORMAL, 0, iteration, &calc_num_predict) != 0) {
    return Outcome::lightgbm_failure(messages::prediction_size_failed);
  }
  if (!matrix_fits_one_array(rows, cols)) return Outcome::failure(messages::matrix_too_large);
  append_trace_line("predict", "calc_num_predict=" + std::to_string(calc_num_predict));
  trace::trace_matrix_preview("predict.features", config.features, rows, cols);
  // Each block writes its rows' values at their place in the buffer, which
  // must therefore have room for every row's values.
  if (calc_num_predict <= 0 || calc_num_predict / rows < output.num_classes) {
    return Outcome::failure(messages::predict_prediction_length_invalid);
  }

  PredictionBuffer predictions = allocate_predictions(calc_num_predict);
  if (!predictions) return Outcome::failure(messages::prediction_buffer_failed);
  if (auto memory_error = check_memory(prediction_bytes(cols, threads.threads()),
                                       "LightGBM's row buffers for " + std::to_string(threads.threads()) +
                                           (threads.threads() == 1 ? " thread" : " threads"))) {
    return Outcome::failure(std::move(*memory_error));
  }
  trace::trace_matrix_preview("predict.input", config.features, rows, cols);
  append_trace_line("predict", "calling_predict_for_mat");
  append_trace_line("predict", "per_call_params=" + (work.parameters.empty() ? std::string("<none>") : work.parameters));
  const std::int32_t block_rows = block_rows_for(rows, cols, threads.threads());
  append_trace_line("predict", "block_rows=" + std::to_string(block_rows) +
                                   ", blocks=" + std::to_string(block_count(rows, block_rows)));
  // LightGBM rejects a null parameter text, so the empty text goes as it is.
  const BlockPrediction prediction{booster.get(), config.features, rows, cols, config.row_major != 0 ? 1 : 0,
                                   output.num_classes, iteration, threads.lightgbm_parameters().c_str(),
                                   predictions.get(), calc_num_predict};
  std::int64_t actual_length = 0;
  if (predict_in_blocks(prediction, block_rows, actual_length) != 0) {
    append_trace_line("predict", "predict_for_mat_failed");
    return Outcome::lightgbm_failure(messages::predictions_failed);
  }
  append_trace_line("predict", "predict_for_mat_success");
  if (booster.release() != 0) return Outcome::lightgbm_failure(messages::booster_release_failed);
  output.predictions = std::move(predictions);
  output.length = actual_length;
  return Outcome::success();
}

}  // namespace

std::int32_t predict_from_model_file(const lgbm_predict_config* config, lgbm_predict_result* result,
                                     char** error_message) {
  if (config == nullptr || result == nullptr) {
    return fail_with_message(error_message, messages::invalid_predict_config);
  }
  if (config->row_count <= 0 || config->column_count <= 0 || config->features == nullptr ||
      !is_non_empty(config->model_path)) {
    return fail_with_message(error_message, messages::invalid_predict_data);
  }
  trace::ensure_log_sink_registered();
  trace::ensure_module_paths_logged();
  append_trace_line("predict", request_line(*config));

  PredictWork work;
  PredictOutput output;
  const Outcome outcome = predict_with_booster(*config, work, output);
  if (!outcome.ok()) return outcome.report(error_message);

  // Composed before the result is written: nothing may fail after that.
  const std::string length_line = "actual_length=" + std::to_string(output.length);
  const std::string sample = output.length > 0 ? sample_line(output.predictions.get(), output.length) : std::string();
  result->predictions = output.predictions.release();
  result->prediction_length = output.length;
  result->num_classes = output.num_classes;
  append_trace_line("predict", length_line);
  if (!sample.empty()) append_trace_line("predict", sample);
  if (error_message != nullptr) *error_message = nullptr;
  return 0;
}

}  // namespace arbor::predict
