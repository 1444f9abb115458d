// Runs a TensorFlow Lite file on Arm NN's reference backend (CpuRef), the
// outside check of the interpreter: Arm NN's parser carries TensorFlow Lite's
// own generated schema and verifier, and its own kernels. Test code only.
//
//   std::string error;
//   auto runner = ArmnnRunner::Load("/tmp/gru_mask.tflite", &error);
//   std::vector<std::vector<float>> outputs;
//   runner->Run({spectrum, h1, h2}, &outputs);   // by graph position
#ifndef PLATFORM_TFLITE_TEST_ARMNN_RUNNER_H_
#define PLATFORM_TFLITE_TEST_ARMNN_RUNNER_H_

#include <memory>
#include <string>
#include <vector>

namespace platform_tflite {

class ArmnnRunner {
 public:
  // Null, with the reason in `error`, when Arm NN refuses the file.
  static std::unique_ptr<ArmnnRunner> Load(const std::string& path, std::string* error);
  virtual ~ArmnnRunner() = default;

  virtual size_t input_count() const = 0;
  virtual size_t output_count() const = 0;
  // Inputs and outputs by the graph's positions; false when Arm NN fails.
  virtual bool Run(const std::vector<std::vector<float>>& inputs,
                   std::vector<std::vector<float>>* outputs) = 0;
};

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_TEST_ARMNN_RUNNER_H_
