// Definitions of the LGBM_* functions that arbor calls. Each one is recorded,
// may be made to fail, and otherwise goes to the real LightGBM, found with
// dlsym(RTLD_NEXT) (the next library after this one in the lookup order).
#include "lightgbm_interposer.h"

#include <LightGBM/c_api.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

extern "C" int omp_get_max_threads(void);

namespace {

std::mutex state_lock;
std::vector<fault_call> calls;
std::map<std::string, int> calls_per_name;
std::size_t fail_nth = 0;
std::string fail_name;
int fail_k = 0;
std::string fail_text;
bool calc_override = false;
std::int64_t calc_length = 0;
bool predict_override = false;
std::int64_t predict_length = 0;
int finish_k = 0;
std::string throw_name;
std::string throw_what;
std::int64_t model_text_shortfall = 0;
std::int64_t model_text_growth = 0;
bool model_text_asked = false;
std::string last_model_text;
std::unordered_set<void*> live_datasets;
std::unordered_set<void*> live_boosters;

// The text that LGBM_GetLastError reports after an injected failure.
thread_local bool error_pending = false;
thread_local std::string error_text;

template <class Function>
Function real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "lightgbm_interposer: no real %s after the interposer (%s)\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

// How deep the thread is inside interposed calls; every wrapper opens with
// REAL, so the interposer's own work counts as inside LightGBM too.
thread_local int lightgbm_depth = 0;
struct InsideLightGBM {
  InsideLightGBM() { ++lightgbm_depth; }
  ~InsideLightGBM() { --lightgbm_depth; }
  InsideLightGBM(const InsideLightGBM&) = delete;
  InsideLightGBM& operator=(const InsideLightGBM&) = delete;
};

#define REAL(function)                      \
  const InsideLightGBM inside_lightgbm;     \
  static const auto real_function = real<decltype(&function)>(#function)

// LightGBM keeps its log callback per thread; so does the trampoline that
// runs the registered callback back outside LightGBM.
thread_local void (*registered_callback)(const char*) = nullptr;

extern "C" void callback_outside_lightgbm(const char* message) {
  const int depth = lightgbm_depth;
  lightgbm_depth = 0;
  registered_callback(message);
  lightgbm_depth = depth;
}

struct Entry {
  std::size_t index;
  bool fail;
};

// Records the start of a call and decides whether it fails. A release or
// LGBM_GetLastError keeps a pending injected error text; any other call
// drops it.
Entry begin(const char* name, bool keeps_error = false) {
  if (!keeps_error) error_pending = false;
  std::lock_guard<std::mutex> guard(state_lock);
  fault_call call{};
  std::snprintf(call.name, sizeof call.name, "%s", name);
  call.openmp_threads = omp_get_max_threads();
  calls.push_back(call);
  const int k = ++calls_per_name[name];
  if (!throw_name.empty() && throw_name == name) throw std::runtime_error(throw_what);
  const bool fail = calls.size() == fail_nth || (k == fail_k && fail_name == name);
  return Entry{calls.size() - 1, fail};
}

template <class Edit>
void edit(std::size_t index, Edit change) {
  std::lock_guard<std::mutex> guard(state_lock);
  change(calls[index]);
}

int finish(const Entry& entry, int status) {
  edit(entry.index, [&](fault_call& call) { call.status = status; });
  return status;
}

int inject(const Entry& entry) {
  {
    std::lock_guard<std::mutex> guard(state_lock);
    error_text = fail_text;
    calls[entry.index].injected = 1;
    calls[entry.index].status = -1;
  }
  error_pending = true;
  return -1;
}

void set_text(fault_call& call, const char* text) {
  call.text_pointer = text;
  call.text_given = text != nullptr;
  if (text != nullptr) std::snprintf(call.text, sizeof call.text, "%s", text);
}

void set_values(fault_call& call, const void* data, int type, std::int64_t count) {
  if (data == nullptr) return;
  const int shown = static_cast<int>(count < FAULT_VALUES_MAX ? (count < 0 ? 0 : count) : FAULT_VALUES_MAX);
  for (int i = 0; i < shown; ++i) {
    switch (type) {
      case C_API_DTYPE_FLOAT32: call.values[i] = static_cast<const float*>(data)[i]; break;
      case C_API_DTYPE_FLOAT64: call.values[i] = static_cast<const double*>(data)[i]; break;
      case C_API_DTYPE_INT32: call.values[i] = static_cast<const std::int32_t*>(data)[i]; break;
      case C_API_DTYPE_INT64: call.values[i] = static_cast<double>(static_cast<const std::int64_t*>(data)[i]); break;
      default: return;
    }
  }
  call.value_count = shown;
}

void track(std::unordered_set<void*>& live, void* handle) {
  std::lock_guard<std::mutex> guard(state_lock);
  live.insert(handle);
}

void untrack(std::unordered_set<void*>& live, void* handle) {
  std::lock_guard<std::mutex> guard(state_lock);
  live.erase(handle);
}

// The two ways of loading a booster: from a file name or from a model text,
// recorded alike (the text as the call's text, the iterations it reports).
// Set on a thread while LightGBM itself (not the interposer) loads a model.
thread_local int loading_model = 0;

template <class Load>
int load_booster(const char* name, Load real_load, const char* text, int* out_num_iterations, BoosterHandle* out) {
  const Entry entry = begin(name);
  edit(entry.index, [&](fault_call& call) { set_text(call, text); });
  if (entry.fail) return inject(entry);
  ++loading_model;
  const int status = real_load(text, out_num_iterations, out);
  --loading_model;
  if (status == 0) {
    track(live_boosters, *out);
    edit(entry.index, [&](fault_call& call) {
      call.created = *out;
      call.num_iteration = *out_num_iterations;
    });
  }
  return finish(entry, status);
}

}  // namespace

extern "C" {

FAULT_API void fault_reset(void) {
  std::lock_guard<std::mutex> guard(state_lock);
  calls.clear();
  calls_per_name.clear();
  fail_nth = 0;
  fail_name.clear();
  fail_k = 0;
  fail_text.clear();
  calc_override = false;
  predict_override = false;
  finish_k = 0;
  throw_name.clear();
  throw_what.clear();
  model_text_shortfall = 0;
  model_text_growth = 0;
  model_text_asked = false;
  last_model_text.clear();
  error_pending = false;
}

FAULT_API size_t fault_call_count(void) {
  std::lock_guard<std::mutex> guard(state_lock);
  return calls.size();
}

FAULT_API const fault_call* fault_call_at(size_t index) {
  std::lock_guard<std::mutex> guard(state_lock);
  return index < calls.size() ? &calls[index] : nullptr;
}

FAULT_API void fault_fail_nth_call(size_t n, const char* text) {
  std::lock_guard<std::mutex> guard(state_lock);
  fail_nth = n;
  fail_text = text != nullptr ? text : "";
}

FAULT_API void fault_fail_call_of(const char* name, int k, const char* text) {
  std::lock_guard<std::mutex> guard(state_lock);
  fail_name = name;
  fail_k = k;
  fail_text = text != nullptr ? text : "";
}

FAULT_API void fault_throw_in_call_of(const char* name, const char* what) {
  std::lock_guard<std::mutex> guard(state_lock);
  throw_name = name;
  throw_what = what;
}

FAULT_API void fault_set_calc_num_predict(int64_t length) {
  std::lock_guard<std::mutex> guard(state_lock);
  calc_override = true;
  calc_length = length;
}

FAULT_API void fault_set_predict_length(int64_t length) {
  std::lock_guard<std::mutex> guard(state_lock);
  predict_override = true;
  predict_length = length;
}

FAULT_API void fault_finish_on_update(int k) {
  std::lock_guard<std::mutex> guard(state_lock);
  finish_k = k;
}

FAULT_API void fault_understate_model_text(int64_t bytes) {
  std::lock_guard<std::mutex> guard(state_lock);
  model_text_shortfall = bytes;
}

FAULT_API void fault_grow_model_text(int64_t bytes) {
  std::lock_guard<std::mutex> guard(state_lock);
  model_text_growth = bytes;
}

FAULT_API const char* fault_last_model_text(void) {
  std::lock_guard<std::mutex> guard(state_lock);
  return last_model_text.c_str();
}

FAULT_API int fault_live_datasets(void) {
  std::lock_guard<std::mutex> guard(state_lock);
  return static_cast<int>(live_datasets.size());
}

FAULT_API int fault_live_boosters(void) {
  std::lock_guard<std::mutex> guard(state_lock);
  return static_cast<int>(live_boosters.size());
}

FAULT_API int fault_lightgbm_depth(void) { return lightgbm_depth; }

FAULT_API int fault_inside_model_load(void) { return loading_model > 0 && lightgbm_depth > 0 ? 1 : 0; }

// The interposed LightGBM functions.

const char* LGBM_GetLastError() {
  REAL(LGBM_GetLastError);
  const Entry entry = begin("LGBM_GetLastError", true);
  const char* text = error_pending ? error_text.c_str() : real_function();
  edit(entry.index, [&](fault_call& call) { set_text(call, text); });
  return text;
}

int LGBM_RegisterLogCallback(void (*callback)(const char*)) {
  REAL(LGBM_RegisterLogCallback);
  const Entry entry = begin("LGBM_RegisterLogCallback");
  edit(entry.index, [&](fault_call& call) { call.data = reinterpret_cast<const void*>(callback); });
  if (entry.fail) return inject(entry);
  registered_callback = callback;
  return finish(entry, real_function(callback != nullptr ? &callback_outside_lightgbm : nullptr));
}

int LGBM_DatasetCreateFromMat(const void* data, int data_type, int32_t nrow, int32_t ncol, int is_row_major,
                              const char* parameters, const DatasetHandle reference, DatasetHandle* out) {
  REAL(LGBM_DatasetCreateFromMat);
  const Entry entry = begin("LGBM_DatasetCreateFromMat");
  edit(entry.index, [&](fault_call& call) {
    call.data = data;
    call.data_type = data_type;
    call.rows = nrow;
    call.cols = ncol;
    call.layout = is_row_major;
    call.reference = reference;
    set_text(call, parameters);
    set_values(call, data, data_type, static_cast<std::int64_t>(nrow) * ncol);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(data, data_type, nrow, ncol, is_row_major, parameters, reference, out);
  if (status == 0) {
    track(live_datasets, *out);
    edit(entry.index, [&](fault_call& call) { call.created = *out; });
  }
  return finish(entry, status);
}

int LGBM_GetSampleCount(int32_t num_total_row, const char* parameters, int* out) {
  REAL(LGBM_GetSampleCount);
  const Entry entry = begin("LGBM_GetSampleCount");
  edit(entry.index, [&](fault_call& call) {
    call.rows = num_total_row;
    set_text(call, parameters);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(num_total_row, parameters, out);
  if (status == 0) edit(entry.index, [&](fault_call& call) { call.length_out = *out; });
  return finish(entry, status);
}

int LGBM_SampleIndices(int32_t num_total_row, const char* parameters, void* out, int32_t* out_len) {
  REAL(LGBM_SampleIndices);
  const Entry entry = begin("LGBM_SampleIndices");
  edit(entry.index, [&](fault_call& call) {
    call.rows = num_total_row;
    set_text(call, parameters);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(num_total_row, parameters, out, out_len);
  if (status == 0) {
    edit(entry.index, [&](fault_call& call) {
      call.length_out = *out_len;
      set_values(call, out, C_API_DTYPE_INT32, *out_len);
    });
  }
  return finish(entry, status);
}

int LGBM_DatasetCreateFromSampledColumn(double** sample_data, int** sample_indices, int32_t ncol,
                                        const int* num_per_col, int32_t num_sample_row, int32_t num_local_row,
                                        int64_t num_dist_row, const char* parameters, DatasetHandle* out) {
  REAL(LGBM_DatasetCreateFromSampledColumn);
  const Entry entry = begin("LGBM_DatasetCreateFromSampledColumn");
  edit(entry.index, [&](fault_call& call) {
    call.rows = num_local_row;
    call.cols = ncol;
    call.length_in = num_sample_row;
    call.length_out = num_dist_row;
    set_text(call, parameters);
    if (ncol > 0) set_values(call, sample_data[0], C_API_DTYPE_FLOAT64, num_per_col[0]);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(sample_data, sample_indices, ncol, num_per_col, num_sample_row, num_local_row,
                                   num_dist_row, parameters, out);
  if (status == 0) {
    track(live_datasets, *out);
    edit(entry.index, [&](fault_call& call) { call.created = *out; });
  }
  return finish(entry, status);
}

int LGBM_DatasetPushRows(DatasetHandle dataset, const void* data, int data_type, int32_t nrow, int32_t ncol,
                         int32_t start_row) {
  REAL(LGBM_DatasetPushRows);
  const Entry entry = begin("LGBM_DatasetPushRows");
  edit(entry.index, [&](fault_call& call) {
    call.handle = dataset;
    call.data = data;
    call.data_type = data_type;
    call.rows = nrow;
    call.cols = ncol;
    call.start_row = start_row;
    set_values(call, data, data_type, static_cast<std::int64_t>(nrow) * ncol);
  });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(dataset, data, data_type, nrow, ncol, start_row));
}

int LGBM_DatasetSetField(DatasetHandle handle, const char* field_name, const void* field_data, int num_element,
                         int type) {
  REAL(LGBM_DatasetSetField);
  const Entry entry = begin("LGBM_DatasetSetField");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    set_text(call, field_name);
    call.data = field_data;
    call.rows = num_element;
    call.data_type = type;
    set_values(call, field_data, type, num_element);
  });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(handle, field_name, field_data, num_element, type));
}

int LGBM_DatasetFree(DatasetHandle handle) {
  REAL(LGBM_DatasetFree);
  const Entry entry = begin("LGBM_DatasetFree", true);
  edit(entry.index, [&](fault_call& call) { call.handle = handle; });
  const int status = real_function(handle);
  if (status == 0) untrack(live_datasets, handle);
  if (entry.fail) return inject(entry);
  return finish(entry, status);
}

int LGBM_DatasetGetFeatureNumBin(DatasetHandle handle, int feature, int* out) {
  REAL(LGBM_DatasetGetFeatureNumBin);
  const Entry entry = begin("LGBM_DatasetGetFeatureNumBin");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    call.cols = feature;
  });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(handle, feature, out));
}

int LGBM_BoosterCreate(const DatasetHandle train_data, const char* parameters, BoosterHandle* out) {
  REAL(LGBM_BoosterCreate);
  const Entry entry = begin("LGBM_BoosterCreate");
  edit(entry.index, [&](fault_call& call) {
    call.handle = train_data;
    set_text(call, parameters);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(train_data, parameters, out);
  if (status == 0) {
    track(live_boosters, *out);
    edit(entry.index, [&](fault_call& call) { call.created = *out; });
  }
  return finish(entry, status);
}

int LGBM_BoosterCreateFromModelfile(const char* filename, int* out_num_iterations, BoosterHandle* out) {
  REAL(LGBM_BoosterCreateFromModelfile);
  return load_booster("LGBM_BoosterCreateFromModelfile", real_function, filename, out_num_iterations, out);
}

int LGBM_BoosterLoadModelFromString(const char* model_str, int* out_num_iterations, BoosterHandle* out) {
  REAL(LGBM_BoosterLoadModelFromString);
  return load_booster("LGBM_BoosterLoadModelFromString", real_function, model_str, out_num_iterations, out);
}

int LGBM_BoosterFree(BoosterHandle handle) {
  REAL(LGBM_BoosterFree);
  const Entry entry = begin("LGBM_BoosterFree", true);
  edit(entry.index, [&](fault_call& call) { call.handle = handle; });
  const int status = real_function(handle);
  if (status == 0) untrack(live_boosters, handle);
  if (entry.fail) return inject(entry);
  return finish(entry, status);
}

int LGBM_BoosterUpdateOneIter(BoosterHandle handle, int* is_finished) {
  REAL(LGBM_BoosterUpdateOneIter);
  const Entry entry = begin("LGBM_BoosterUpdateOneIter");
  edit(entry.index, [&](fault_call& call) { call.handle = handle; });
  if (entry.fail) return inject(entry);
  const int status = real_function(handle, is_finished);
  if (status == 0) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (calls_per_name["LGBM_BoosterUpdateOneIter"] == finish_k) *is_finished = 1;
  }
  return finish(entry, status);
}

int LGBM_BoosterGetNumClasses(BoosterHandle handle, int* out_len) {
  REAL(LGBM_BoosterGetNumClasses);
  const Entry entry = begin("LGBM_BoosterGetNumClasses");
  edit(entry.index, [&](fault_call& call) { call.handle = handle; });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(handle, out_len));
}

int LGBM_BoosterGetNumFeature(BoosterHandle handle, int* out_len) {
  REAL(LGBM_BoosterGetNumFeature);
  const Entry entry = begin("LGBM_BoosterGetNumFeature");
  edit(entry.index, [&](fault_call& call) { call.handle = handle; });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(handle, out_len));
}

int LGBM_BoosterCalcNumPredict(BoosterHandle handle, int num_row, int predict_type, int start_iteration,
                               int num_iteration, int64_t* out_len) {
  REAL(LGBM_BoosterCalcNumPredict);
  const Entry entry = begin("LGBM_BoosterCalcNumPredict");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    call.rows = num_row;
    call.predict_type = predict_type;
    call.start_iteration = start_iteration;
    call.num_iteration = num_iteration;
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(handle, num_row, predict_type, start_iteration, num_iteration, out_len);
  if (status == 0) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (calc_override) *out_len = calc_length;
    calls[entry.index].length_out = *out_len;
  }
  return finish(entry, status);
}

int LGBM_BoosterPredictForMat(BoosterHandle handle, const void* data, int data_type, int32_t nrow, int32_t ncol,
                              int is_row_major, int predict_type, int start_iteration, int num_iteration,
                              const char* parameter, int64_t* out_len, double* out_result) {
  REAL(LGBM_BoosterPredictForMat);
  const Entry entry = begin("LGBM_BoosterPredictForMat");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    call.data = data;
    call.data_type = data_type;
    call.rows = nrow;
    call.cols = ncol;
    call.layout = is_row_major;
    call.predict_type = predict_type;
    call.start_iteration = start_iteration;
    call.num_iteration = num_iteration;
    set_text(call, parameter);
    call.length_in = *out_len;
    set_values(call, data, data_type, static_cast<std::int64_t>(nrow) * ncol);
  });
  if (entry.fail) return inject(entry);
  const int status = real_function(handle, data, data_type, nrow, ncol, is_row_major, predict_type, start_iteration,
                                   num_iteration, parameter, out_len, out_result);
  if (status == 0) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (predict_override) *out_len = predict_length;
    calls[entry.index].length_out = *out_len;
  }
  return finish(entry, status);
}

