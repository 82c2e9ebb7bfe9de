// The parameter text read as LightGBM reads it, and the column checks on it.
#include <LightGBM/c_api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "parameters/parameter_checks.h"
#include "parameters/parameter_table.h"
#include "parameters/parameter_text.h"

namespace {

using arbor::parameters::ParameterText;

// LightGBM's own alias table (LGBM_DumpParamAliases of the linked release):
// each main name with its aliases.
std::map<std::string, std::vector<std::string>> lightgbm_aliases() {
  std::int64_t needed = 0;
  std::vector<char> buffer(1);
  if (LGBM_DumpParamAliases(1, &needed, buffer.data()) != 0) return {};
  buffer.resize(static_cast<std::size_t>(needed));
  if (LGBM_DumpParamAliases(needed, &needed, buffer.data()) != 0) return {};
  return nlohmann::json::parse(buffer.data()).get<std::map<std::string, std::vector<std::string>>>();
}

TEST(ParameterTable, NamesEveryKeyAndAliasOfLightGBMsDump) {
  const auto dump = lightgbm_aliases();
  ASSERT_FALSE(dump.empty());
  std::set<std::string> dumped;
  for (const auto& [main, aliases] : dump) {
    dumped.insert(main);
    const auto* known = arbor::parameters::known_name(main);
    ASSERT_NE(known, nullptr) << main;
    EXPECT_EQ(known->main, main);
    for (const std::string& alias : aliases) {
      dumped.insert(alias);
      const auto* known_alias = arbor::parameters::known_name(alias);
      ASSERT_NE(known_alias, nullptr) << alias;
      EXPECT_EQ(known_alias->main, main) << alias;
      EXPECT_EQ(known_alias->type, known->type) << alias;
    }
  }
  std::set<std::string> ours;
  for (const auto& known : arbor::parameters::known_names()) ours.emplace(known.name);
  EXPECT_EQ(ours, dumped);
}

TEST(ParameterText, ReadsTheValueLightGBMUses) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // nullptr: not set
  };
  for (const Case& c : {
           Case{"a=1 interaction_constraints=[0,1]", "interaction_constraints", "[0,1]"},
           Case{"\tmc = 1,0\n", "monotone_constraints", ""},  // "mc", "=" and "1,0" are three entries
           Case{"mc=\"1,0\"", "monotone_constraints", "1,0"},
           Case{"'fs'='/tmp/x.json'", "forcedsplits_filename", "/tmp/x.json"},
           Case{"mc=1 mc=0", "monotone_constraints", "1"},                            // the first value of a key
           Case{"monotonic_cst=1 mc=0", "monotone_constraints", "0"},                 // the shortest alias
           Case{"mc=0 monotone_constraints=1", "monotone_constraints", "1"},          // the main name
           Case{"fp=1 fc=0", "feature_contri", "0"},                                  // same length: byte order
           Case{"mc==1", "monotone_constraints", "1"},                                // empty pieces dropped
           Case{"mc=1=2", "monotone_constraints", nullptr},                           // ignored by LightGBM
           Case{"mc", "monotone_constraints", ""},
           Case{"", "monotone_constraints", nullptr},
           Case{"n_estimators=7 num_boost_round=8 nrounds=9", "num_iterations", "9"},  // every alias known
           Case{"Num_leaves=7", "num_leaves", nullptr},                                 // names are case-sensitive
           Case{"max_iter=5 n_iter=6", "num_iterations", "6"},
       }) {
    const ParameterText parsed = ParameterText::parse(c.text);
    const auto* entry = parsed.find(c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.text;
    } else {
      ASSERT_NE(entry, nullptr) << c.text;
      EXPECT_EQ(entry->value, c.value) << c.text;
    }
  }
}

