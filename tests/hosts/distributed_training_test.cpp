// Training beyond one machine is LightGBM's own: two data-parallel workers
// (one thread each, LightGBM's network state being per thread) train one
// model over loopback sockets through LightGBM's C API, and lgbm_predict
// applies the model file they wrote. The same network keys handed to
// lgbm_train alone give a serial training, since no network is initialised.
#include <LightGBM/c_api.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "arbor.h"
#include "records.h"
#include "test_support.h"

namespace {

using namespace arbor_test;

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// One worker: its own rows, the shared machine list, the same parameters.
std::string run_worker(const Data& part, const std::string& machines, int port, const std::string& parameters,
                       int iterations, const std::string& model_path) {
  if (LGBM_NetworkInit(machines.c_str(), port, 1, 2) != 0) return LGBM_GetLastError();
  std::string error;
  try {
    arbor_test::direct_train_and_save(part, parameters, iterations, model_path);
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  LGBM_NetworkFree();
  return error;
}

// The trees of a model text, without its parameter and importance sections.
std::string trees_of(const std::string& text) {
  const auto begin = text.find("Tree=0");
  const auto end = text.find("end of trees");
  return begin == std::string::npos || end == std::string::npos ? "(no trees)" : text.substr(begin, end - begin);
}

Data rows_of(const Data& data, std::int64_t begin, std::int64_t end) {
  Data part;
  part.rows = end - begin;
  part.cols = data.cols;
  part.features.assign(data.features.begin() + begin * data.cols, data.features.begin() + end * data.cols);
  part.labels.assign(data.labels.begin() + begin, data.labels.begin() + end);
  return part;
}

std::vector<double> arbor_predict(const Data& data, const std::string& path) {
  lgbm_predict_config config = predict_config_for(data, path);
  config.num_threads = 2;
  lgbm_predict_result result{};
  char* message = nullptr;
  if (lgbm_predict(&config, &result, &message) != 0) {
    ADD_FAILURE() << message;
    lgbm_free(message);
    return {};
  }
  std::vector<double> values(result.predictions, result.predictions + result.prediction_length);
  lgbm_free(result.predictions);
  return values;
}

double accuracy(const std::vector<double>& probabilities, const Data& data) {
  int right = 0;
  for (std::size_t i = 0; i < probabilities.size(); ++i) right += (probabilities[i] > 0.5) == (data.labels[i] > 0.5);
  return probabilities.empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(probabilities.size());
}

TEST(DistributedTraining, DataParallelModelOfLightGBMIsAppliedByTheLibrary) {
  ScratchTempDir scratch;
  const Data data = make_binary(2000, 6, 31);
  const std::string model = (scratch.path() / "data-parallel.txt").string();
  const std::string parameters =
      "objective=binary tree_learner=data num_machines=2 pre_partition=true num_leaves=15 num_threads=1 verbose=-1";
  std::string errors[2];
  // A port found free can be taken by someone else before LightGBM binds it: try again with others.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int ports[2] = {free_port(), free_port()};
    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);
    if (ports[0] == ports[1]) continue;
    const std::string machines =
        "127.0.0.1:" + std::to_string(ports[0]) + ",127.0.0.1:" + std::to_string(ports[1]);
    std::thread second(
        [&] { errors[1] = run_worker(rows_of(data, 1000, 2000), machines, ports[1], parameters, 20, ""); });
    errors[0] = run_worker(rows_of(data, 0, 1000), machines, ports[0], parameters, 20, model);
    second.join();
    if (errors[0].empty() && errors[1].empty()) break;
  }
  ASSERT_EQ(errors[0], "");
  ASSERT_EQ(errors[1], "");

  const std::string text = read_file(model);
  EXPECT_NE(text.find("[tree_learner: data]"), std::string::npos) << "the model records a data-parallel training";
  EXPECT_NE(text.find("[num_machines: 2]"), std::string::npos);
  // Each tree's root counts the rows of both workers.
  const std::string first_tree = trees_of(text).substr(0, trees_of(text).find("Tree=1"));
  EXPECT_NE(first_tree.find("\ninternal_count=2000 "), std::string::npos) << first_tree;

  const std::vector<double> ours = arbor_predict(data, model);
  EXPECT_EQ(ours, direct_predict(model, data.features, 2000, 6, 1));
  EXPECT_GT(accuracy(ours, data), 0.85) << "both halves of the rows were learnt";
}

TEST(DistributedTraining, NetworkKeysAloneTrainSeriallyThroughTheLibrary) {
  ScratchTempDir scratch;
  const Data data = make_binary(600, 5, 32);
  const std::string ours = (scratch.path() / "arbor.txt").string();
  const std::string serial = (scratch.path() / "serial.txt").string();
  const char* network = "objective=binary tree_learner=data num_machines=2 machines=127.0.0.1:1,127.0.0.1:2 "
                        "num_leaves=7 verbose=-1 num_threads=2";
  lgbm_train_config config = train_config_for(data, network, 10);
  config.model_path = ours.c_str();
  lgbm_train_result result{};
  char* message = nullptr;
  ASSERT_EQ(lgbm_train(&config, &result, &message), 0) << message;
  lgbm_free(result.predictions);

  direct_train_and_save(data, "objective=binary num_leaves=7 verbose=-1 num_threads=2", 10, serial);
  const std::string text = read_file(ours);
  EXPECT_NE(text.find("[tree_learner: serial]"), std::string::npos) << "LightGBM fell back to the serial learner";
  EXPECT_EQ(trees_of(text), trees_of(read_file(serial)));
}

}  // namespace
