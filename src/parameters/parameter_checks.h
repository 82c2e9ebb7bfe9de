// Checks of a training parameter text that LightGBM itself leaves undone:
// values that it uses as column indices or per-column lengths without
// comparing them with the matrix (the files it reads: forced_files.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "parameters/parameter_text.h"

namespace arbor::parameters {

// The message for the first key whose column indices fall outside
// 0..column_count-1, or whose per-column list is shorter than column_count,
// or for a monotone constraint on a column that categorical_feature lists;
// nothing when every such key can work.
std::optional<std::string> check_column_references(const ParameterText& text, std::int32_t column_count);

// The message for a key that asks for LightGBM's distributed training
// (num_machines other than 1, machines, machine_list_filename, or an alias of
// one), which the library does not run; nothing when the text trains alone.
std::optional<std::string> check_network_keys(const ParameterText& text);

// The message for the first integer (or element of an integer list) of any
// key LightGBM knows that lies outside the width LightGBM reads it into: 32
// bits, 8 for monotone_constraints. LightGBM's reader wraps such a value
// around without a word. Repeats and aliases that LightGBM ignores count too.
std::optional<std::string> check_integer_ranges(const ParameterText& text);

// The message for the first key that does nothing through lgbm_train or
// does something else than asked: early_stopping_round above 0, the
// *_column keys, input_model, a task other than training, a round count
// (num_iterations or an alias) other than rounds, the count the call runs.
std::optional<std::string> check_training_keys(const ParameterText& text, std::int32_t rounds);

// "key=value, ..." of the keys that change nothing about the model
// (metrics, file names of LightGBM's command line, prediction keys) and of
// keys LightGBM does not know; empty when there are none.
std::string keys_without_effect_text(const ParameterText& text);

}  // namespace arbor::parameters
