// Order statistics of a handful of samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

// Linear interpolation between the closest ranks; q in [0, 1].
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double position = q * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * fraction;
}

inline double median(const std::vector<double>& values) { return quantile(values, 0.5); }

}  // namespace bench
