// The clocking interposer: one definition per LightGBM C function that arbor
// calls, each timing the real function found further down the lookup order.
#include "lgbm_clock.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <LightGBM/c_api.h>

namespace lgbm_clock {
namespace {

using LogCallback = void (*)(const char*);

struct ThreadState {
  Reading reading;
  std::int64_t last_end = 0;
  int depth = 0;
  bool direct = false;
  bool sink_registered = false;
  LogCallback forward = nullptr;
};

thread_local ThreadState state;

void* real_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "lgbm_clock: %s not found after the interposer\n", name);
    std::abort();
  }
  return symbol;
}

// Clocks the outermost LightGBM call of the thread.
class Scope {
 public:
  explicit Scope(const char* name) noexcept : outermost_(state.depth++ == 0), start_(outermost_ ? now_ns() : 0) {
    if (outermost_ && state.reading.gap_count < max_gaps) {
      state.reading.gaps[state.reading.gap_count++] = {name, start_ - state.last_end};
    }
  }
  ~Scope() {
    --state.depth;
    if (outermost_) {
      state.last_end = now_ns();
      state.reading.lightgbm_ns += state.last_end - start_;
      ++state.reading.calls;
    }
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool outermost_;
  std::int64_t start_;
};

extern "C" void clocked_sink(const char* message) {
  ++state.reading.log_messages;
  if (state.direct || state.forward == nullptr) return;
  const std::int64_t start = now_ns();
  state.forward(message);
  state.reading.callback_ns += now_ns() - start;
}

int register_sink() {
  static const auto real = reinterpret_cast<int (*)(LogCallback)>(real_symbol("LGBM_RegisterLogCallback"));
  state.sink_registered = true;
  return real(&clocked_sink);
}

}  // namespace

Reading read() noexcept {
  Reading reading = state.reading;
  reading.tail_ns = now_ns() - state.last_end;
  return reading;
}

void reset() noexcept {
  state.reading = Reading{};
  state.last_end = now_ns();
}

void set_direct_mode(bool direct) noexcept {
  state.direct = direct;
  if (direct && !state.sink_registered) register_sink();
}

std::int64_t now_ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace lgbm_clock

using lgbm_clock::Scope;

#define ARBOR_BENCH_CLOCKED(result, name, parameters, arguments)                                    \
  extern "C" result name parameters {                                                               \
    static const auto real = reinterpret_cast<decltype(&name)>(lgbm_clock::real_symbol(#name));    \
    Scope scope(#name);                                                                             \
    return real arguments;                                                                          \
  }

extern "C" int LGBM_RegisterLogCallback(void (*callback)(const char*)) {
  Scope scope("LGBM_RegisterLogCallback");
  lgbm_clock::state.forward = callback;
  return lgbm_clock::register_sink();
}

ARBOR_BENCH_CLOCKED(const char*, LGBM_GetLastError, (), ())
ARBOR_BENCH_CLOCKED(int, LGBM_DatasetCreateFromMat,
                    (const void* data, int data_type, int32_t nrow, int32_t ncol, int is_row_major,
                     const char* parameters, const DatasetHandle reference, DatasetHandle* out),
                    (data, data_type, nrow, ncol, is_row_major, parameters, reference, out))
ARBOR_BENCH_CLOCKED(int, LGBM_GetSampleCount, (int32_t num_total_row, const char* parameters, int* out),
                    (num_total_row, parameters, out))
ARBOR_BENCH_CLOCKED(int, LGBM_SampleIndices,
                    (int32_t num_total_row, const char* parameters, void* out, int32_t* out_len),
                    (num_total_row, parameters, out, out_len))
ARBOR_BENCH_CLOCKED(int, LGBM_DatasetCreateFromSampledColumn,
                    (double** sample_data, int** sample_indices, int32_t ncol, const int* num_per_col,
                     int32_t num_sample_row, int32_t num_local_row, int64_t num_dist_row, const char* parameters,
                     DatasetHandle* out),
                    (sample_data, sample_indices, ncol, num_per_col, num_sample_row, num_local_row, num_dist_row,
                     parameters, out))
ARBOR_BENCH_CLOCKED(int, LGBM_DatasetPushRows,
                    (DatasetHandle dataset, const void* data, int data_type, int32_t nrow, int32_t ncol,
                     int32_t start_row),
                    (dataset, data, data_type, nrow, ncol, start_row))
ARBOR_BENCH_CLOCKED(int, LGBM_DatasetSetField,
                    (DatasetHandle handle, const char* field_name, const void* field_data, int num_element, int type),
                    (handle, field_name, field_data, num_element, type))
ARBOR_BENCH_CLOCKED(int, LGBM_DatasetFree, (DatasetHandle handle), (handle))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterCreate, (const DatasetHandle train_data, const char* parameters, BoosterHandle* out),
                    (train_data, parameters, out))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterCreateFromModelfile,
                    (const char* filename, int* out_num_iterations, BoosterHandle* out),
                    (filename, out_num_iterations, out))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterLoadModelFromString,
                    (const char* model_str, int* out_num_iterations, BoosterHandle* out),
                    (model_str, out_num_iterations, out))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterFree, (BoosterHandle handle), (handle))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterUpdateOneIter, (BoosterHandle handle, int* produced_empty_tree),
                    (handle, produced_empty_tree))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterGetNumClasses, (BoosterHandle handle, int* out_len), (handle, out_len))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterGetNumFeature, (BoosterHandle handle, int* out_len), (handle, out_len))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterCalcNumPredict,
                    (BoosterHandle handle, int num_row, int predict_type, int start_iteration, int num_iteration,
                     int64_t* out_len),
                    (handle, num_row, predict_type, start_iteration, num_iteration, out_len))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterPredictForMat,
                    (BoosterHandle handle, const void* data, int data_type, int32_t nrow, int32_t ncol,
                     int is_row_major, int predict_type, int start_iteration, int num_iteration,
                     const char* parameter, int64_t* out_len, double* out_result),
                    (handle, data, data_type, nrow, ncol, is_row_major, predict_type, start_iteration, num_iteration,
                     parameter, out_len, out_result))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterSaveModel,
                    (BoosterHandle handle, int start_iteration, int num_iteration, int feature_importance_type,
                     const char* filename),
                    (handle, start_iteration, num_iteration, feature_importance_type, filename))
ARBOR_BENCH_CLOCKED(int, LGBM_BoosterSaveModelToString,
                    (BoosterHandle handle, int start_iteration, int num_iteration, int feature_importance_type,
                     int64_t buffer_len, int64_t* out_len, char* out_str),
                    (handle, start_iteration, num_iteration, feature_importance_type, buffer_len, out_len, out_str))

// arbor flushes the model file and its folder to the disk before it reports
// a save; the direct path's LGBM_BoosterSaveModel flushes nothing.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(lgbm_clock::real_symbol("fsync"));
  const std::int64_t start = lgbm_clock::now_ns();
  const int status = real(fd);
  if (lgbm_clock::state.depth == 0) {
    lgbm_clock::state.reading.fsync_ns += lgbm_clock::now_ns() - start;
    ++lgbm_clock::state.reading.fsyncs;
  }
  return status;
}
