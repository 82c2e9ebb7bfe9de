/* A C host of arbor: trains a binary classifier, saves the model, predicts
** from the saved file (row by row and column by column), reads the library's
** failure messages and releases every array and message with lgbm_free.
**
**   arbor_c_host [work-folder]
**
** The model is written to <work-folder>/model/binary.txt (default: the
** current folder); the trace log goes to arbor.log in $TMPDIR or /tmp.
** Exits 0 when every check passed. Plain C99. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arbor.h"

#define TRAIN_ROWS 600
#define TEST_ROWS 200
#define COLUMNS 4

static int failures = 0;

static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    ++failures;
  }
}

/* A fixed linear congruential generator: the same data on every platform. */
static unsigned long long state = 7;
static double uniform(void) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return (double)(state >> 11) / 9007199254740992.0;
}

/* Row-major features in [-1, 1) and a label from a noisy linear rule. */
static void make_rows(double* features, double* labels, int rows) {
  int i, j;
  for (i = 0; i < rows; ++i) {
    double score = 0.0;
    for (j = 0; j < COLUMNS; ++j) {
      features[i * COLUMNS + j] = uniform() * 2.0 - 1.0;
      score += (j % 2 == 0 ? 1.5 : -1.0) * features[i * COLUMNS + j];
    }
    labels[i] = score + (uniform() - 0.5) * 0.5 > 0.0 ? 1.0 : 0.0;
  }
}

static double max_difference(const double* a, const double* b, long long n) {
  double worst = 0.0;
  long long i;
  for (i = 0; i < n; ++i) worst = fmax(worst, fabs(a[i] - b[i]));
  return worst;
}

/* Predicts with the given record; on failure prints and releases the message.
** The caller releases result->predictions with lgbm_free. */
static int predict(const lgbm_predict_config* config, lgbm_predict_result* result) {
  char* message = NULL;
  if (lgbm_predict(config, result, &message) != 0) {
    fprintf(stderr, "lgbm_predict failed: %s\n", message != NULL ? message : "(no message)");
    lgbm_free(message);
    return 0;
  }
  check(message == NULL, "a successful call clears the message slot");
  return 1;
}

/* A call that must fail: returns the message text copied into text. */
static void expect_failure(const lgbm_predict_config* config, char* text, size_t size) {
  lgbm_predict_result untouched = {NULL, -7, -7};
  char* message = NULL;
  check(lgbm_predict(config, &untouched, &message) == -1, "an invalid call returns -1");
  check(message != NULL, "a failed call stores a message");
  check(untouched.predictions == NULL && untouched.prediction_length == -7 && untouched.num_classes == -7,
        "a failed call leaves the result record as it was");
  snprintf(text, size, "%s", message != NULL ? message : "");
  lgbm_free(message);
}

int main(int argc, char** argv) {
  static double train_features[TRAIN_ROWS * COLUMNS], train_labels[TRAIN_ROWS];
  static double test_features[TEST_ROWS * COLUMNS], test_labels[TEST_ROWS];
  static double test_by_column[TEST_ROWS * COLUMNS];
  const char* folder = argc > 1 ? argv[1] : ".";
  char model_path[1024], missing_path[1024], text[512];
  lgbm_train_config train;
  lgbm_train_result trained;
  lgbm_predict_config apply;
  lgbm_predict_result again, held_out, by_column;
  char* message = NULL;
  int i, j, right = 0;

  snprintf(model_path, sizeof model_path, "%s/model/binary.txt", folder);
  snprintf(missing_path, sizeof missing_path, "%s/model/missing.txt", folder);
  printf("arbor: %s, interface stamp 0x%08lx\n", arbor_build_info(), (unsigned long)arbor_abi_stamp());
  check(arbor_abi_stamp() == ARBOR_ABI_STAMP, "the library's stamp matches the header's");

  make_rows(train_features, train_labels, TRAIN_ROWS);
  make_rows(test_features, test_labels, TEST_ROWS);
  for (i = 0; i < TEST_ROWS; ++i)
    for (j = 0; j < COLUMNS; ++j) test_by_column[j * TEST_ROWS + i] = test_features[i * COLUMNS + j];

  /* Training: 40 rounds, the model saved (its folder is created). */
  memset(&train, 0, sizeof train);
  train.features = train_features;
  train.row_count = TRAIN_ROWS;
  train.column_count = COLUMNS;
  train.labels = train_labels;
  train.num_iterations = 40;
  train.parameters = "objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1";
  train.model_path = model_path;
  train.num_threads = 2;
  train.row_major = 1;
  if (lgbm_train(&train, &trained, &message) != 0) {
    fprintf(stderr, "lgbm_train failed: %s\n", message != NULL ? message : "(no message)");
    lgbm_free(message);
    return 1;
  }
  printf("trained %d rounds, %d class(es), %lld in-sample predictions, model %s\n", trained.iterations_completed,
         trained.num_classes, (long long)trained.prediction_length, model_path);
  check(trained.num_classes == 1 && trained.prediction_length == TRAIN_ROWS, "one probability per training row");
  check(trained.iterations_completed == 40, "all requested rounds ran");

  /* The saved model, applied to the training rows, gives the in-sample values. */
  memset(&apply, 0, sizeof apply);
  apply.features = train_features;
  apply.row_count = TRAIN_ROWS;
  apply.column_count = COLUMNS;
  apply.model_path = model_path;
  apply.row_major = 1;
  if (predict(&apply, &again)) {
    check(again.prediction_length == TRAIN_ROWS, "one prediction per row");
    check(max_difference(again.predictions, trained.predictions, TRAIN_ROWS) < 1e-12,
          "the saved model reproduces the in-sample predictions");
    lgbm_free(again.predictions);
  }
  lgbm_free(trained.predictions);

  /* Held-out rows, row by row and column by column. */
  apply.features = test_features;
  apply.row_count = TEST_ROWS;
  if (predict(&apply, &held_out)) {
    for (i = 0; i < TEST_ROWS; ++i) right += (held_out.predictions[i] > 0.5) == (test_labels[i] > 0.5);
    printf("held-out accuracy %.3f over %lld rows\n", (double)right / TEST_ROWS, (long long)held_out.prediction_length);
    check(right > TEST_ROWS * 8 / 10, "held-out accuracy above 0.8");
    apply.features = test_by_column;
    apply.row_major = 0;
    if (predict(&apply, &by_column)) {
      check(by_column.prediction_length == TEST_ROWS &&
                max_difference(by_column.predictions, held_out.predictions, TEST_ROWS) == 0.0,
            "column-major input predicts the same values");
      lgbm_free(by_column.predictions);
    }
    lgbm_free(held_out.predictions);
  }

  /* Failures: the library's own message, and LightGBM's. */
  apply.features = test_features;
  apply.row_major = 1;
  apply.column_count = COLUMNS - 1;
  expect_failure(&apply, text, sizeof text);
  printf("wrong column count: %s\n", text);
  check(strcmp(text, "Model expects 4 features but received 3.") == 0, "the column-count message");
  apply.column_count = COLUMNS;
  apply.model_path = missing_path;
  expect_failure(&apply, text, sizeof text);
  printf("missing model file: %s\n", text);
  check(strstr(text, "missing.txt") != NULL, "LightGBM's message names the missing file");

  printf("%s\n", failures == 0 ? "C host: all checks passed" : "C host: checks failed");
  return failures == 0 ? 0 : 1;
}
