/* Demo host: trains a binary classifier on generated data through
** lgbm_train, saves the model, predicts held-out rows from the saved file
** through lgbm_predict, and shows the end of the trace log. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arbor.h"

#define TRAIN_ROWS 2000
#define TEST_ROWS 500
#define COLUMNS 8

/* A small linear congruential generator keeps the data the same everywhere. */
static unsigned long long demo_state = 42;
static double uniform(void) {
  demo_state = demo_state * 6364136223846793005ULL + 1442695040888963407ULL;
  return (double)(demo_state >> 11) / 9007199254740992.0;
}

static void make_rows(double* features, double* labels, int rows) {
  for (int i = 0; i < rows; ++i) {
    double score = 0.0;
    for (int j = 0; j < COLUMNS; ++j) {
      const double value = uniform() * 2.0 - 1.0;
      features[i * COLUMNS + j] = value;
      score += (j % 2 == 0 ? 1.0 : -0.5) * value * (j + 1);
    }
    labels[i] = (score + (uniform() - 0.5) * 2.0) > 0.0 ? 1.0 : 0.0;
  }
}

static double accuracy(const double* probabilities, const double* labels, int rows) {
  int right = 0;
  for (int i = 0; i < rows; ++i) right += ((probabilities[i] > 0.5) == (labels[i] > 0.5));
  return (double)right / rows;
}

static double log_loss(const double* probabilities, const double* labels, int rows) {
  double sum = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double p = fmin(fmax(probabilities[i], 1e-15), 1.0 - 1e-15);
    sum -= labels[i] > 0.5 ? log(p) : log(1.0 - p);
  }
  return sum / rows;
}

static const char* temp_directory(void) {
  const char* dir = getenv("TMPDIR");
  return (dir != NULL && dir[0] != '\0') ? dir : "/tmp";
}

static void print_log_tail(const char* path, int lines) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    printf("(trace log %s not readable)\n", path);
    return;
  }
  fseek(file, 0, SEEK_END);
  long end = ftell(file);
  long pos = end;
  int seen = 0;
  while (pos > 0 && seen <= lines) {
    fseek(file, --pos, SEEK_SET);
    if (fgetc(file) == '\n' && pos != end - 1) ++seen;
  }
  if (seen > lines) ++pos;
  fseek(file, pos, SEEK_SET);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, file) != NULL) fputs(buffer, stdout);
  fclose(file);
}

int main(int argc, char** argv) {
  const char* model_path = argc > 1 ? argv[1] : "demo-output/model/demo_model.txt";
  static double train_features[TRAIN_ROWS * COLUMNS], train_labels[TRAIN_ROWS];
  static double test_features[TEST_ROWS * COLUMNS], test_labels[TEST_ROWS];
  make_rows(train_features, train_labels, TRAIN_ROWS);
  make_rows(test_features, test_labels, TEST_ROWS);

  printf("arbor %s (interface stamp 0x%08x)\n", arbor_build_info(), (unsigned)arbor_abi_stamp());

  lgbm_train_config train = {0};
  train.features = train_features;
  train.row_count = TRAIN_ROWS;
  train.column_count = COLUMNS;
  train.labels = train_labels;
  train.num_iterations = 50;
  train.parameters = "objective=binary learning_rate=0.1 num_leaves=15 verbose=-1";
  train.model_path = model_path;
  train.row_major = 1;
  lgbm_train_result trained = {0};
  char* error = NULL;
  if (lgbm_train(&train, &trained, &error) != 0) {
    fprintf(stderr, "training failed: %s\n", error != NULL ? error : "(no message)");
    lgbm_free(error);
    return 1;
  }
  printf("trained: %d rounds, %d class(es), %lld in-sample predictions\n", trained.iterations_completed,
         trained.num_classes, (long long)trained.prediction_length);
  printf("in-sample accuracy %.4f, log loss %.4f\n", accuracy(trained.predictions, train_labels, TRAIN_ROWS),
         log_loss(trained.predictions, train_labels, TRAIN_ROWS));
  printf("model file: %s\n", model_path);
  lgbm_free(trained.predictions);

  lgbm_predict_config predict = {0};
  predict.features = test_features;
  predict.row_count = TEST_ROWS;
  predict.column_count = COLUMNS;
  predict.model_path = model_path;
  predict.row_major = 1;
  lgbm_predict_result predicted = {0};
  if (lgbm_predict(&predict, &predicted, &error) != 0) {
    fprintf(stderr, "prediction failed: %s\n", error != NULL ? error : "(no message)");
    lgbm_free(error);
    return 1;
  }
  printf("held-out rows predicted from the saved model: %lld, accuracy %.4f, log loss %.4f\n",
         (long long)predicted.prediction_length, accuracy(predicted.predictions, test_labels, TEST_ROWS),
         log_loss(predicted.predictions, test_labels, TEST_ROWS));
  lgbm_free(predicted.predictions);

  /* A failing call: the message is the library's, released with lgbm_free. */
  predict.column_count = COLUMNS - 1;
  if (lgbm_predict(&predict, &predicted, &error) != 0) {
    printf("expected failure: %s\n", error);
    lgbm_free(error);
  }

  char log_path[1024];
  snprintf(log_path, sizeof log_path, "%s/arbor.log", temp_directory());
  printf("trace log: %s (last lines)\n", log_path);
  print_log_tail(log_path, 8);
  return 0;
}
