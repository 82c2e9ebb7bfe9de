// Inputs a hostile or careless host can hand to lgbm_train that LightGBM
// would crash on, hang on or train into garbage: each is refused before
// LightGBM sees it (or, for a column LightGBM drops, before the booster is
// made), with a message naming the value, the result record untouched, no
// LightGBM handle left alive, no model file and no temporary file written;
// each near miss still trains. Every case runs in a child process with a
// time limit, since a regression would crash or hang the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "api_helpers.h"
#include "lightgbm_interposer.h"
#include "posix/child_report.h"

namespace {

using namespace arbor_test;
namespace fs = std::filesystem;

constexpr int time_limit_seconds = 60;

// Runs body in a child and returns what it wrote, or why it did not finish.
std::string in_child_with_time_limit(const std::function<std::string()>& body) {
  const ChildReport child = report_of_child(body, time_limit_seconds);
  if (child.timed_out) return "the call did not return within " + std::to_string(time_limit_seconds) + " s";
  if (!child.exited_cleanly()) return "the child ended with wait status " + std::to_string(child.wait_status);
  return child.text;
}

// What a case's folder holds for it.
struct Setting {
  fs::path dir;
  fs::path log;
  std::vector<std::string>* host_files;  // files of the host that LightGBM must never be handed
  std::string text(const char* name) const { return (dir / name).string(); }
};

struct HostileCase {
  const char* name;
  // Fills the configuration; the strings it builds live in kept.
  std::function<void(const Setting&, lgbm_train_config&, std::vector<std::string>& kept, Data& data)> prepare;
  // The message, with {dir} standing for the case's folder; nullptr: the call trains.
  const char* message;
  // Refused once LightGBM has built the dataset, before the booster.
  bool after_dataset = false;
  // For a call that trains: a text that the model file holds.
  const char* model_holds = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::string with_dir(std::string text, const Setting& setting) {
  const std::string mark = "{dir}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), setting.dir.string());
  }
  return text;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void set_parameters(lgbm_train_config& config, std::vector<std::string>& kept, const std::string& extra) {
  kept.push_back("objective=binary verbose=-1 num_threads=2 " + extra);
  config.parameters = kept.back().c_str();
}

void set_model_path(lgbm_train_config& config, std::vector<std::string>& kept, const std::string& path) {
  kept.push_back(path);
  config.model_path = kept.back().c_str();
}

auto with_parameters(std::string extra) {
  return [extra](const Setting&, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
    set_parameters(c, kept, extra);
  };
}

auto with_file_parameter(std::string key, std::string file, std::string content, std::string extra = "") {
  return [=](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
    if (!content.empty()) write_text(s.dir / file, content);
    const std::string path = file.front() == '/' ? file : s.text(file.c_str());
    s.host_files->push_back(path);
    set_parameters(c, kept, key + "=" + path + " " + extra);
  };
}

// As with_file_parameter, on data whose column holds one value in all rows
// but rare ones: none (a constant column) or too few for any split to keep
// min_data_in_leaf rows on both sides (dropped by LightGBM's pre-filter).
auto with_sparse_column(std::int64_t column, std::int64_t rare_rows, std::string key, std::string file,
                        std::string content) {
  const auto parameter = with_file_parameter(key, file, content);
  return [=](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data& data) {
    for (std::int64_t row = 0; row < data.rows; ++row) {
      data.features[row * data.cols + column] = row < rare_rows ? 2.0 : 1.0;
    }
    c.features = data.features.data();
    parameter(s, c, kept, data);
  };
}

// A forced split on column 1 at 0.5 whose "left" holds the next, levels deep.
std::string split_chain(int levels) {
  std::string text;
  for (int level = 0; level < levels; ++level) {
    text += R"({"feature": 1, "threshold": 0.5)";
    if (level + 1 < levels) text += R"(, "left": )";
  }
  return text + std::string(static_cast<std::size_t>(levels), '}');
}

// A complete forced tree of the given depth (2^depth - 1 splits) over
// columns 0..27.
std::string full_split_tree(int depth, int column = 0) {
  std::string node = R"({"feature": )" + std::to_string(column % 28) + R"(, "threshold": 0.5)";
  if (depth > 1) {
    node += R"(, "left": )" + full_split_tree(depth - 1, column * 2 + 1) + R"(, "right": )" +
            full_split_tree(depth - 1, column * 2 + 2);
  }
  return node + "}";
}

const std::string deep_chain = split_chain(201);
// The column of the brace that opens level 201.
std::size_t brace_column(const std::string& text, int count) {
  std::size_t at = 0;
  for (int found = 0; found < count; ++found, ++at) at = text.find('{', at);
  return at;
}
const std::string too_deep_message =
    "Parameter forcedsplits_filename names {dir}/splits.json, which nests deeper than 200 levels at line 1, column " +
    std::to_string(brace_column(deep_chain, 201)) + ".";

auto with_fifo_parameter(std::string key) {
  return [=](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
    mkfifo(s.text("fifo").c_str(), 0600);
    set_parameters(c, kept, key + "=" + s.text("fifo"));
  };
}

auto with_labels(std::function<void(std::vector<double>&)> change) {
  return [=](const Setting&, lgbm_train_config& c, std::vector<std::string>&, Data& data) {
    change(data.labels);
    c.labels = data.labels.data();
  };
}


#define GO_ELSEWHERE \
  "train on a distributed engine (lightgbm.dask, LightGBM's Spark integration) and predict its model file here."
#define ASKS_FOR_DISTRIBUTED " asks for distributed training, which is not run inside a host process: " GO_ELSEWHERE
#define NOT_A_MACHINE_COUNT \
  " is not a machine count, and distributed training is not run inside a host process: " GO_ELSEWHERE

#define BEYOND_32_BITS " is outside the 32-bit integers that LightGBM reads it into, which would turn it into "
#define EARLY_STOPPING                                                                                         \
  " stops training early on validation data, which lgbm_train does not take: every round would run. Give the " \
  "rounds wanted as num_iterations instead."

const HostileCase hostile_cases[] = {
    // Column indices that LightGBM follows into its per-column arrays.
    {"interaction_one_past_the_end", with_parameters("interaction_constraints=[0,28]"),
     "Parameter interaction_constraints names column 28, but the data has 28 columns (indices 0 to 27)."},
    {"interaction_far_out", with_parameters("interaction_constraints=[1,2],[0,100000]"),
     "Parameter interaction_constraints names column 100000, but the data has 28 columns (indices 0 to 27)."},
    {"interaction_negative", with_parameters("interaction_constraints=[-1,2]"),
     "Parameter interaction_constraints names column -1, but the data has 28 columns (indices 0 to 27)."},
    {"interaction_last_column_trains", with_parameters("interaction_constraints=[0,27],[1,2]"), nullptr},
    {"monotone_short_read_past_its_end", with_parameters("categorical_feature=0,1,2 mc=1"),
     "Parameter mc has 1 value for 28 columns: column 1 has none."},
    {"monotone_one_a_column_trains",
     with_parameters("monotone_constraints=1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-1"), nullptr},
    {"feature_penalty_short", with_parameters("feature_penalty=1,0.5"),
     "Parameter feature_penalty has 2 values for 28 columns: column 2 has none."},
    {"main_key_wins_over_its_alias", with_parameters("mc=1 monotone_constraints=") , nullptr},
    // LightGBM refuses this inside a parallel loop, which ends the process.
    {"monotone_categorical_column",
     with_parameters("cat_feature=3,1 mc=0,-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"),
     "Parameter mc=0,-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 constrains column 1, which "
     "cat_feature=3,1 makes categorical: LightGBM refuses a monotone categorical column inside a parallel loop, "
     "which ends the process."},
    {"monotone_numerical_beside_categorical_trains",
     with_parameters("cat_feature=3 mc=0,-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), nullptr},
    // Distributed training, which without LightGBM's network trains each process alone on its rows.
    {"network_keys_of_a_data_parallel_worker",
     with_parameters("tree_learner=data num_machines=2 machines=127.0.0.1:12400,127.0.0.1:12401 "
                     "local_listen_port=12400 pre_partition=true"),
     "Parameter num_machines=2" ASKS_FOR_DISTRIBUTED},
    {"num_machine_alias", with_parameters("num_machine=4"), "Parameter num_machine=4" ASKS_FOR_DISTRIBUTED},
    {"num_machines_quoted", with_parameters("num_machines='2'"), "Parameter num_machines=2" ASKS_FOR_DISTRIBUTED},
    {"num_machines_wrapping_to_one_in_32_bits", with_parameters("num_machines=4294967297"),
     "Parameter num_machines=4294967297" ASKS_FOR_DISTRIBUTED},
    {"num_machines_negative", with_parameters("num_machines=-5"), "Parameter num_machines=-5" NOT_A_MACHINE_COUNT},
    {"num_machines_not_a_number", with_parameters("num_machines=2x"), "Parameter num_machines=2x" NOT_A_MACHINE_COUNT},
    {"num_machines_first_of_repeated_wins", with_parameters("num_machines=2 num_machines=1"),
     "Parameter num_machines=2" ASKS_FOR_DISTRIBUTED},
    {"machines_garbage", with_parameters("machines=garbage,:::"), "Parameter machines=garbage,:::" ASKS_FOR_DISTRIBUTED},
    {"machines_alone_with_one_machine", with_parameters("num_machines=1 workers=127.0.0.1:1,127.0.0.1:2"),
     "Parameter workers=127.0.0.1:1,127.0.0.1:2" ASKS_FOR_DISTRIBUTED},
    {"machines_alias_nodes", with_parameters("nodes=a:1"), "Parameter nodes=a:1" ASKS_FOR_DISTRIBUTED},
    {"machine_list_filename", with_parameters("machine_list_filename=mlist.txt"),
     "Parameter machine_list_filename=mlist.txt" ASKS_FOR_DISTRIBUTED},
    {"machine_list_file_alias", with_parameters("machine_list_file=m.txt"),
     "Parameter machine_list_file=m.txt" ASKS_FOR_DISTRIBUTED},
    {"machine_list_alias", with_parameters("machine_list=m.txt"), "Parameter machine_list=m.txt" ASKS_FOR_DISTRIBUTED},
    {"mlist_alias", with_parameters("mlist=m.txt"), "Parameter mlist=m.txt" ASKS_FOR_DISTRIBUTED},
    {"serial_keys_of_the_network_train",
     with_parameters("tree_learner=data local_listen_port=99999999 time_out=1 pre_partition=true"), nullptr},
    {"one_machine_and_empty_lists_train", with_parameters("num_machines=+1 machines= mlist= tree=voting"), nullptr},
    {"main_machine_count_wins_over_its_alias", with_parameters("num_machine=2 num_machines=1"), nullptr},
    {"first_machine_count_wins", with_parameters("num_machines=1 num_machines=2"), nullptr},
    {"keys_are_case_sensitive_as_in_lightgbm", with_parameters("Num_Machines=2 MACHINES=a:1"), nullptr},
    // Values that LightGBM's integer reader would wrap, and keys that do
    // nothing through a matrix (the record asks for 3 rounds).
    {"num_leaves_past_32_bits", with_parameters("num_leaves=4294967298"),
     "Parameter num_leaves=4294967298" BEYOND_32_BITS "2."},
    {"num_class_past_32_bits_by_alias", with_parameters("num_classes=4294967299"),
     "Parameter num_classes=4294967299" BEYOND_32_BITS "3."},
    {"ignored_repeat_past_32_bits", with_parameters("min_data_in_leaf=20 min_data=4294967297"),
     "Parameter min_data=4294967297" BEYOND_32_BITS "1."},
    {"negative_past_32_bits", with_parameters("max_depth=-2147483649"),
     "Parameter max_depth=-2147483649" BEYOND_32_BITS "2147483647."},
    {"list_element_past_32_bits", with_parameters("max_bin_by_feature=255,4294967551"),
     "Parameter max_bin_by_feature=255,4294967551: 4294967551" BEYOND_32_BITS "255."},
    {"constraint_group_element_past_32_bits", with_parameters("interaction_constraints=[0,1],[4294967298]"),
     "Parameter interaction_constraints=[0,1],[4294967298]: 4294967298" BEYOND_32_BITS "2."},
    {"monotone_element_past_8_bits", with_parameters("mc=1,257"),
     "Parameter mc=1,257: 257 is outside -128 to 127, the 8-bit integers that LightGBM reads it into, which would "
     "turn it into 1."},
    {"largest_32_bit_values_train", with_parameters("min_data_per_group=2147483647 max_cat_to_onehot=+4"), nullptr},
    {"early_stopping_without_validation", with_parameters("n_iter_no_change=5"),
     "Parameter n_iter_no_change=5" EARLY_STOPPING},
    {"early_stopping_off_trains", with_parameters("early_stopping_round=0 early_stopping="), nullptr},
    {"weight_column", with_parameters("weight_column=0"),
     "Parameter weight_column=0 names a column of a data file, which LightGBM reads only when it loads one: through "
     "lgbm_train that column would be trained on as a feature, unweighted."},
    {"label_column_by_alias", with_parameters("label=name:y"),
     "Parameter label=name:y names a column of a data file, which LightGBM reads only when it loads one: the labels "
     "come from the record's labels."},
    {"group_column_by_alias", with_parameters("query=1"),
     "Parameter query=1 names a column of a data file, which LightGBM reads only when it loads one: query groups come "
     "from the record's group_sizes."},
    {"ignore_column", with_parameters("ignore_column=1,2"),
     "Parameter ignore_column=1,2 names columns of a data file, which LightGBM reads only when it loads one: through "
     "lgbm_train they would be trained on. Leave them out of the matrix instead."},
    {"input_model", with_parameters("model_in=old.txt"),
     "Parameter model_in=old.txt asks to continue training a saved model, which lgbm_train does not do: LightGBM "
     "would train a new model from scratch."},
    {"task_predict", with_parameters("task=Predict"),
     "Parameter task=Predict asks for another task than training, the only one lgbm_train runs."},
    {"task_train_in_capitals_trains", with_parameters("task=TRAIN"), nullptr},
    {"rounds_disagreeing_with_the_record", with_parameters("n_estimators=7"),
     "Parameter n_estimators=7 asks for 7 rounds, but the call runs 3 (the record's num_iterations, or 100 when it is "
     "0 or less): give the count once, or the same in both."},
    {"rounds_agreeing_with_the_record_train", with_parameters("num_boost_round=3 num_iterations=3"), nullptr, false,
     "\n[num_iterations: 3]\n"},
    {"keys_without_effect_train", with_parameters("metric=auc valid=v.txt output_model=m.txt num_leafs=7"), nullptr},
    // Files that LightGBM would read during training.
    {"forced_splits_fifo", with_fifo_parameter("forcedsplits_filename"),
     "Parameter forcedsplits_filename names something that is not a regular file: {dir}/fifo."},
    {"forced_bins_fifo", with_fifo_parameter("forcedbins_filename"),
     "Parameter forcedbins_filename names something that is not a regular file: {dir}/fifo."},
    {"forced_splits_device_by_alias", with_file_parameter("fs", "/dev/zero", ""),
     "Parameter fs names something that is not a regular file: /dev/zero."},
    {"forced_splits_folder", with_file_parameter("forced_splits", "/", ""),
     "Parameter forced_splits names something that is not a regular file: /."},
    // Forced-split and forced-bin files: read as LightGBM's JSON reader reads
    // them (escapes decoded, the last of a repeated key winning), checked
    // against the data and the tree size.
    {"forced_bins_escaped_key_negative_feature",
     with_file_parameter("forcedbins_filename", "bins.json",
                         R"([{"\u0066eature": -1, "bin_upper_bound": [0.1, 0.2, 0.3]}])"),
     "Parameter forcedbins_filename names {dir}/bins.json, whose entry 0 has feature -1, but the data has 28 columns "
     "(indices 0 to 27)."},
    {"forced_splits_escaped_key_far_negative",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"\u0066eature": -100000, "threshold": 0.5})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root has feature -100000, but the data has "
     "28 columns (indices 0 to 27)."},
    {"forced_splits_negative_feature_below_the_root",
     with_file_parameter("fs", "splits.json",
                         R"({"feature": 0, "threshold": 0.5, "left": {"feature": 2, "threshold": 0.5,
                             "right": {"feature": -1, "threshold": 0.5}}})"),
     "Parameter fs names {dir}/splits.json, whose split root.left.right has feature -1, but the data has 28 columns "
     "(indices 0 to 27)."},
    {"forced_bins_fractional_feature",
     with_file_parameter("forcedbins_filename", "bins.json", R"([{"feature":-1.5,"bin_upper_bound":[0.5]}])"),
     "Parameter forcedbins_filename names {dir}/bins.json, whose entry 0 has feature -1.5, but the data has 28 "
     "columns (indices 0 to 27)."},
    {"forced_splits_feature_not_a_number",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": "3", "threshold": 0.5})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root has no feature number."},
    {"forced_splits_duplicate_key_last_wins",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "feature": 99, "threshold": 0.5})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root has feature 99, but the data has 28 "
     "columns (indices 0 to 27)."},
    {"forced_splits_duplicate_key_last_in_range_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 99, "feature": 3, "threshold": 0.5})"),
     nullptr, false, "\nsplit_feature=3 "},
    {"forced_splits_constant_column",
     with_sparse_column(0, 0, "forcedsplits_filename", "splits.json", R"({"feature": 0, "threshold": 0.5})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root is on column 0, which LightGBM does "
     "not use (constant, or dropped by its pre-filter).",
     true},
    {"forced_splits_column_dropped_by_the_pre_filter",
     with_sparse_column(5, 3, "forcedsplits_filename", "splits.json",
                        R"({"feature": 1, "threshold": 0.5, "right": {"feature": 5, "threshold": 1.5}})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root.right is on column 5, which LightGBM "
     "does not use (constant, or dropped by its pre-filter).",
     true},
    {"forced_tree_beyond_num_leaves",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(7), "num_leaves=4"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose forced tree has 127 splits, but num_leaves=4 "
     "allows at most 3."},
    {"forced_tree_beyond_an_alias_of_num_leaves",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(3), "max_leaf_nodes=7 max_leaves=6"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose forced tree has 7 splits, but max_leaves=6 "
     "allows at most 5."},
    {"forced_tree_beyond_max_depth",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(3), "max_depth=2"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose forced tree has 7 splits, but max_depth=2, "
     "which limits num_leaves to 4, allows at most 3."},
    {"forced_tree_beyond_the_default_num_leaves",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(5)),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose forced tree has 31 splits, but the default "
     "num_leaves of 31 allows at most 30."},
    {"forced_tree_filling_num_leaves_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(3), "num_leaves=8"), nullptr},
    // LightGBM forces every split, also where its learner builds no
    // histograms: below max_depth, or on a leaf that with its sibling holds
    // fewer than 2 x min_data_in_leaf rows of the iteration's sample (the
    // root alone: fewer itself). It then reads a histogram array it never
    // made. Rows are routed through the forced tree as LightGBM routes them.
    {"forced_root_on_too_few_rows",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})",
                         "min_data_in_leaf=151 feature_pre_filter=false"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root needs at least 302 rows (2 x "
     "min_data_in_leaf=151), but the data has 300."},
    {"forced_root_thinned_by_bagging",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})",
                         "min_data_in_leaf=30 subsample=0.3 subsample_freq=1"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root needs at least 60 rows (2 x "
     "min_data_in_leaf=30), but a sample of subsample=0.3 with subsample_freq=1 may leave it 50 of the data's 300."},
    {"forced_root_thinned_by_goss_after_its_first_rounds",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})",
                         "min_data_in_leaf=50 boosting=GOSS learning_rate=0.5"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root needs at least 100 rows (2 x "
     "min_data_in_leaf=50), but a sample of GOSS (top_rate (default), other_rate (default), from round 3 on) may "
     "leave it 90 of the data's 300."},
    {"forced_root_under_goss_within_its_first_rounds_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})",
                         "min_data_in_leaf=50 data_sample_strategy=goss"),
     nullptr},
    {"forced_split_whose_sides_are_both_small",
     with_file_parameter("forcedsplits_filename", "splits.json",
                         R"({"feature": 1, "threshold": -0.8, "left": {"feature": 2, "threshold": 0.0,
                             "left": {"feature": 3, "threshold": 0.0}}})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root.left.left needs at least 40 rows (2 x "
     "the default min_data_in_leaf of 20) on one of the two sides of root.left, but they hold 19 and 9."},
    {"forced_split_beside_a_large_sibling_trains",
     with_file_parameter("forcedsplits_filename", "splits.json",
                         R"({"feature": 1, "threshold": -0.8, "left": {"feature": 2, "threshold": 0.0}})"),
     nullptr},
    {"forced_tree_with_one_large_side_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(2, 1), "min_data_in_leaf=100"),
     nullptr},
    {"forced_tree_below_a_root_large_enough_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(2, 1), "min_data_in_leaf=75"),
     nullptr},
    {"forced_tree_below_max_depth",
     with_file_parameter("forcedsplits_filename", "splits.json", full_split_tree(2, 1), "max_depth=1 num_leaves=4"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root.left is at depth 1, but max_depth=1 "
     "lets LightGBM split only down to depth 0."},
    {"forced_splits_nested_beyond_the_json_reader",
     with_file_parameter("forcedsplits_filename", "splits.json", deep_chain, "num_leaves=1000"),
     too_deep_message.c_str()},
    {"forced_splits_deep_chain_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", split_chain(200), "num_leaves=1000"), nullptr},
    {"forced_splits_threshold_overflows",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 1, "threshold": 1e400})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, which holds a number beyond the range of a double at "
     "line 1, column 29."},
    {"forced_splits_threshold_not_a_number",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 1, "threshold": "0.5"})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root has no finite number as threshold."},
    {"forced_splits_category_beyond_int",
     with_file_parameter("forcedsplits_filename", "splits.json",
                         R"({"feature": 1, "threshold": 3, "right": {"feature": 4, "threshold": -1e300}})",
                         "categorical_feature=2,4"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root.right has threshold -1e+300 on "
     "categorical column 4, beyond any category (an int)."},
    {"forced_splits_child_without_threshold",
     with_file_parameter("forcedsplits_filename", "splits.json",
                         R"({"feature": 1, "threshold": 0.5, "left": {"feature": 2}})"),
     "Parameter forcedsplits_filename names {dir}/splits.json, whose split root.left has no finite number as "
     "threshold."},
    {"forced_splits_not_json",
     with_file_parameter("forcedsplits_filename", "splits.json", "{\"feature\": 1,\n \"threshold\" 0.5}"),
     "Parameter forcedsplits_filename names {dir}/splits.json, which is not valid JSON at line 2, column 14."},
    {"forced_bins_unordered",
     with_file_parameter("forcedbins_filename", "bins.json", R"([{"feature": 2, "bin_upper_bound": [0.3, 0.1]}])"),
     "Parameter forcedbins_filename names {dir}/bins.json, whose entry 0 has bin_upper_bound[1] = 0.1, not above the "
     "bound before it for feature 2 (0.3)."},
    {"forced_bins_unordered_across_entries",
     with_file_parameter("forcedbins_filename", "bins.json",
                         R"([{"feature": 2, "bin_upper_bound": [0.1, 0.5]}, {"feature": 2, "bin_upper_bound": [0.3]}])"),
     "Parameter forcedbins_filename names {dir}/bins.json, whose entry 1 has bin_upper_bound[0] = 0.3, not above the "
     "bound before it for feature 2 (0.5)."},
    {"forced_bins_not_a_list",
     with_file_parameter("forcedbins_filename", "bins.json", R"({"feature": 2, "bin_upper_bound": [0.1]})"),
     "Parameter forcedbins_filename names {dir}/bins.json, whose top level is not a list of forced bins."},
    {"forced_bins_valid_trains",
     with_file_parameter("forcedbins_filename", "bins.json",
                         R"([{"feature": 2, "bin_upper_bound": [0.1, 0.3, 0.5]}, {"feature": 4, "bin_upper_bound": []}])"),
     nullptr},
    {"forced_splits_valid_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})"), nullptr,
     false, "\nsplit_feature=3 "},
    {"forced_splits_main_key_wins_over_its_alias_trains",
     with_file_parameter("forcedsplits_filename", "splits.json", R"({"feature": 3, "threshold": 0.5})",
                         "fs=unchecked.json forcedsplits_filename=second.json"),
     nullptr, false, "\nsplit_feature=3 "},
    {"forced_splits_missing_is_lightgbms", with_file_parameter("forcedsplits_filename", "missing.json", ""), nullptr},
    // The model path.
    {"model_path_fifo",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       mkfifo(s.text("model.fifo").c_str(), 0600);
       set_model_path(c, kept, s.text("model.fifo"));
     },
     "The model path names something that is not a regular file: {dir}/model.fifo."},
    {"model_path_device",
     [](const Setting&, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       set_model_path(c, kept, "/dev/null");
     },
     "The model path names something that is not a regular file: /dev/null."},
    {"model_path_is_the_log",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       set_model_path(c, kept, s.log.string());
     },
     "The model path names the trace log: {dir}/arbor.log."},
    {"model_path_reaches_the_log_through_dot_dot",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       fs::create_directory(s.dir / "sub");
       set_model_path(c, kept, s.text("sub/../arbor.log"));
     },
     "The model path names the trace log: {dir}/sub/../arbor.log."},
    {"model_path_link_to_the_log",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       fs::create_symlink(s.log, s.dir / "link.txt");
       set_model_path(c, kept, s.text("link.txt"));
     },
     "The model path names the trace log: {dir}/link.txt."},
    {"model_path_existing_model_is_overwritten",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       write_text(s.dir / "old.txt", "old model");
       set_model_path(c, kept, s.text("old.txt"));
     },
     nullptr},
    {"model_path_named_like_the_log_elsewhere",
     [](const Setting& s, lgbm_train_config& c, std::vector<std::string>& kept, Data&) {
       set_model_path(c, kept, s.text("models/arbor.log"));
     },
     nullptr},
    // Labels as the 32-bit values LightGBM receives.
    {"labels_all_nan",
     with_labels([](auto& labels) { std::fill(labels.begin(), labels.end(), std::nan("")); }),
     "Label of row 0 is not a finite 32-bit value: nan."},
    {"label_infinite", with_labels([](auto& labels) { labels[5] = std::numeric_limits<double>::infinity(); }),
     "Label of row 5 is not a finite 32-bit value: inf."},
    {"label_infinite_as_float32", with_labels([](auto& labels) { labels[299] = -1e300; }),
     "Label of row 299 is not a finite 32-bit value: -1e+300."},
    {"label_largest_float32_trains", with_labels([](auto& labels) { labels[3] = 3.4e38; }), nullptr},
    {"feature_nan_is_missing_and_trains",
     [](const Setting&, lgbm_train_config& c, std::vector<std::string>&, Data& data) {
       data.features[7] = std::nan("");
       c.features = data.features.data();
     },
     nullptr},
};

