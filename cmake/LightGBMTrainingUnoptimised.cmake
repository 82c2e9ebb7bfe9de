# Included into LightGBM's own configure (CMAKE_PROJECT_INCLUDE) by
# LightGBMSource.cmake. Under the sanitizers the tree learners, the bin
# mappers and the dataset take most of LightGBM's build time at -O1 (a minute
# and a half for serial_tree_learner.cpp alone); they only run when training
# (a prediction from a matrix builds no dataset), so they are
# compiled at -O0, fully instrumented still, and the model reader and
# prediction stay fast to fuzz. A source file's options follow the target's,
# so this -O0 wins.
set_source_files_properties(
  src/io/bin.cpp
  src/io/dataset.cpp
  src/io/dataset_loader.cpp
  src/io/metadata.cpp
  src/metric/metric.cpp
  src/treelearner/data_parallel_tree_learner.cpp
  src/treelearner/feature_histogram.cpp
  src/treelearner/feature_parallel_tree_learner.cpp
  src/treelearner/gradient_discretizer.cpp
  src/treelearner/linear_tree_learner.cpp
  src/treelearner/serial_tree_learner.cpp
  src/treelearner/voting_parallel_tree_learner.cpp
  PROPERTIES COMPILE_OPTIONS -O0)
