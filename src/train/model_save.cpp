// The model file of lgbm_train. LightGBM's own LGBM_BoosterSaveModel writes
// straight over the path and ignores fclose's status, so a full disk or a
// crash mid-save left a truncated model behind a success; the library takes
// the text instead and writes the file itself.
#include "train/model_save.h"

#include <LightGBM/c_api.h>

#include <cstdint>
#include <memory>

#include "call/messages.h"
#include "platform/platform.h"
#include "trace/trace_log.h"

namespace arbor::train {
namespace {

// The text of a finished booster does not change between two calls; should
// it grow anyway, the buffer follows it a few times before giving up.
constexpr int max_text_attempts = 4;

Outcome write_failure(const std::string& reason) {
  trace::append_trace_line("train", "model_save_failed: " + reason);
  return Outcome::failure(messages::model_save_failed);
}

}  // namespace

Outcome save_model_file(void* booster, const char* model_path) {
  std::int64_t needed = 0;
  if (LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, 0, &needed, nullptr) != 0) {
    return Outcome::lightgbm_failure(messages::model_save_failed);
  }
  std::unique_ptr<char[]> text;
  std::int64_t capacity = 0;
  for (int attempt = 0; needed > capacity; ++attempt) {
    if (attempt == max_text_attempts || static_cast<std::uint64_t>(needed) > PTRDIFF_MAX) {
      return write_failure("LightGBM reported a model text of " + std::to_string(needed) + " bytes");
    }
    capacity = needed;
    text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity));
    if (LGBM_BoosterSaveModelToString(booster, 0, -1, C_API_FEATURE_IMPORTANCE_SPLIT, capacity, &needed,
                                      text.get()) != 0) {
      return Outcome::lightgbm_failure(messages::model_save_failed);
    }
  }
  if (needed < 1 || text[static_cast<std::size_t>(needed - 1)] != '\0') {
    return write_failure("LightGBM reported a model text of " + std::to_string(needed) + " bytes");
  }
  std::filesystem::path path;
  if (!platform::path_from_narrow(model_path, path)) return Outcome::failure(messages::model_path_unreadable);
  std::string reason;
  if (!platform::replace_file_contents(path, std::string_view(text.get(), static_cast<std::size_t>(needed - 1)),
                                       reason)) {
    return write_failure(reason);
  }
  return Outcome::success();
}

}  // namespace arbor::train
