// Owners of LightGBM handles: each releases its handle exactly once, either
// explicitly (when the caller acts on the status) or when it goes out of scope
// on a failure path (status ignored).
#pragma once

#include <LightGBM/c_api.h>

namespace arbor {

template <class Free>
class LightGBMHandle {
 public:
  LightGBMHandle() = default;
  LightGBMHandle(const LightGBMHandle&) = delete;
  LightGBMHandle& operator=(const LightGBMHandle&) = delete;
  ~LightGBMHandle() {
    if (handle_ != nullptr) Free{}(handle_);
  }

  void* get() const noexcept { return handle_; }
  void** out() noexcept { return &handle_; }
  // Releases the handle now and returns LightGBM's status; never repeated.
  int release() noexcept {
    void* handle = handle_;
    handle_ = nullptr;
    return Free{}(handle);
  }

 private:
  void* handle_ = nullptr;
};

struct FreeBooster {
  int operator()(BoosterHandle handle) const noexcept { return LGBM_BoosterFree(handle); }
};
struct FreeDataset {
  int operator()(DatasetHandle handle) const noexcept { return LGBM_DatasetFree(handle); }
};

using Booster = LightGBMHandle<FreeBooster>;
using Dataset = LightGBMHandle<FreeDataset>;

}  // namespace arbor
