// The host's parameter text read the way LightGBM reads it (Config::Str2Map,
// KV2Map, KeepFirstValues and ParameterAlias::KeyAliasTransform): entries
// split on white space, each split at '=', trimmed and unquoted, the first
// value of each spelling kept, the main name beating its aliases and the
// aliases ranked as LightGBM ranks them. Every check of the library reads
// the text through this one reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parameters/lightgbm_numbers.h"
#include "parameters/parameter_table.h"

namespace arbor::parameters {

struct ParameterEntry {
  std::string key;        // as written, trimmed and unquoted
  std::string main_key;   // LightGBM's main name when the key is one it knows, else key
  std::string value;      // as written, trimmed and unquoted
  std::size_t offset = 0;  // where the entry starts in the text, as LightGBM splits it
  std::size_t length = 0;
  const KnownName* known = nullptr;  // null for a key LightGBM does not know
};

class ParameterText {
 public:
  static ParameterText parse(std::string_view text);

  // Every key=value entry, in order, repeated keys included.
  const std::vector<ParameterEntry>& entries() const noexcept { return entries_; }

  // The entry whose value LightGBM uses for main_key, or null when the text
  // does not set it: the main name itself before any alias, else the alias
  // that LightGBM prefers (the shortest, then the first in byte order); of a
  // repeated key, its first entry.
  const ParameterEntry* find(std::string_view main_key) const noexcept;

  // The value that LightGBM reads for main_key, lowercased where LightGBM
  // lowercases it (booleans, task, boosting, objective and the like);
  // nothing when the key is unset or its value empty (LightGBM then keeps
  // its default).
  std::optional<std::string> value(std::string_view main_key) const;

  // The integer, number or boolean that LightGBM reads for main_key; nothing
  // when it is unset or empty. A value that LightGBM refuses itself comes
  // back with complete false (for a boolean: nothing either).
  std::optional<IntegerReading> integer(std::string_view main_key) const;
  std::optional<NumberReading> number(std::string_view main_key) const;
  std::optional<bool> boolean(std::string_view main_key) const;

  // Whether LightGBM samples the rows with GOSS: data_sample_strategy=goss,
  // or boosting=goss, which LightGBM reads as that.
  bool samples_with_goss() const;

 private:
  std::vector<ParameterEntry> entries_;
};

// LightGBM's main name for key; key itself when LightGBM does not know it.
std::string_view main_key_of(std::string_view key) noexcept;

// text in lower case as LightGBM lowercases values (ASCII letters only).
std::string lowercased(std::string_view text);

}  // namespace arbor::parameters
