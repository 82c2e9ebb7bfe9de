// Reading and checking a model file; see model_file.h.
#include "model_file/model_file.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "call/messages.h"
#include "model_file/model_check.h"

namespace arbor::model_file {
namespace {

// The format that a file's first bytes name, for the files a host hands over
// by mistake in place of a LightGBM text model (another library's model, a
// dump, a compressed copy, a dataset); null when they name none of them. A
// text model starts with "tree", which none of these does, so naming them
// only words a refusal that the model check would make anyway.
const char* other_format(std::string_view bytes) noexcept {
  const auto starts_with = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (starts_with("______LightGBM_Binary_File_Token______\n")) return messages::lightgbm_dataset_file;
  if (starts_with("\x1f\x8b")) return messages::gzip_file;
  if (starts_with("PK\x03\x04") || starts_with("PK\x05\x06")) return messages::zip_file;
  // A pickle (joblib.dump, pickle.dump of a Python model) of protocol 2 or later.
  if (bytes.size() >= 2 && bytes[0] == '\x80' && bytes[1] >= 2 && bytes[1] <= 5) return messages::pickle_file;
  // ONNX: a protocol buffer whose first field is ir_version (field 1, a
  // varint of one byte, 1 to 127), followed by another field of the model
  // record.
  if (bytes.size() >= 3 && bytes[0] == '\x08' && bytes[1] >= 1 &&
      std::string_view("\x12\x1a\x22\x28\x32\x3a\x42").find(bytes[2]) != std::string_view::npos) {
    return messages::onnx_file;
  }
  // JSON: an object whose first key or end follows, or an array, after an
  // optional byte order mark and white space.
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  const auto skip_space = [&] {
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    text.remove_prefix(at == std::string_view::npos ? text.size() : at);
  };
  skip_space();
  if (text.empty() || (text[0] != '{' && text[0] != '[')) return nullptr;
  const char open = text[0];
  text.remove_prefix(1);
  skip_space();
  if (text.empty()) return nullptr;
  const char next = text[0];
  const bool json = open == '{' ? next == '"' || next == '}'
                                : std::string_view("{[\"]-0123456789tfn").find(next) != std::string_view::npos;
  return json ? messages::json_file : nullptr;
}

}  // namespace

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

CheckedModel read_checked_model(const char* path, int threads) {
  CheckedModel model;
  std::string reason;
  switch (platform::read_regular_file(path, model.text, reason)) {
    case platform::FileRead::done:
      break;
    case platform::FileRead::missing:
      model.failure = std::string("Could not open ") + path + ": " + reason + ".";
      return model;
    case platform::FileRead::not_regular_file:
      model.failure = std::string("Model file ") + path + " is " + reason + ", not a regular file.";
      return model;
    case platform::FileRead::unreadable:
      model.failure = std::string("Could not read model file ") + path + ": " + reason + ".";
      return model;
  }
  platform::FileContents file = std::move(model.text);
  if (const char* format = other_format(std::string_view(file.bytes.get(), file.size))) {
    model.failure = std::string("Model file ") + path + " is " + format + messages::not_a_text_model;
    return model;
  }
  file.size = normalize_line_ends(file.bytes.get(), file.size);
  // The reduced text is at most one line feed longer than the file's.
  platform::FileContents& text = model.text;
  text.bytes = platform::take_text_buffer(file.size + 2);
  const std::optional<std::string> defect =
      reduce_model_text(std::string_view(file.bytes.get(), file.size), text.bytes.get(), model.reduced, threads);
  if (defect) {
    model.failure = std::string("Model file ") + path + " is damaged: " + *defect + ".";
    text.bytes.reset();
    return model;
  }
  text.size = model.reduced.size;
  text.bytes[text.size] = '\0';
  return model;
}

void drop_tree_sizes(CheckedModel& model) noexcept {
  ReducedModel& reduced = model.reduced;
  if (reduced.tree_sizes_length == 0 || !model.ok()) return;
  std::memset(model.text.bytes.get() + reduced.tree_sizes_at, '\n', reduced.tree_sizes_length);
  reduced.tree_sizes_length = 0;
}

std::size_t parse_memory_bound(const CheckedModel& model, int threads) noexcept {
  const ModelShape& shape = model.reduced.shape;
  constexpr std::uint64_t per_tree = 1024;
  constexpr std::uint64_t per_leaf = 192;  // a leaf and the split above it
  constexpr std::uint64_t per_feature = 256;
  constexpr std::uint64_t per_thread = std::uint64_t{72} << 20;  // an 8 MiB stack and a 64 MiB malloc arena
  constexpr std::uint64_t fixed = std::uint64_t{16} << 20;
  // Each count is at most the text's size, so the sum stays far from overflow.
  const std::uint64_t bound = 4 * std::uint64_t{model.text.size} + per_tree * static_cast<std::uint64_t>(shape.trees) +
                              per_leaf * static_cast<std::uint64_t>(shape.leaves) +
                              per_feature * static_cast<std::uint64_t>(shape.features) +
                              per_thread * static_cast<std::uint64_t>(threads > 0 ? threads : 1) + fixed;
  return bound < SIZE_MAX ? static_cast<std::size_t>(bound) : SIZE_MAX;
}

bool has_linear_trees(const CheckedModel& model) noexcept {
  constexpr std::string_view key = "\nis_linear=";
  const std::string_view text(model.text.bytes.get(), model.text.size);
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) {
    // The checked value is a whole number, after any spaces (LightGBM's Atoi).
    std::size_t digit = at + key.size();
    while (digit < text.size() && text[digit] == ' ') ++digit;
    while (digit < text.size() && (text[digit] == '0' || text[digit] == '+')) ++digit;
    if (digit < text.size() && text[digit] >= '1' && text[digit] <= '9') return true;
  }
  return false;
}

void choose_parse(CheckedModel& model, int threads) noexcept {
  if (model.reduced.tree_sizes_length == 0) return;
  if (threads <= 1 || !platform::memory_available(parse_memory_bound(model, threads)) ||
      (!platform::process_locale_reads_numbers_classically() && has_linear_trees(model))) {
    drop_tree_sizes(model);
  }
}

}  // namespace arbor::model_file
