// The interpreter beside an outside implementation: Arm NN's TensorFlow Lite
// parser (TensorFlow Lite's own schema and verifier) and its reference
// kernels load the same files and must answer what numpy and this
// interpreter answer. This checks the schema subset's layout as well as the
// kernels.
//
// It cannot check which fused activations the interpreter accepts: Arm NN
// applies a fused TANH on FULLY_CONNECTED, ADD, SUB and MUL, where
// TensorFlow Lite's float kernels refuse it or leave it out. The test models
// write their tanh as TANH operators, and c_api_unittest.cc checks that a
// fused one is refused. Nor can it check a fused RELU_N1_TO_1, which Arm NN
// 20.08's parser does not take: the "clamps" model has numpy alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"
#include "platform/tflite/test/armnn_runner.h"
#include "platform/tflite/test/test_models.h"

namespace platform_tflite {
namespace {

class ArmnnOracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ArmnnOracleTest, ArmnnAnswersAsNumpyAndTheInterpreter) {
  std::string error;
  auto armnn = ArmnnRunner::Load(TestModelPath(GetParam()), &error);
  ASSERT_NE(nullptr, armnn) << error;
  ModelExpectation expect;
  ASSERT_TRUE(LoadExpectation(GetParam(), &expect));

  const std::string bytes = ReadTestModel(GetParam());
  TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
  TfLiteInterpreter* interpreter = TfLiteInterpreterCreate(model, nullptr);
  ASSERT_NE(nullptr, interpreter);
  ASSERT_EQ(kTfLiteOk, TfLiteInterpreterAllocateTensors(interpreter));
  ASSERT_EQ(armnn->input_count(), static_cast<size_t>(TfLiteInterpreterGetInputTensorCount(interpreter)));
  ASSERT_EQ(armnn->output_count(), static_cast<size_t>(TfLiteInterpreterGetOutputTensorCount(interpreter)));

  for (const ModelStep& step : expect.steps) {
    std::vector<std::vector<float>> armnn_out;
    ASSERT_TRUE(armnn->Run(step.inputs, &armnn_out));
    for (size_t i = 0; i < step.inputs.size(); ++i) {
      ASSERT_EQ(kTfLiteOk, TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(interpreter, i),
                                                      step.inputs[i].data(), step.inputs[i].size() * 4));
    }
    ASSERT_EQ(kTfLiteOk, TfLiteInterpreterInvoke(interpreter));
    ASSERT_EQ(step.outputs.size(), armnn_out.size());
    for (size_t j = 0; j < armnn_out.size(); ++j) {
      const auto* ours = static_cast<const float*>(
          TfLiteTensorData(TfLiteInterpreterGetOutputTensor(interpreter, j)));
      ASSERT_EQ(step.outputs[j].size(), armnn_out[j].size()) << "output " << j;
      for (size_t k = 0; k < armnn_out[j].size(); ++k) {
        const double tolerance = 1e-5 * std::max(1.0, std::fabs(double{step.outputs[j][k]}));
        ASSERT_NEAR(step.outputs[j][k], armnn_out[j][k], tolerance) << "output " << j << " element " << k;
        ASSERT_NEAR(ours[k], armnn_out[j][k], tolerance) << "output " << j << " element " << k;
      }
    }
  }
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
}

INSTANTIATE_TEST_SUITE_P(Models, ArmnnOracleTest,
                         ::testing::Values("unit_mask3", "scaled_mask3", "state15", "gru_mask", "ops"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace platform_tflite
