// The fixed failure texts of the two working exports, each named once. Texts
// composed with values (counts, paths, parameters) are made where the value
// is known.
#pragma once

namespace arbor::messages {

// Both pipelines.
inline constexpr const char* counts_beyond_32_bits =
    "LightGBM requires row and column counts to fit within 32-bit integers.";
inline constexpr const char* prediction_size_failed = "LightGBM failed to calculate prediction size.";
inline constexpr const char* prediction_buffer_failed = "Failed to allocate memory for LightGBM predictions.";
inline constexpr const char* booster_release_failed = "LightGBM failed to release booster resources.";

// The library's own bookkeeping.
inline constexpr const char* out_of_memory = "arbor ran out of memory while preparing the call.";
inline constexpr const char* matrix_too_large =
    "The feature matrix is too large to copy: row_count x column_count exceeds the addressable memory.";
inline constexpr const char* model_folder_failed = "Failed to create the folder for the model file.";
inline constexpr const char* model_path_unreadable = "The model path cannot be read as a file-system path.";
inline constexpr const char* internal_error = "arbor met an unexpected internal error.";
inline constexpr const char* no_message = "Unknown LightGBM error.";

// Training.
inline constexpr const char* invalid_train_config = "Invalid training configuration supplied to arbor.";
inline constexpr const char* invalid_train_data =
    "Training data must contain at least one row and column with valid feature and label pointers.";
inline constexpr const char* group_not_positive = "LightGBM group counts must be positive.";
inline constexpr const char* group_sum_mismatch = "Sum of LightGBM group counts must equal the number of rows.";
inline constexpr const char* dataset_failed = "LightGBM failed to create dataset from matrix.";
inline constexpr const char* feature_names_failed = "LightGBM failed to name the dataset's columns.";
inline constexpr const char* labels_failed = "LightGBM failed to assign labels to dataset.";
inline constexpr const char* groups_failed = "LightGBM failed to assign group identifiers.";
inline constexpr const char* dataset_columns_failed = "LightGBM failed to report which columns the dataset uses.";
inline constexpr const char* booster_failed = "LightGBM failed to create booster.";
inline constexpr const char* iterations_failed = "LightGBM failed during training iterations.";
inline constexpr const char* train_class_count_failed = "LightGBM failed to determine class count.";
inline constexpr const char* train_prediction_length_invalid =
    "LightGBM reported an invalid prediction length during training.";
inline constexpr const char* train_predictions_failed = "LightGBM failed to generate predictions for training data.";
inline constexpr const char* model_save_failed = "LightGBM failed to save the trained model to disk.";
inline constexpr const char* dataset_release_failed = "LightGBM failed to release dataset resources.";

// Training parameters: each text follows "Parameter <key as written>=<value>"
// (for a list, then ": <the element>").
inline constexpr const char* integer_beyond_32_bits =
    " is outside the 32-bit integers that LightGBM reads it into, which would turn it into ";
inline constexpr const char* integer_beyond_8_bits =
    " is outside -128 to 127, the 8-bit integers that LightGBM reads it into, which would turn it into ";
inline constexpr const char* early_stopping_without_validation =
    " stops training early on validation data, which lgbm_train does not take: every round would run. "
    "Give the rounds wanted as num_iterations instead.";
inline constexpr const char* column_key_label =
    " names a column of a data file, which LightGBM reads only when it loads one: the labels come from the record's "
    "labels.";
inline constexpr const char* column_key_weight =
    " names a column of a data file, which LightGBM reads only when it loads one: through lgbm_train that column would "
    "be trained on as a feature, unweighted.";
inline constexpr const char* column_key_group =
    " names a column of a data file, which LightGBM reads only when it loads one: query groups come from the record's "
    "group_sizes.";
inline constexpr const char* column_key_ignore =
    " names columns of a data file, which LightGBM reads only when it loads one: through lgbm_train they would be "
    "trained on. Leave them out of the matrix instead.";
inline constexpr const char* input_model_not_continued =
    " asks to continue training a saved model, which lgbm_train does not do: LightGBM would train a new model from "
    "scratch.";
inline constexpr const char* task_not_training = " asks for another task than training, the only one lgbm_train runs.";
inline constexpr const char* rounds_disagree_prefix = " asks for ";  // "<n> rounds, but the call runs <m> ..."
inline constexpr const char* rounds_disagree_suffix =
    " (the record's num_iterations, or 100 when it is 0 or less): give the count once, or the same in both.";

// Prediction.
inline constexpr const char* invalid_predict_config = "Invalid prediction configuration supplied to arbor.";
inline constexpr const char* invalid_predict_data = "Prediction data must include features and a valid model path.";
inline constexpr const char* model_load_failed = "LightGBM failed to load the saved model.";
inline constexpr const char* feature_count_failed = "LightGBM failed to read model feature count.";
inline constexpr const char* predict_class_count_failed = "LightGBM failed to determine class count during prediction.";
inline constexpr const char* trees_per_iteration_failed = "LightGBM failed to read the model's trees per iteration.";
inline constexpr const char* predict_prediction_length_invalid =
    "LightGBM reported an invalid prediction length during inference.";
inline constexpr const char* predictions_failed = "LightGBM failed to generate predictions.";

// A model file of another format, by its first bytes:
// "Model file <path> is " + the format + not_a_text_model.
inline constexpr const char* not_a_text_model = ", not a LightGBM text model.";
inline constexpr const char* json_file = "a JSON file";
inline constexpr const char* zip_file = "a zip archive";
inline constexpr const char* onnx_file = "an ONNX model";
inline constexpr const char* lightgbm_dataset_file = "a LightGBM binary dataset";
inline constexpr const char* gzip_file = "a gzip-compressed file";
inline constexpr const char* pickle_file = "a Python pickle";

}  // namespace arbor::messages
