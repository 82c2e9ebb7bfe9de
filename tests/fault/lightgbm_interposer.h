/* Control of the LightGBM interposer: a shared library that defines the
** LGBM_* functions that arbor calls, forwards each to the real LightGBM
** (dlsym(RTLD_NEXT)) and records it, and can make any one of them fail or
** report altered outputs. A test executable links it before libarbor, so that
** libarbor's undefined LGBM_* references bind to it. */
#ifndef ARBOR_LIGHTGBM_INTERPOSER_H
#define ARBOR_LIGHTGBM_INTERPOSER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#  define FAULT_API __attribute__((visibility("default")))
#else
#  define FAULT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FAULT_TEXT_MAX 512
#define FAULT_VALUES_MAX 64

/* One interposed call. Fields that the function has no argument for stay 0. */
typedef struct fault_call {
  char name[48];
  int status;   /* what the interposer returned */
  int injected; /* 1 when the failure was injected rather than LightGBM's */
  void* handle; /* the handle argument */
  void* created; /* the handle written to the out argument, when one was made */

  int text_given; /* parameters / field name / file name: 1 when non-null */
  const char* text_pointer;
  char text[FAULT_TEXT_MAX];

  const void* data; /* matrix, field data */
  int data_type;    /* data type of a matrix or a field */
  int64_t rows;     /* nrow, num_row, num_element; num_total_row, num_local_row of the dataset's sample */
  int64_t cols;     /* ncol; the column of DatasetGetFeatureNumBin */
  int layout;       /* is_row_major */
  int predict_type;
  int start_iteration;
  int num_iteration;
  int importance_type;
  const void* reference; /* DatasetCreateFromMat's reference dataset */
  int64_t start_row;     /* DatasetPushRows' first row */
  int64_t length_in;     /* *out_len on entry to PredictForMat; buffer_len of SaveModelToString;
                            num_sample_row of DatasetCreateFromSampledColumn */
  int64_t length_out;    /* *out_len as the caller sees it afterwards; the sample count or length;
                            num_dist_row of DatasetCreateFromSampledColumn */
  int value_count;       /* first values of data, read as its data type */
  double values[FAULT_VALUES_MAX];
  int openmp_threads; /* omp_get_max_threads() on the calling thread as the call began */
} fault_call;

/* Clears the call log, every armed failure and every override. The live
** handle counts are kept: they follow real handles. */
FAULT_API void fault_reset(void);

FAULT_API size_t fault_call_count(void);
/* The i-th recorded call since the last reset (0-based), or NULL. */
FAULT_API const fault_call* fault_call_at(size_t index);

/* Arms a failure: the n-th recorded call overall (1-based), or the k-th call
** (1-based) of the named function. The failing call returns -1 without
** calling LightGBM, except the two Free functions, which release the handle
** first. Right after it, LGBM_GetLastError on that thread returns
** error_text (NULL counts as the empty text) until the next interposed call
** other than a release or LGBM_GetLastError. */
FAULT_API void fault_fail_nth_call(size_t n, const char* error_text);
FAULT_API void fault_fail_call_of(const char* name, int k, const char* error_text);

/* Makes every call of the named function throw std::runtime_error(what)
** before it reaches LightGBM: an exception that the library's own code did
** not expect, for the exports' barrier. */
FAULT_API void fault_throw_in_call_of(const char* name, const char* what);

/* Output overrides, applied after a successful real call. */
FAULT_API void fault_set_calc_num_predict(int64_t length); /* every CalcNumPredict reports length */
FAULT_API void fault_set_predict_length(int64_t length);   /* every PredictForMat reports length */
FAULT_API void fault_finish_on_update(int k);              /* the k-th UpdateOneIter sets the finished flag */
/* The first SaveModelToString after a reset reports a text bytes shorter
** than LightGBM's, as if the text grew before the next call. */
FAULT_API void fault_understate_model_text(int64_t bytes);
/* The first SaveModelToString after a reset answers as if the text had
** grown to at least its buffer's size plus bytes: it reports that size and
** copies nothing. */
FAULT_API void fault_grow_model_text(int64_t bytes);
/* The model text that the last SaveModelToString copied out; "" for none. */
FAULT_API const char* fault_last_model_text(void);

/* Handles made by the interposed calls and not yet released. */
FAULT_API int fault_live_datasets(void);
FAULT_API int fault_live_boosters(void);

/* How many interposed LGBM_* calls the calling thread is inside: 0 while
** the library's own code runs, also within its log callback, which the
** interposer runs back outside LightGBM. */
FAULT_API int fault_lightgbm_depth(void);

/* 1 while the calling thread is inside LightGBM's own work of loading a
** model (LGBM_BoosterLoadModelFromString or LGBM_BoosterCreateFromModelfile
** past the interposer, outside the library's log callback); else 0. */
FAULT_API int fault_inside_model_load(void);

#ifdef __cplusplus
}
#endif

#endif
