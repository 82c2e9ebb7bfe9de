// The parameter text read as LightGBM reads it, and the column checks on it.
#include <gtest/gtest.h>

#include "parameters/parameter_checks.h"
#include "parameters/parameter_text.h"

namespace {

using arbor::parameters::ParameterText;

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