class HostileInputs : public ::testing::TestWithParam<HostileCase> {};

// Every file below dir whose name marks it as temporary.
std::vector<std::string> temporary_files_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
  }
  return found;
}

// The LightGBM call whose parameter text names one of files, or "".
std::string call_naming(const std::vector<std::string>& files) {
  for (std::size_t i = 0; i < fault_call_count(); ++i) {
    const fault_call* call = fault_call_at(i);
    for (const std::string& file : files) {
      if (call->text_given && std::string(call->text).find(file) != std::string::npos) return call->name;
    }
  }
  return "";
}

TEST_P(HostileInputs, AreRefusedBeforeLightGBMOrTrain) {
  ScratchTempDir temp;
  const HostileCase& c = GetParam();
  std::vector<std::string> host_files;
  const Setting setting{temp.path(), temp.log_path(), &host_files};
  Data data = make_binary(300, 28);
  lgbm_train_config config = train_config_for(data, "objective=binary verbose=-1 num_threads=2", 3);
  std::vector<std::string> kept;
  kept.reserve(4);
  const std::string default_model = setting.text("model.txt");
  config.model_path = default_model.c_str();
  c.prepare(setting, config, kept, data);

  const std::string report = in_child_with_time_limit([&] {
    fault_reset();
    lgbm_train_result result = marked<lgbm_train_result>();
    char* message = nullptr;
    const int status = lgbm_train(&config, &result, &message);
    std::string text = std::to_string(status) + "\n" + (unchanged(result) ? "unchanged" : "written") + "\nlive " +
                       std::to_string(fault_live_datasets()) + " " + std::to_string(fault_live_boosters()) + "\n";
    const std::string named = call_naming(host_files);
    if (!named.empty()) text += "the host's file handed to " + named + "\n";
    text += take_message(message);
    if (status == 0) lgbm_free(result.predictions);
    return text;
  });
  const std::vector<LogLine> train_lines = lines_of(read_log(temp.log_path()), "train");
  EXPECT_EQ(temporary_files_in(setting.dir), std::vector<std::string>{}) << "temporary files left";
  if (c.message == nullptr) {
    EXPECT_EQ(report.rfind("0\nwritten\nlive 0 0\n", 0), 0u) << report;
    EXPECT_TRUE(fs::is_regular_file(config.model_path)) << config.model_path;
    if (c.model_holds != nullptr) {
      EXPECT_NE(read_file(config.model_path).find(c.model_holds), std::string::npos) << "no " << c.model_holds;
    }
    return;
  }
  EXPECT_EQ(report, "-1\nunchanged\nlive 0 0\n" + with_dir(c.message, setting));
  if (c.after_dataset) {
    // Refused before the booster: nothing after the dataset.
    ASSERT_EQ(train_lines.size(), 5u);
    EXPECT_TRUE(train_lines[2].message.starts_with("lightgbm_parameters=")) << train_lines[2].message;
    EXPECT_TRUE(train_lines[3].message.starts_with("dataset_block_rows=")) << train_lines[3].message;
    EXPECT_EQ(train_lines[4].message, "dataset_created");
  } else {
    // Refused before the data reached LightGBM: nothing after the request line.
    ASSERT_EQ(train_lines.size(), 1u) << "nothing after the request line";
  }
  if (std::string(config.model_path) == default_model) {
    EXPECT_FALSE(fs::exists(default_model));
  }
  EXPECT_FALSE(fs::exists(setting.dir / "models")) << "no model written";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInputs, ::testing::ValuesIn(hostile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Parameter texts read as LightGBM reads them. A row that trains gives the
// model that LightGBM itself trains from the same text and rounds (the trees
// and importances byte for byte), and in-sample predictions that are
// lgbm_predict's of the saved file bit for bit; a refused row gives its
// message. {fs} names the forced-split file of the issue that the library's
// checks once read otherwise than LightGBM: a root and both children; {root}
// a root-only forced split.
struct TextCase {
  const char* name;
  const char* text;
  std::int32_t rounds;
  const char* message;  // nullptr: trains
  std::int64_t rows = 120;
  const char* trace = nullptr;  // for a row that trains: a trace line of the call
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

#define GOSS_SAMPLE(first_round)                                                                                    \
  "Parameter forcedsplits_filename names {dir}/fs.json, whose split root needs at least 40 rows (2 x the default " \
  "min_data_in_leaf of 20), but a sample of GOSS (top_rate (default), other_rate (default), from round " first_round \
  " on) may leave it 36 of the data's 120."

const TextCase text_cases[] = {
    {"goss_in_capitals", "objective=binary forcedsplits_filename={fs} data_sample_strategy=GOSS", 40, GOSS_SAMPLE("11")},
    {"goss_as_boosting", "objective=binary forcedsplits_filename={fs} boosting=GOSS", 40, GOSS_SAMPLE("11")},
    {"goss_by_alias_mixed_case", "objective=binary forcedsplits_filename={fs} boost=Goss", 40, GOSS_SAMPLE("11")},
    {"goss_within_its_first_rounds_trains", "objective=binary forcedsplits_filename={fs} boost=Goss", 10, nullptr},
    {"bagging_fraction_with_an_exponent",
     "objective=binary forcedsplits_filename={fs} bagging_freq=1 bagging_fraction=1.5e-1", 40,
     "Parameter forcedsplits_filename names {dir}/fs.json, whose split root needs at least 40 rows (2 x the default "
     "min_data_in_leaf of 20), but a sample of bagging_fraction=1.5e-1 with bagging_freq=1 may leave it 0 of the "
     "data's 120."},
    {"bagging_that_keeps_most_rows_trains",
     "objective=binary forcedsplits_filename={fs} bagging_freq=1 bagging_fraction=0.9", 40, nullptr},
    {"bagging_freq_past_32_bits",
     "objective=binary forcedsplits_filename={fs} bagging_freq=4294967297 bagging_fraction=0.15", 40,
     "Parameter bagging_freq=4294967297" BEYOND_32_BITS "1."},
    {"max_depth_past_32_bits", "objective=binary forcedsplits_filename={fs} num_leaves=31 max_depth=4294967297", 40,
     "Parameter max_depth=4294967297" BEYOND_32_BITS "1."},
    {"max_bin_past_32_bits", "objective=binary max_bin=4294967551", 40,
     "Parameter max_bin=4294967551" BEYOND_32_BITS "255."},
    {"num_class_past_32_bits", "objective=multiclass num_class=4294967299", 40,
     "Parameter num_class=4294967299" BEYOND_32_BITS "3."},
    {"root_split_thinned_by_bagging", "objective=binary forcedsplits_filename={root} bagging_fraction=0.01 bagging_freq=1",
     40,
     "Parameter forcedsplits_filename names {dir}/root.json, whose split root needs at least 40 rows (2 x the default "
     "min_data_in_leaf of 20), but a sample of bagging_fraction=0.01 with bagging_freq=1 may leave it 0 of the data's "
     "2000.",
     2000},
    {"root_split_on_too_few_rows",
     "objective=binary forcedsplits_filename={root} min_data_in_leaf=1000 feature_pre_filter=false", 40,
     "Parameter forcedsplits_filename names {dir}/root.json, whose split root needs at least 2000 rows (2 x "
     "min_data_in_leaf=1000), but the data has 1500.",
     1500},
    {"rounds_in_the_text_but_none_in_the_record", "objective=binary num_iterations=7", 0,
     "Parameter num_iterations=7 asks for 7 rounds, but the call runs 100 (the record's num_iterations, or 100 when "
     "it is 0 or less): give the count once, or the same in both."},
    {"rounds_by_alias_disagreeing", "objective=binary n_estimators=7", 10,
     "Parameter n_estimators=7 asks for 7 rounds, but the call runs 10 (the record's num_iterations, or 100 when it "
     "is 0 or less): give the count once, or the same in both."},
    {"rounds_by_alias_agreeing_train", "objective=binary n_estimators=10", 10, nullptr},
    {"prediction_keys_in_the_training_text",
     "objective=binary pred_early_stop=true pred_early_stop_freq=1 pred_early_stop_margin=0.1", 40, nullptr, 400,
     "parameters_without_effect: pred_early_stop=true, pred_early_stop_freq=1, pred_early_stop_margin=0.1"},
    {"early_stopping_without_validation", "objective=binary early_stopping_round=5", 40,
     "Parameter early_stopping_round=5" EARLY_STOPPING},
    {"task_refit", "objective=binary task=refit", 40,
     "Parameter task=refit asks for another task than training, the only one lgbm_train runs."},
    {"misspelled_key_is_traced", "objective=binary num_leafs=7 verbose=-1", 10, nullptr, 120,
     "parameters_without_effect: num_leafs=7 (not a LightGBM key)"},
    {"capitalized_key_is_not_lightgbms", "objective=binary Num_Leaves=7", 10, nullptr, 120,
     "parameters_without_effect: Num_Leaves=7 (not a LightGBM key)"},
    {"alias_and_quotes", "objective=binary 'num_leaf'=\"7\" min_data_in_leaf=5", 10, nullptr},
    {"repeats_keep_the_first", "objective=binary num_leaves=7 num_leaves=15 min_data_in_leaf=5", 10, nullptr},
    {"aliases_ranked_as_lightgbm_ranks_them", "objective=binary max_leaves=5 num_leaf=6 max_leaf=3", 10, nullptr},
    {"values_in_capitals", "objective=Binary linear_tree=TRUE boosting=GBDT", 10, nullptr},
    {"forced_splits_that_train", "objective=binary forcedsplits_filename={fs}", 10, nullptr},
};

class ParameterTexts : public ::testing::TestWithParam<TextCase> {};

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// A model text up to its parameters section: trees and importances.
std::string trees_of(const std::string& model) { return model.substr(0, model.find("\nparameters:\n")); }

TEST_P(ParameterTexts, TrainAsLightGBMDoesOrAreRefused) {
  ScratchTempDir temp;
  const TextCase& c = GetParam();
  write_text(temp.path() / "fs.json",
             R"({"feature":0,"threshold":0.5,"left":{"feature":1,"threshold":0.5},"right":{"feature":2,"threshold":0.5}})");
  write_text(temp.path() / "root.json", R"({"feature":0,"threshold":0.5})");
  const std::string text = replaced(replaced(c.text, "{fs}", (temp.path() / "fs.json").string()), "{root}",
                                    (temp.path() / "root.json").string());
  const Data data = make_binary(c.rows, 4);
  lgbm_train_config config = train_config_for(data, text.c_str(), c.rounds);
  const std::string model = (temp.path() / "model.txt").string();
  config.model_path = model.c_str();

  const std::string report = in_child_with_time_limit([&] {
    lgbm_train_result result = marked<lgbm_train_result>();
    char* message = nullptr;
    if (lgbm_train(&config, &result, &message) != 0) return "refused: " + take_message(message);
    const std::vector<double> in_sample(result.predictions, result.predictions + result.prediction_length);
    lgbm_free(result.predictions);
    std::string out = "trained";
    const lgbm_predict_config apply = predict_config_for(data, model);
    lgbm_predict_result predicted{};
    if (lgbm_predict(&apply, &predicted, &message) != 0) return out + ", predict failed: " + take_message(message);
    const std::vector<double> saved(predicted.predictions, predicted.predictions + predicted.prediction_length);
    lgbm_free(predicted.predictions);
    if (saved.size() != in_sample.size() ||
        std::memcmp(saved.data(), in_sample.data(), saved.size() * sizeof(double)) != 0) {
      out += ", in-sample predictions differ from the saved model's";
    }
    const std::string direct = (temp.path() / "direct.txt").string();
    const std::int32_t rounds = c.rounds >= 1 ? c.rounds : 100;
    direct_train_and_save(data, text + " num_iterations=" + std::to_string(rounds), rounds, direct);
    if (trees_of(read_file(model)) != trees_of(read_file(direct))) out += ", another model than LightGBM's";
    if (read_file(model).find("\n[num_iterations: " + std::to_string(rounds) + "]\n") == std::string::npos) {
      out += ", the header does not state the rounds";
    }
    return out;
  });
  if (c.message != nullptr) {
    EXPECT_EQ(report, "refused: " + replaced(c.message, "{dir}", temp.path().string()));
    return;
  }
  EXPECT_EQ(report, "trained");
  if (c.trace != nullptr) {
    bool traced = false;
    for (const LogLine& line : lines_of(read_log(temp.log_path()), "train")) traced = traced || line.message == c.trace;
    EXPECT_TRUE(traced) << c.trace;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterTexts, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The forced roots that the library refuses end the process of a host that
// hands the same text to LightGBM itself: its learner reads a histogram
// array that was never made.
TEST(ForcedRootRefusals, AreWhatLightGBMAloneCrashesOn) {
  for (const TextCase& row : text_cases) {
    const std::string name = row.name;
    if (!name.starts_with("root_split_")) continue;
    const TextCase* c = &row;
    SCOPED_TRACE(c->name);
    ScratchTempDir temp;
    write_text(temp.path() / "root.json", R"({"feature":0,"threshold":0.5})");
    const std::string text = replaced(c->text, "{root}", (temp.path() / "root.json").string()) + " verbose=-1";
    const Data data = make_binary(c->rows, 4);
    const std::string report = in_child_with_time_limit([&] {
      direct_train_and_save(data, text, c->rounds, "");
      return std::string("trained");
    });
    EXPECT_TRUE(report.starts_with("the child ended with wait status")) << report;
  }
}

}  // namespace
