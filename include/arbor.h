/*
** arbor: train and apply LightGBM gradient-boosting models through a plain C
** interface. This header is the whole public interface of the library; it is
** valid C (C99 and later) and C++.
**
** Result convention of lgbm_train and lgbm_predict:
**   - they return 0 on success and -1 on failure, never any other value;
**   - on failure, when error_message is not NULL, *error_message receives a
**     newly allocated, NUL-terminated message (LightGBM's own error text when
**     it has one), or NULL when even that copy could not be allocated;
**   - on success, when error_message is not NULL, *error_message is set to
**     NULL (after the result record has been written);
**   - the result record is written only on success, and then completely; a
**     failed call leaves it exactly as it was;
**   - the slot is overwritten, never released: a host that reuses one slot
**     releases each message with lgbm_free before the next call.
**
** Memory handed to the host (the predictions array and failure messages) comes
** from the library's C runtime heap and is released only with lgbm_free.
**
** Every step of a call is traced to the file arbor.log in the current user's
** temporary directory.
*/
#ifndef ARBOR_H
#define ARBOR_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ARBOR_BUILDING_LIBRARY)
#    define ARBOR_API __declspec(dllexport)
#  else
#    define ARBOR_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ARBOR_API __attribute__((visibility("default")))
#else
#  define ARBOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface stamp returned by arbor_abi_stamp(). */
#define ARBOR_ABI_STAMP 0x20250926u

/* The library's version. These four lines are its one source: the build reads
** them for the CMake package (find_package(arbor 1.0)), arbor.pc, arbor.dll's
** version resource and the archive names. The major version is the soname's
** (libarbor.so.1) and changes only when this interface does. */
#define ARBOR_VERSION_MAJOR 1
#define ARBOR_VERSION_MINOR 0
#define ARBOR_VERSION_PATCH 0
#define ARBOR_VERSION_STRING "1.0.0"

/* Input of lgbm_train: 72 bytes on x86-64, without padding (the offsets are
** in docs/api.md). The library never writes into it and keeps no pointer to it
** or into the host's arrays after the call returns.
** parameters is LightGBM's parameter text: key=value entries separated by
** white space, e.g. "objective=binary num_leaves=31 verbose=-1"; NULL or ""
** for none. */
typedef struct lgbm_train_config {
  const double* features;   /* row_count x column_count values, required */
  int64_t row_count;        /* 1 .. 2147483647 */
  int64_t column_count;     /* 1 .. 2147483647 */
  const double* labels;     /* row_count values, required */
  const int32_t* group_sizes; /* optional query-group sizes, NULL for none */
  int32_t group_count;      /* entries in group_sizes; <= 0 means no groups */
  int32_t num_iterations;   /* boosting rounds; <= 0 means 100 */
  const char* parameters;   /* optional LightGBM parameter text */
  const char* model_path;   /* optional file to save the model into */
  int32_t num_threads;      /* > 0 adds num_threads=N to the parameters */
  int32_t row_major;        /* non-zero: features stored row by row */
} lgbm_train_config;

/* Output of lgbm_train, 24 bytes on x86-64, written on success only. */
typedef struct lgbm_train_result {
  double* predictions;          /* in-sample predictions; free with lgbm_free */
  int64_t prediction_length;    /* number of values in predictions */
  int32_t num_classes;          /* class count of the trained booster */
  int32_t iterations_completed; /* rounds actually run */
} lgbm_train_result;

/* Input of lgbm_predict: 48 bytes on x86-64 (the last 4 are padding after
** row_major). The library never writes into it and keeps no pointer to it
** after the call returns. */
typedef struct lgbm_predict_config {
  const double* features;   /* row_count x column_count values, required */
  int64_t row_count;        /* 1 .. 2147483647 */
  int64_t column_count;     /* 1 .. 2147483647, the model's feature count */
  const char* model_path;   /* saved LightGBM model file, required */
  int32_t num_threads;      /* > 0 passes num_threads=N to LightGBM */
  int32_t num_iteration;    /* <= 0: all iterations; else an upper limit */
  int32_t row_major;        /* non-zero: features stored row by row */
} lgbm_predict_config;

/* Output of lgbm_predict, 24 bytes on x86-64 (the last 4 are padding after
** num_classes), written on success only. */
typedef struct lgbm_predict_result {
  double* predictions;       /* row-major, rows x classes; free with lgbm_free */
  int64_t prediction_length; /* number of values in predictions */
  int32_t num_classes;       /* class count of the loaded model */
} lgbm_predict_result;

/* Trains a booster on the host's matrix and returns its in-sample predictions;
** saves the model when config->model_path is set (through a temporary file,
** flushed and renamed: the path only ever holds a complete model). Its
** temporary files do not outlive a process that ends inside the call: on
** Linux they have no name; named ones (Windows, a file system without
** O_TMPFILE) that a dead process left are removed by later calls.
**   Returns 0, or -1 when the call failed: a NULL config or result, a value out
**   of its range, a parameter text LightGBM refuses, a failed save; then
**   *error_message (when error_message is not NULL) holds the reason and
**   *result is untouched.
**   Ownership: on success result->predictions belongs to the caller, who
**   releases it with lgbm_free; the message of a failure too.
**   Threads: any number of threads may call lgbm_train and lgbm_predict at
**   once, each with its own records; a call's thread count (num_threads, or a
**   thread key in parameters) is at most 1024 or the machine's logical
**   processor count where that is larger. On Windows, where the OpenMP
**   runtime keeps one count for the process, calls of different counts wait
**   for each other, in the order they came: a waiting call waits only for
**   the calls running when it came and those ahead of it, never for later
**   ones. A call without a count runs at the count of the calls it meets: at
**   once while no call with a count waits, else queued behind that call. */
ARBOR_API int32_t lgbm_train(const lgbm_train_config* config,
                             lgbm_train_result* result,
                             char** error_message);

/* Loads the model file config->model_path, checks it before LightGBM reads
** it, and predicts every row of the host's matrix.
**   Returns 0, or -1 when the call failed: a NULL config or result, a missing,
**   unreadable or damaged model file, a column count other than the model's;
**   then *error_message (when not NULL) holds the reason and *result is
**   untouched.
**   Ownership: as lgbm_train; result->predictions holds row_count x
**   num_classes values, row by row, released with lgbm_free.
**   Threads: as lgbm_train; each call loads its own booster from the file. */
ARBOR_API int32_t lgbm_predict(const lgbm_predict_config* config,
                               lgbm_predict_result* result,
                               char** error_message);

/* Releases a predictions array or a failure message handed out by the
** library, from the library's own heap (never the host's free()). NULL is
** accepted and does nothing; each pointer is released once. Any thread. */
ARBOR_API void lgbm_free(void* pointer);

/* The interface stamp, ARBOR_ABI_STAMP (0x20250926): a host checks it against
** the header it was built with. Never fails; any thread. */
ARBOR_API uint32_t arbor_abi_stamp(void);

/* Static build information text; the same pointer on every call, owned by the
** library (never released). Never fails; any thread. */
ARBOR_API const char* arbor_build_info(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ARBOR_H */
