// What reading and checking a model file costs beside LightGBM's own parse of
// the same text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

// Runs the case for each (label, model file) and returns its report (a
// Markdown table and a line of explanation).
std::string model_load_report(const std::vector<std::pair<std::string, std::string>>& models, int cores,
                              double scale);

}  // namespace bench
