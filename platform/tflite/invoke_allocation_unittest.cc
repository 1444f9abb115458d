// An invoke allocates nothing: the denoiser runs one per 16 ms hop on an
// audio thread. Its own executable, since counting replaces the global
// operator new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"
#include "platform/tflite/test/test_models.h"
#include "test/allocation_counter.h"

namespace platform_tflite {
namespace {

class InvokeAllocationTest : public ::testing::TestWithParam<const char*> {};

// "ops" broadcasts in ADD, SUB and MUL; "gru_mask" is the recurrent network.
TEST_P(InvokeAllocationTest, CopiesAndInvokeAllocateNothing) {
  const std::string bytes = ReadTestModel(GetParam());
  ModelExpectation expect;
  ASSERT_TRUE(LoadExpectation(GetParam(), &expect));
  TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
  TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  ASSERT_NE(nullptr, interpreter);
  ASSERT_EQ(kTfLiteOk, TfLiteInterpreterAllocateTensors(interpreter));
  const ModelStep& step = expect.steps[0];
  std::vector<std::vector<float>> outputs = step.outputs;
  long allocations = 0;
  {
    ::test::ScopedAllocationCount count(&allocations);
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < step.inputs.size(); ++i) {
        TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(interpreter, static_cast<int32_t>(i)),
                                   step.inputs[i].data(), step.inputs[i].size() * sizeof(float));
      }
      TfLiteInterpreterInvoke(interpreter);
      for (size_t j = 0; j < outputs.size(); ++j) {
        TfLiteTensorCopyToBuffer(TfLiteInterpreterGetOutputTensor(interpreter, static_cast<int32_t>(j)),
                                 outputs[j].data(), outputs[j].size() * sizeof(float));
      }
    }
  }
  EXPECT_EQ(0, allocations);
  // And the answer is still the right one.
  for (size_t j = 0; j < outputs.size(); ++j) {
    ASSERT_EQ(step.outputs[j].size(), outputs[j].size());
    for (size_t k = 0; k < outputs[j].size(); ++k) {
      ASSERT_NEAR(step.outputs[j][k], outputs[j][k], 1e-5 * std::max(1.0f, std::fabs(step.outputs[j][k])))
          << "output " << j << " element " << k;
    }
  }
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
}

INSTANTIATE_TEST_SUITE_P(Models, InvokeAllocationTest, ::testing::Values("ops", "gru_mask"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace platform_tflite
