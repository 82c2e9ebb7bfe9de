// Each rule of the model check broken once in a real model (a committed
// 4.7.0 model of the named kind, one text replaced), with what the check
// says about it: one table for the check's own tests and for the tests of
// lgbm_predict on damaged files.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace arbor_test {

struct ModelDamage {
  const char* name;
  const char* kind;  // the 4.7.0 model it is broken in
  std::string find;  // replaced once; empty: the text is replace alone
  std::string replace;
  const char* defect;  // what the check's message says
  // The damage lies in a line that a prediction never reads: lgbm_predict
  // may take the file and predict what the undamaged model does.
  bool unread_line = false;
};

inline void PrintTo(const ModelDamage& damage, std::ostream* out) { *out << damage.name; }

inline std::string damaged_text(const ModelDamage& damage) {
  if (damage.find.empty()) return damage.replace;
  std::string text = read_file(committed_model("4.7.0", damage.kind));
  const std::size_t at = text.find(damage.find);
  if (at == std::string::npos) throw std::runtime_error(std::string("not in the model: ") + damage.find);
  return text.replace(at, damage.find.size(), damage.replace);
}

inline const std::vector<ModelDamage>& model_damages() {
  using namespace std::string_literals;
  static const std::vector<ModelDamage> damages = {
      // The text as a whole.
      {"Empty", "binary", "", "", "the file is empty"},
      {"NulByte", "binary", "num_leaves=6", "num_leaves=\0"s, "is a NUL byte"},
      {"NoFinalLineBreak", "binary", "", "tree\nversion=v4\nnum_class=1", "no line break: the file is cut short"},
      {"NotAModel", "binary", "tree\n", "<tree \"v4\">\n", "the first line is \"<tree \\x22v4"},
      {"HeaderLineWithTwoEquals", "binary", "label_index=0", "label_index=0=1", "line 5 holds more than one '='"},
      // Header counts.
      {"NoClassCount", "binary", "num_class=1\n", "", "no num_class line"},
      {"ClassCountNotANumber", "binary", "num_class=1", "num_class=one", "num_class is \"one\", not a whole number"},
      {"NoClasses", "binary", "num_class=1", "num_class=0", "num_class is 0, not within 1.."},
      {"ClassesBeyondTheFile", "binary", "num_class=1", "num_class=2000000000", "num_class is 2000000000"},
      {"NoTreesPerIteration", "binary", "num_tree_per_iteration=1", "num_tree_per_iteration=0",
       "num_tree_per_iteration is 0"},
      {"TreesPerIterationNotClasses", "binary", "num_tree_per_iteration=1", "num_tree_per_iteration=2",
       "num_tree_per_iteration is 2 for num_class 1"},
      {"ObjectiveClassesNotTheModels", "multiclass", "num_class:3", "num_class:64",
       "the objective's num_class:64 differs from num_class 3"},
      {"ObjectiveWithoutAName", "binary", "objective=binary sigmoid:1", "objective= ", "names no objective"},
      {"NoLabelIndex", "binary", "label_index=0\n", "", "no label_index line"},
      {"NegativeMaxFeature", "binary", "max_feature_idx=4", "max_feature_idx=-1", "max_feature_idx is -1"},
      {"FeatureNamesNotMaxFeature", "binary", "max_feature_idx=4", "max_feature_idx=5",
       "feature_names has 5 entries for max_feature_idx 5"},
      {"TreesNotWholeIterations", "binary", "num_class=1\nnum_tree_per_iteration=1",
       "num_class=3\nnum_tree_per_iteration=3", "4 trees are not a whole number of iterations of 3 trees"},
      {"NoTrees", "binary", "",
       "tree\nnum_class=1\nnum_tree_per_iteration=1\nlabel_index=0\nmax_feature_idx=0\nfeature_names=a\n"
       "feature_infos=none\n",
       "the model has no trees"},
      {"ParametersCutShort", "binary", "end of parameters\n", "", "the parameters end without the line"},
      // tree_sizes.
      {"TreeSizesOneShort", "binary", "tree_sizes=757 759 756 758", "tree_sizes=757 759 756",
       "tree_sizes has 3 sizes for 4 trees"},
      {"TreeSizeNotTheTree", "binary", "tree_sizes=757", "tree_sizes=758", "tree_sizes[0] is 758, but tree 0 is 757"},
      {"TreeSizeNotANumber", "binary", "tree_sizes=757", "tree_sizes=75x", "tree_sizes[0] is \"75x\", not a size"},
      // The lines of a tree.
      {"TreeCutShort", "binary", "",
       "tree\nnum_class=1\nnum_tree_per_iteration=1\nlabel_index=0\nmax_feature_idx=0\n"
       "feature_names=a\nfeature_infos=none\n\nTree=0\nnum_leaves=1\n",
       "the file ends inside tree 0"},
      {"TreeLineWithoutEquals", "binary", "num_cat=0\n", "num_cat=0\ngarbage\n", "tree 0: the line \"garbage\""},
      {"TreeOfMoreThan22Lines", "linear_tree", "shrinkage=1\n", "a=1\nb=1\nc=1\nshrinkage=1\n",
       "tree 0 has more than 22 lines"},
      {"NoLeafCountLine", "binary", "num_leaves=6\n", "", "tree 0: no num_leaves line"},
      {"NoLeaves", "binary", "num_leaves=6", "num_leaves=0", "tree 0: num_leaves is 0"},
      {"NoCategoryCount", "binary", "num_cat=0\n", "", "tree 0: no num_cat line"},
      {"LeafValuesShort", "binary", "leaf_value=-0.82402000548910459 ",
       "leaf_value=", "tree 0: leaf_value has 5 values, not num_leaves (6)"},
      {"LeafValueNotANumber", "binary", "leaf_value=-0.82402000548910459", "leaf_value=-0.8x",
       "tree 0: leaf_value[0] is \"-0.8x\", not a number"},
      {"NoLeftChild", "binary", "left_child=3 -2 -3 4 -1\n", "", "tree 0: no left_child line"},
      {"ThresholdNotANumber", "binary", "threshold=-0.073239711419886708", "threshold=--1",
       "tree 0: threshold[0] is \"--1\", not a number"},
      {"SplitGainUnknownWord", "binary", "split_gain=128.825", "split_gain=big", "tree 0: split_gain[0] is \"big\"", true},
      // LightGBM's Atof reads these arrays number after number: "1--2" is 1, then a throw on "--2".
      {"InternalValueSignPair", "binary", "internal_value=-0.302281", "internal_value=-0.302281--1",
       "tree 0: internal_value[0] is \"-0.302281--1\", not a number", true},
      {"SplitGainSignPairAtTheEnd", "binary", "3.43604 8.72975", "3.43604 8.72975-+1",
       "tree 0: split_gain[4] is \"8.72975-+1\", not a number", true},
      {"DecisionTypeBeyondAByte", "binary", "decision_type=2 2", "decision_type=300 2",
       "tree 0: decision_type[0] is 300"},
      {"ShrinkageNotANumber", "binary", "shrinkage=1\n", "shrinkage=one\n", "tree 0: shrinkage is \"one\""},
      // The structure of a tree.
      {"ChildPointingBack", "binary", "left_child=3 -2 -3 4 -1", "left_child=3 -2 -3 0 -1",
       "tree 0: left_child[3] is 0, not a later node or a leaf"},
      {"ChildPointingAtItself", "binary", "right_child=1 2", "right_child=0 2",
       "tree 0: right_child[0] is 0, not a later node or a leaf"},
      {"NodeReachedTwice", "binary", "right_child=1 2 -4 -5 -6", "right_child=1 3 -4 -5 -6",
       "tree 0: right_child[1] is 3, a node reached twice"},
      {"LeafReachedTwice", "binary", "right_child=1 2 -4 -5 -6", "right_child=1 2 -4 -5 -5",
       "tree 0: right_child[4] is -5, a leaf reached twice"},
      {"LeafBeyondTheTree", "binary", "right_child=1 2 -4 -5 -6", "right_child=1 2 -4 -5 -7",
       "tree 0: right_child[4] is -7, not within -6..4"},
      {"ChildBeyondTheNodes", "binary", "right_child=1 2", "right_child=5 2", "tree 0: right_child[0] is 5"},
      {"SplitOnAMissingFeature", "binary", "split_feature=0 1 0 1 0", "split_feature=0 1 0 5 0",
       "tree 0: split_feature[3] is 5, not within 0..4"},
      {"SplitOnANegativeFeature", "binary", "split_feature=0 1", "split_feature=-1 1",
       "tree 0: split_feature[0] is -1"},
      // Categorical splits.
      {"CategorySetBeyondNumCat", "categorical", "threshold=0 ", "threshold=1 ",
       "tree 0: threshold[0] of a categorical split is not a category set below num_cat (1)"},
      {"CategorySetNotAnIndex", "categorical", "threshold=0 ", "threshold=0.5 ",
       "tree 0: threshold[0] of a categorical split"},
      {"CategoryBoundariesFalling", "categorical", "cat_boundaries=0 1", "cat_boundaries=1 0",
       "tree 0: cat_boundaries[1] is 0, below the one before it (1)"},
      {"CategoryBoundaryBeyondTheBitset", "categorical", "cat_boundaries=0 1", "cat_boundaries=0 2",
       "tree 0: cat_threshold has 1 values, not the last cat_boundaries (2)"},
      {"CategoryBoundariesShort", "categorical", "cat_boundaries=0 1", "cat_boundaries=0",
       "tree 0: cat_boundaries has 1 values, not num_cat + 1 (2)"},
      {"NoCategoryBitset", "categorical", "cat_threshold=150\n", "", "tree 0: no cat_threshold line"},
      {"CategoryCountBeyondTheFile", "categorical", "num_cat=1", "num_cat=1000000000",
       "tree 0: cat_boundaries has 2 values, not num_cat + 1 (1000000001)"},
      // Linear leaves.
      {"LinearFeatureMissing", "linear_tree", "leaf_features=0  0 1", "leaf_features=0  0 9",
       "tree 1: leaf_features[2] is 9, not within 0..4"},
      {"LinearFeatureCountNegative", "linear_tree", "num_features=1 2 1 2 3 2", "num_features=1 2 1 2 3 -2",
       "tree 1: num_features[5] is -2"},
      {"LinearCoefficientsShort", "linear_tree", "leaf_coeff=0.20630175625836386 ",
       "leaf_coeff=", "tree 1: leaf_coeff has 10 values, not the sum of num_features (11)"},
      {"LinearConstantBeyondADouble", "linear_tree", "leaf_const=0.005006452530864269", "leaf_const=1e999",
       "tree 1: leaf_const[0] is \"1e999\", beyond what a double holds"},
      {"LinearTreeWithoutCoefficients", "linear_tree", "leaf_coeff=      \n", "", "tree 0: no leaf_coeff line"},
  };
  return damages;
}

}  // namespace arbor_test
