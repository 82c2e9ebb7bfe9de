// The two ways a host can do the same work: through arbor's exports, or by
// calling LightGBM's C API itself. Each call is timed on the calling thread,
// with the time spent inside LGBM_* calls read from the interposer.
#pragma once

#include <cstdint>
#include <string>

#include "lgbm_clock.h"

namespace bench {

struct CallTiming {
  std::int64_t wall_ns = 0;
  std::int64_t lightgbm_ns = 0;  // inside LGBM_* calls, minus the forwarded log callback
  std::int64_t calls = 0;        // LGBM_* calls made
  std::int64_t log_messages = 0; // messages LightGBM logged on this thread
  lgbm_clock::Reading clock;     // with the caller's own time between the LGBM_* calls
  // The caller's own time inside the call: everything that is not LightGBM.
  std::int64_t own_ns() const { return wall_ns - lightgbm_ns; }
};

struct PredictWork {
  const double* features = nullptr;  // row by row
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::string model_path;
  int num_threads = 0;  // 0: LightGBM's own setting
};

struct TrainWork {
  const double* features = nullptr;  // row by row
  const double* labels = nullptr;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  int iterations = 100;
  std::string parameters;
  std::string model_path;
  int num_threads = 0;
};

// Both paths free what they get back (the predictions) inside the timing.
CallTiming predict_direct(const PredictWork& work);
CallTiming predict_arbor(const PredictWork& work);
CallTiming train_direct(const TrainWork& work);
CallTiming train_arbor(const TrainWork& work);

// The parameter text arbor hands LightGBM for these settings; the direct
// path uses the same.
std::string train_parameter_text(const TrainWork& work);
std::string predict_parameter_text(const PredictWork& work);

}  // namespace bench
