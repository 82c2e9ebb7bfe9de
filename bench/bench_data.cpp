// Reading and generating the benchmark's matrices.
#include "bench_data.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace bench {

Matrix read_binary_train(const std::string& path) {
  Matrix matrix;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const char* cursor = line.c_str();
    char* end = nullptr;
    const double label = std::strtod(cursor, &end);
    if (end == cursor) return {};
    matrix.labels.push_back(label);
    for (int j = 0; j < feature_count; ++j) {
      cursor = end;
      const double value = std::strtod(cursor, &end);
      if (end == cursor) return {};
      matrix.features.push_back(value);
    }
    ++matrix.rows;
  }
  matrix.cols = matrix.rows > 0 ? feature_count : 0;
  return matrix;
}

Matrix generate_rows(const Matrix& source, std::int64_t rows, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Matrix matrix;
  matrix.rows = rows;
  matrix.cols = feature_count;
  matrix.features.resize(static_cast<std::size_t>(rows * feature_count));
  matrix.labels.resize(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    double* row = matrix.features.data() + i * feature_count;
    if (source.rows > 0) {
      const std::int64_t pick = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(source.rows));
      const double* from = source.features.data() + pick * feature_count;
      for (int j = 0; j < feature_count; ++j) row[j] = from[j] * (1.0 + noise(random));
      matrix.labels[i] = source.labels[pick];
    } else {
      double score = 0.0;
      for (int j = 0; j < feature_count; ++j) {
        row[j] = uniform(random);
        score += (j % 3 == 0 ? 1.0 : -0.4) * row[j] * (1 + j % 5);
      }
      matrix.labels[i] = score + 2.0 * uniform(random) > 0.0 ? 1.0 : 0.0;
    }
  }
  return matrix;
}

}  // namespace bench
