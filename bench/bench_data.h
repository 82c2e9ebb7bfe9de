// Data for the benchmark: LightGBM's binary.train example when it is found,
// and larger matrices generated from it (or, without it, from a fixed rule).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int feature_count = 28;

struct Matrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<double> features;  // row by row
  std::vector<double> labels;
};

// Reads a tab-separated file of a label and 28 features per line. Empty when
// the file cannot be read.
Matrix read_binary_train(const std::string& path);

// rows generated from source: each row is a row of source picked at random,
// every feature scaled by 1 + 1% noise, its label kept. With an empty source
// the rows are uniform values with a label from a noisy linear rule.
Matrix generate_rows(const Matrix& source, std::int64_t rows, std::uint64_t seed);

}  // namespace bench
