// The parts of a trained model's text that LightGBM writes with C++ streams
// in the C++ global locale, written again in the classic form, so that a
// host's locale changes no byte of the model file.
#pragma once

#include <string>
#include <string_view>

#include "lightgbm/stream_numbers.h"

namespace arbor::train {

// The model text with the numbers of feature_infos, of the objective line
// and of the parameters section as the classic locale writes them, where
// numbers says how LightGBM's streams wrote them. The array keys of the
// parameters section (feature_contri and the like), whose elements LightGBM
// joins with commas that a decimal comma makes ambiguous, are written from
// the values of lightgbm_parameters, the text LightGBM trained with; a line
// that does not read as LightGBM would have written it stays as it is.
std::string classic_model_text(std::string_view text, const StreamNumbers& numbers,
                               std::string_view lightgbm_parameters);

// How LightGBM's streams wrote text, read off its parameters section, for a
// library whose C++ runtime is not LightGBM's (StreamNumbers::of_global_locale
// sees only its own): a fraction whose value is known (learning_rate and the
// like, as given in lightgbm_parameters or by default) shows the decimal
// point, bin_construct_sample_cnt (200000 by default) the digit groups. The
// classic way where the lines show nothing else or read otherwise than
// expected.
StreamNumbers numbers_seen_in(std::string_view text, std::string_view lightgbm_parameters);

}  // namespace arbor::train
