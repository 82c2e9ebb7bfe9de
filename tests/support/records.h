// Call records for the tests: configurations made from a generated data set,
// and result records marked to show that a failed call left them alone.
#pragma once

#include <cstring>
#include <string>

#include "arbor.h"
#include "test_support.h"

namespace arbor_test {

inline lgbm_train_config train_config_for(const Data& data, const char* parameters = "objective=binary verbose=-1",
                                          std::int32_t iterations = 10) {
  lgbm_train_config config{};
  config.features = data.features.data();
  config.row_count = data.rows;
  config.column_count = data.cols;
  config.labels = data.labels.data();
  config.num_iterations = iterations;
  config.parameters = parameters;
  config.row_major = 1;
  if (!data.groups.empty()) {
    config.group_sizes = data.groups.data();
    config.group_count = static_cast<std::int32_t>(data.groups.size());
  }
  return config;
}

// model_path must outlive the configuration.
inline lgbm_predict_config predict_config_for(const Data& data, const std::string& model_path) {
  lgbm_predict_config config{};
  config.features = data.features.data();
  config.row_count = data.rows;
  config.column_count = data.cols;
  config.model_path = model_path.c_str();
  config.row_major = 1;
  return config;
}

// A record filled with a byte pattern, to show that a failed call left it as it was.
template <class Record>
Record marked() {
  Record record;
  std::memset(&record, 0xA5, sizeof record);
  return record;
}

template <class Record>
bool unchanged(const Record& record) {
  const Record marker = marked<Record>();
  return std::memcmp(&record, &marker, sizeof record) == 0;
}

// The message in a slot, released.
inline std::string take_message(char*& slot) {
  std::string text = slot != nullptr ? slot : "<null>";
  lgbm_free(slot);
  slot = nullptr;
  return text;
}

// The message slot of one call, released with lgbm_free when it goes.
class Message {
 public:
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { lgbm_free(text_); }
  char** slot() { return &text_; }
  std::string str() const { return text_ != nullptr ? text_ : "<null>"; }

 private:
  char* text_ = nullptr;
};

}  // namespace arbor_test
