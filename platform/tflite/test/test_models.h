// The TensorFlow Lite test models make_test_models.py writes at build time,
// and what numpy says they answer.
//
//   std::string bytes = platform_tflite::ReadTestModel("gru_mask");
//   platform_tflite::ModelExpectation expect;
//   ASSERT_TRUE(platform_tflite::LoadExpectation("gru_mask", &expect));
//   for (const auto& step : expect.steps) { ... step.inputs[i] ... step.outputs[j] ... }
#ifndef PLATFORM_TFLITE_TEST_TEST_MODELS_H_
#define PLATFORM_TFLITE_TEST_TEST_MODELS_H_

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform_tflite {

inline std::string TestModelPath(const std::string& name) {
  return std::string(NORVANE_TFLITE_TEST_MODELS) + "/" + name + ".tflite";
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string ReadTestModel(const std::string& name) { return ReadFileBytes(TestModelPath(name)); }

struct ModelStep {
  // By the graph's input and output positions.
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> outputs;
};

struct ModelExpectation {
  std::vector<ModelStep> steps;
  // For models a denoiser can run: a signal and the whole denoiser's output
  // for it (empty otherwise).
  std::vector<float> signal;
  std::vector<float> denoised;
};

inline bool LoadExpectation(const std::string& name, ModelExpectation* expect) {
  std::ifstream file(std::string(NORVANE_TFLITE_TEST_MODELS) + "/" + name + ".expect.json");
  if (!file) return false;
  nlohmann::json json = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return false;
  *expect = ModelExpectation();
  for (const auto& step : json["steps"]) {
    ModelStep s;
    for (const auto& v : step["inputs"]) s.inputs.push_back(v.get<std::vector<float>>());
    for (const auto& v : step["outputs"]) s.outputs.push_back(v.get<std::vector<float>>());
    expect->steps.push_back(std::move(s));
  }
  if (json.contains("signal")) {
    expect->signal = json["signal"].get<std::vector<float>>();
    expect->denoised = json["denoised"].get<std::vector<float>>();
  }
  return true;
}

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_TEST_TEST_MODELS_H_
