// Reading and checking a model file; see model_file.h.
#include "model_file/model_file.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "model_file/model_check.h"

namespace arbor::model_file {

std::size_t normalize_line_ends(char* text, std::size_t size) noexcept {
  char* read = static_cast<char*>(std::memchr(text, '\r', size));
  if (read == nullptr) return size;
  char* const end = text + size;
  char* write = read;
  for (; read < end; ++read) {
    if (*read != '\r') {
      *write++ = *read;
      continue;
    }
    *write++ = '\n';
    if (read + 1 < end && read[1] == '\n') ++read;
  }
  return static_cast<std::size_t>(write - text);
}

CheckedModel read_checked_model(const char* path) {
  CheckedModel model;
  std::string reason;
  switch (platform::read_regular_file(path, model.text, reason)) {
    case platform::FileRead::done:
      break;
    case platform::FileRead::missing:
      model.failure = std::string("Could not open ") + path;
      return model;
    case platform::FileRead::not_regular_file:
      model.failure = std::string("Model file ") + path + " is " + reason + ", not a regular file.";
      return model;
    case platform::FileRead::unreadable:
      model.failure = std::string("Could not read model file ") + path + ": " + reason + ".";
      return model;
  }
  platform::FileContents& text = model.text;
  text.size = normalize_line_ends(text.bytes.get(), text.size);
  text.bytes[text.size] = '\0';
  if (const std::optional<std::string> defect = find_model_defect(std::string_view(text.bytes.get(), text.size))) {
    model.failure = std::string("Model file ") + path + " is damaged: " + *defect + ".";
    text.bytes.reset();
    text.size = 0;
  }
  return model;
}

}  // namespace arbor::model_file
