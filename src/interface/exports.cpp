// The five exported functions. The two working exports run their pipeline
// behind one barrier, so that no exception or unwinding reaches the host.
#include <cstdlib>
#include <new>

#include "arbor.h"
#include "interface/result.h"
#include "predict/predict.h"
#include "train/train.h"

namespace {

constexpr const char build_info[] = "arbor=dtype=float64; build=2025-09-26; commit=a3c8d70";

template <class Pipeline>
std::int32_t behind_barrier(char** error_message, Pipeline pipeline) noexcept {
  try {
    return pipeline();
  } catch (const std::bad_alloc&) {
    return arbor::fail_with_message(error_message, arbor::out_of_memory_message);
  } catch (...) {
    return arbor::fail_with_message(error_message, arbor::internal_error_message);
  }
}

}  // namespace

extern "C" {

ARBOR_API int32_t lgbm_train(const lgbm_train_config* config, lgbm_train_result* result,
                             char** error_message) {
  return behind_barrier(error_message, [&] { return arbor::train::train_model(config, result, error_message); });
}

ARBOR_API int32_t lgbm_predict(const lgbm_predict_config* config, lgbm_predict_result* result,
                               char** error_message) {
  return behind_barrier(error_message,
                        [&] { return arbor::predict::predict_from_model_file(config, result, error_message); });
}

ARBOR_API void lgbm_free(void* pointer) { std::free(pointer); }

ARBOR_API uint32_t arbor_abi_stamp(void) { return ARBOR_ABI_STAMP; }

ARBOR_API const char* arbor_build_info(void) { return build_info; }

}  // extern "C"