TEST(ParameterText, ValuesAsLightGBMReadsThem) {
  const ParameterText parsed = ParameterText::parse(
      "boost=GOSS linear_tree=TRUE objective=Binary data=Train.CSV xgboost_dart_mode=yes num_leaves='7' max_bin=");
  EXPECT_TRUE(parsed.samples_with_goss());
  EXPECT_EQ(parsed.value("objective"), "binary");
  EXPECT_EQ(parsed.value("data"), "Train.CSV");  // a file name keeps its case
  EXPECT_EQ(parsed.boolean("linear_tree"), true);
  EXPECT_EQ(parsed.boolean("xgboost_dart_mode"), std::nullopt);  // LightGBM refuses it
  EXPECT_EQ(parsed.integer("num_leaves")->value, 7);
  EXPECT_EQ(parsed.integer("max_bin"), std::nullopt);  // empty: LightGBM's default
  EXPECT_FALSE(ParameterText::parse("data_sample_strategy=bagging boosting=gbdt").samples_with_goss());
  EXPECT_TRUE(ParameterText::parse("data_sample_strategy=Goss").samples_with_goss());
}

TEST(LightGBMNumbers, IntegersWrapWhereLightGBMsDo) {
  struct Case {
    const char* text;
    bool complete;
    std::int64_t value;
    std::int32_t wrapped;
    bool fits32;
  };
  for (const Case& c : {Case{"4294967297", true, 4294967297, 1, false}, Case{"4294967298", true, 4294967298, 2, false},
                        Case{"-2147483648", true, -2147483648LL, INT32_MIN, true},
                        Case{"2147483648", true, 2147483648LL, INT32_MIN, false}, Case{" +12 ", true, 12, 12, true},
                        Case{"1e9", false, 1, 1, true}, Case{"7.5", false, 7, 7, true}, Case{"", true, 0, 0, true},
                        Case{"-", true, 0, 0, true}}) {
    const auto read = arbor::parameters::read_integer(c.text);
    EXPECT_EQ(read.complete, c.complete) << c.text;
    EXPECT_EQ(read.value, c.value) << c.text;
    EXPECT_EQ(read.wrapped, c.wrapped) << c.text;
    EXPECT_EQ(read.fits(), c.fits32) << c.text;
  }
  EXPECT_FALSE(arbor::parameters::read_integer("99999999999999999999999").fits());
  EXPECT_FALSE(arbor::parameters::read_integer("128").fits(8));
  EXPECT_TRUE(arbor::parameters::read_integer("-128").fits(8));
}

TEST(LightGBMNumbers, FloatingPointValuesWithoutTheLocale) {
  struct Case {
    const char* text;
    bool complete;
    double value;  // NaN: NaN
  };
  for (const Case& c : {Case{"0.9", true, 0.9}, Case{"1.5e-1", true, 0.15}, Case{".5", true, 0.5},
                        Case{"2E+2", true, 200.0}, Case{"-inf", true, -1e308}, Case{"Infinity", true, 1e308},
                        Case{"NA", true, NAN}, Case{"null", true, NAN}, Case{"-", true, NAN}, Case{"0,9", false, 0.0},
                        Case{"abc", false, NAN}}) {
    const auto read = arbor::parameters::read_number(c.text);
    EXPECT_EQ(read.complete, c.complete) << c.text;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(read.value)) << c.text;
    } else if (c.complete) {
      EXPECT_EQ(read.value, c.value) << c.text;
    }
  }
}

TEST(ColumnReferences, RefuseOnlyWhatLightGBMWouldReadOutside) {
  struct Case {
    const char* text;
    bool refused;
  };
  for (const Case& c : {Case{"interaction_constraints=[0,3],[1,2]", false}, Case{"interaction_constraints=[0,4]", true},
                        Case{"interaction_constraints=[[0,1]],[2,-1]", true},
                        Case{"interaction_constraints=[0,1],[2, -1]", false},  // the space ends the entry: "[2," never closes
                        Case{"interaction_constraints=[0,1e9]", false},  // read as 1, as LightGBM's Atoi does
                        Case{"interaction_constraints=[0,4294967296]", true}, Case{"interaction_constraints=", false},
                        Case{"monotone_constraints=1,0,0", true}, Case{"monotone_constraints=1,0,0,0", false},
                        Case{"monotone_constraints=1,0,0,0,1", false},  // longer: LightGBM refuses it itself
                        Case{"monotone_constraints=", false}, Case{"fc=1,,1,1", true},
                        Case{"categorical_feature=9", false}}) {
    const auto message = arbor::parameters::check_column_references(ParameterText::parse(c.text), 4);
    EXPECT_EQ(message.has_value(), c.refused) << c.text << ": " << message.value_or("");
  }
}

}  // namespace
