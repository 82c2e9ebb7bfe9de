// A model text written by LightGBM's streams in a locale's numbers, written
// again in the classic form: decimal commas, digit groups (also of a
// separator that is the lists' comma, or a space, or grouped by 3 then 2),
// lists whose commas a decimal comma makes ambiguous, and the trees and
// text values left alone.
#include <gtest/gtest.h>

#include "train/classic_model_text.h"

namespace {

using arbor::StreamNumbers;

std::string model_text(const std::string& infos, const std::string& objective, const std::string& parameters,
                       const std::string& name = "Column_1234") {
  return "tree\nversion=v4\nnum_class=1\nobjective=" + objective + "\nfeature_names=Column_0 " + name +
         "\nfeature_infos=" + infos +
         "\ntree_sizes=40\n\nTree=0\nnum_leaves=2\nthreshold=1000.5\nleaf_value=0.25 -0.5\n\n\nend of trees\n\n"
         "feature_importances:\n" + name + "=1\nColumn_0=1\n\nparameters:\n" +
         parameters + "\nend of parameters\n\npandas_categorical:null\n";
}

struct LocaleCase {
  const char* name;
  StreamNumbers numbers;
  std::string infos, objective, parameters, column;  // as the locale's streams wrote them
};

TEST(ClassicModelText, LocaleNumbersWrittenInTheClassicForm) {
  const std::string classic_infos = "[-0.5:1000.25] 1:2:1234";
  const std::string classic_parameters =
      "[learning_rate: 0.1]\n[bin_construct_sample_cnt: 1234567]\n[feature_contri: 0.5,1,0.25]\n"
      "[label_gain: 0,1,1234567.5]\n[data: 1.234,5]\n[categorical_feature: 1,2]";
  const std::string given =
      "feature_contri=0.5,1,0.25 label_gain=0,1,1234567.5 categorical_feature=1,2 bin_construct_sample_cnt=1234567";
  const std::vector<LocaleCase> cases = {
      {"German", StreamNumbers(',', '.', {3}), "[-0,5:1.000,25] 1:2:1.234", "binary sigmoid:1,5",
       "[learning_rate: 0,1]\n[bin_construct_sample_cnt: 1.234.567]\n[feature_contri: 0,5,1,0,25]\n"
       "[label_gain: 0,1,1.234.567,5]\n[data: 1.234,5]\n[categorical_feature: 1,2]", "Column_1.234"},
      {"American", StreamNumbers('.', ',', {3}), "[-0.5:1,000.25] 1:2:1,234", "binary sigmoid:1.5",
       "[learning_rate: 0.1]\n[bin_construct_sample_cnt: 1,234,567]\n[feature_contri: 0.5,1,0.25]\n"
       "[label_gain: 0,1,1,234,567.5]\n[data: 1.234,5]\n[categorical_feature: 1,2]", "Column_1,234"},
      {"Indian", StreamNumbers('.', ',', {3, 2}), "[-0.5:1,000.25] 1:2:1,234", "binary sigmoid:1.5",
       "[learning_rate: 0.1]\n[bin_construct_sample_cnt: 12,34,567]\n[feature_contri: 0.5,1,0.25]\n"
       "[label_gain: 0,1,12,34,567.5]\n[data: 1.234,5]\n[categorical_feature: 1,2]", "Column_1,234"},
      {"French", StreamNumbers(',', ' ', {3}), "[-0,5:1 000,25] 1:2:1 234", "binary sigmoid:1,5",
       "[learning_rate: 0,1]\n[bin_construct_sample_cnt: 1 234 567]\n[feature_contri: 0,5,1,0,25]\n"
       "[label_gain: 0,1,1 234 567,5]\n[data: 1.234,5]\n[categorical_feature: 1,2]", "Column_1 234"},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = model_text(c.infos, c.objective, c.parameters, c.column);
    const std::string classic = model_text(classic_infos, "binary sigmoid:1.5", classic_parameters);
    EXPECT_EQ(arbor::train::classic_model_text(written, c.numbers, given), classic);
    // The same numbers read off the text itself, as a library with a C++
    // runtime of its own does.
    EXPECT_EQ(arbor::train::classic_model_text(written, arbor::train::numbers_seen_in(written, given), given), classic);
  }
  // A classic text shows the classic way, also where the fixture's values
  // are no defaults.
  const std::string classic = model_text(classic_infos, "binary sigmoid:1.5", classic_parameters);
  EXPECT_TRUE(arbor::train::numbers_seen_in(classic, given).classic());
  EXPECT_TRUE(arbor::train::numbers_seen_in(classic, "learning_rate=0.25").classic());
}

TEST(ClassicModelText, ListThatDoesNotMatchTheValuesGivenStaysAsWritten) {
  // LightGBM read other values than the text says (here: none given): the
  // line is left as LightGBM wrote it rather than guessed at.
  const std::string text = model_text("none none", "regression", "[feature_contri: 0,5,1]");
  EXPECT_EQ(arbor::train::classic_model_text(text, StreamNumbers(',', '.', {3}), "objective=regression"), text);
}

}  // namespace
