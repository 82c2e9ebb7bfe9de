// Keys of a training parameter text that ask for LightGBM's distributed
// training: a machine count above 1, a machine list, a machine-list file.
// LightGBM joins a network only when the host itself has called
// LGBM_NetworkInit on the training thread; without it each process trains
// alone on its own rows and reports success, and with it a missing or
// departing peer crashes, aborts or hangs the process. Neither belongs inside
// a host process, so such a text is refused before LightGBM sees it.
#include "parameters/parameter_checks.h"

namespace arbor::parameters {
namespace {

constexpr std::string_view go_elsewhere =
    "train on a distributed engine (lightgbm.dask, LightGBM's Spark integration) and predict its model file here.";

// The machine count that LightGBM's integer reader (Common::Atoi) takes from
// value, or nothing when LightGBM would refuse the text. A count past 32 bits
// (which the integer check refuses first) keeps its written value.
std::optional<long long> machine_count(std::string_view value) {
  const IntegerReading read = read_integer(value);
  if (!read.complete) return std::nullopt;
  return read.value;
}

std::string named(const ParameterEntry& entry) { return "Parameter " + entry.key + "=" + entry.value; }

std::string asks_for_distributed_training(const ParameterEntry& entry) {
  return named(entry) + " asks for distributed training, which is not run inside a host process: " +
         std::string(go_elsewhere);
}

std::string not_a_machine_count(const ParameterEntry& entry) {
  return named(entry) + " is not a machine count, and distributed training is not run inside a host process: " +
         std::string(go_elsewhere);
}

}  // namespace

std::optional<std::string> check_network_keys(const ParameterText& text) {
  // LightGBM leaves a key with an empty value unset.
  if (const ParameterEntry* count = text.find("num_machines"); count != nullptr && !count->value.empty()) {
    const std::optional<long long> machines = machine_count(count->value);
    if (machines && *machines > 1) return asks_for_distributed_training(*count);
    if (!machines || *machines != 1) return not_a_machine_count(*count);
  }
  for (const char* key : {"machines", "machine_list_filename"}) {
    const ParameterEntry* entry = text.find(key);
    if (entry != nullptr && !entry->value.empty()) return asks_for_distributed_training(*entry);
  }
  return std::nullopt;
}

}  // namespace arbor::parameters
