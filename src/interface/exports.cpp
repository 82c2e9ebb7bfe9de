// The five exported functions. The two working exports run their pipeline
// behind one barrier, so that no exception or unwinding reaches the host, and
// in the classic locale on the calling thread, so that a host's locale
// changes nothing that LightGBM or the library reads or writes.
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "arbor.h"
#include "call/host_memory.h"
#include "call/messages.h"
#include "call/result.h"
#include "platform/platform.h"
#include "predict/predict.h"
#include "trace/trace_log.h"
#include "train/train.h"

namespace {

constexpr const char build_info[] = "arbor=dtype=float64; build=2025-09-26; commit=a3c8d70";

// What the barrier caught goes to the trace log, so that the fixed text the
// host receives can be explained afterwards.
void trace_caught(std::string_view tag, const char* what) noexcept {
  try {
    arbor::trace::append_trace_line(tag, std::string("internal_error: ") + what);
  } catch (...) {
  }
}

template <class Pipeline>
std::int32_t behind_barrier(std::string_view tag, char** error_message, Pipeline pipeline) noexcept {
  try {
    const arbor::platform::ClassicThreadLocale classic;
    return pipeline();
  } catch (const std::bad_alloc&) {
    return arbor::fail_with_message(error_message, arbor::messages::out_of_memory);
  } catch (const std::exception& caught) {
    trace_caught(tag, caught.what());
    return arbor::fail_with_message(error_message, arbor::messages::internal_error);
  } catch (...) {
    trace_caught(tag, "an exception that is not a std::exception");
    return arbor::fail_with_message(error_message, arbor::messages::internal_error);
  }
}

}  // namespace

extern "C" {

ARBOR_API int32_t lgbm_train(const lgbm_train_config* config, lgbm_train_result* result,
                             char** error_message) {
  return behind_barrier("train", error_message, [&] { return arbor::train::train_model(config, result, error_message); });
}

ARBOR_API int32_t lgbm_predict(const lgbm_predict_config* config, lgbm_predict_result* result,
                               char** error_message) {
  return behind_barrier("predict", error_message,
                        [&] { return arbor::predict::predict_from_model_file(config, result, error_message); });
}

ARBOR_API void lgbm_free(void* pointer) { arbor::release_host_memory(pointer); }

ARBOR_API uint32_t arbor_abi_stamp(void) { return ARBOR_ABI_STAMP; }

ARBOR_API const char* arbor_build_info(void) { return build_info; }

}  // extern "C"