int LGBM_BoosterSaveModel(BoosterHandle handle, int start_iteration, int num_iteration, int feature_importance_type,
                          const char* filename) {
  REAL(LGBM_BoosterSaveModel);
  const Entry entry = begin("LGBM_BoosterSaveModel");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    call.start_iteration = start_iteration;
    call.num_iteration = num_iteration;
    call.importance_type = feature_importance_type;
    set_text(call, filename);
  });
  if (entry.fail) return inject(entry);
  return finish(entry, real_function(handle, start_iteration, num_iteration, feature_importance_type, filename));
}

int LGBM_BoosterSaveModelToString(BoosterHandle handle, int start_iteration, int num_iteration,
                                  int feature_importance_type, int64_t buffer_len, int64_t* out_len, char* out_str) {
  REAL(LGBM_BoosterSaveModelToString);
  const Entry entry = begin("LGBM_BoosterSaveModelToString");
  edit(entry.index, [&](fault_call& call) {
    call.handle = handle;
    call.start_iteration = start_iteration;
    call.num_iteration = num_iteration;
    call.importance_type = feature_importance_type;
    call.length_in = buffer_len;
    call.data = out_str;
  });
  if (entry.fail) return inject(entry);
  bool grow = false;
  {
    std::lock_guard<std::mutex> guard(state_lock);
    grow = !model_text_asked && model_text_growth > 0;
  }
  // A text that grew past the buffer is not copied into it.
  const int status = real_function(handle, start_iteration, num_iteration, feature_importance_type,
                                   grow ? 0 : buffer_len, out_len, grow ? nullptr : out_str);
  if (status == 0) {
    std::lock_guard<std::mutex> guard(state_lock);
    if (!grow && *out_len <= buffer_len) last_model_text.assign(out_str, static_cast<std::size_t>(*out_len - 1));
    if (grow) *out_len = std::max(*out_len, buffer_len + model_text_growth);
    if (!model_text_asked) *out_len -= model_text_shortfall;
    model_text_asked = true;
    calls[entry.index].length_out = *out_len;
  }
  return finish(entry, status);
}

}  // extern "C"
