/*
 * Tests the TensorFlow Lite C interface end to end, through model bytes or a file, an interpreter,
 * tensor copies in and out, and invoke. Most tests compare every test model's outputs with
 * expectations stored beside it. Others pin down tensor descriptions, the rules for copy sizes and
 * allocation, null arguments, and the messages written to standard error when bytes or graphs are
 * refused. Each test creates the model first and the interpreter from it. It allocates tensors
 * before copying or invoking, and deletes the interpreter before the model.
 */
#include "platform/tflite/c_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/tflite/test/test_models.h"

namespace platform_tflite {
namespace {

// What a C-interface caller owns, released in the required order.
struct Loaded {
  // The model is created from the member copy, so the bytes it was made from live exactly as long
  // as this object. An interpreter is attempted only when the model was created, so interpreter
  // stays null on unreadable bytes.
  explicit Loaded(const std::string& bytes_in) : bytes(bytes_in) {
    model = TfLiteModelCreate(bytes.data(), bytes.size());
    if (model) interpreter = TfLiteInterpreterCreate(model, nullptr);
  }
  // The interpreter goes first because it was built from the model. Both calls are made even when
  // a pointer is null, which NullArgumentsAnswerNeutrally shows the interface accepts.
  ~Loaded() {
    TfLiteInterpreterDelete(interpreter);
    TfLiteModelDelete(model);
  }
  std::string bytes;
  TfLiteModel* model = nullptr;
  TfLiteInterpreter* interpreter = nullptr;
};

// Runs one step through the C interface: inputs and outputs by position.
std::vector<std::vector<float>> RunStep(TfLiteInterpreter* interpreter,
                                        const std::vector<std::vector<float>>& inputs) {
  // Input i of the step goes to input tensor i. The byte count is the float count times 4, and it
  // must match the tensor's byte size exactly or the copy fails, as
  // CopiesNeedAllocatedTensorsOfTheExactSize shows.
  for (size_t i = 0; i < inputs.size(); ++i) {
    TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(interpreter, i);
    EXPECT_EQ(kTfLiteOk, TfLiteTensorCopyFromBuffer(tensor, inputs[i].data(), inputs[i].size() * 4));
  }
  // A failed invoke is recorded but not fatal, so the outputs are still read and compared.
  EXPECT_EQ(kTfLiteOk, TfLiteInterpreterInvoke(interpreter));
  // The result has as many vectors as the interpreter has outputs, whatever the expectation lists;
  // the caller compares the two counts.
  std::vector<std::vector<float>> outputs(TfLiteInterpreterGetOutputTensorCount(interpreter));
  for (size_t j = 0; j < outputs.size(); ++j) {
    const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(interpreter, j);
    // Every output is float32, so its element count is its byte size over 4. The buffer then has
    // exactly the size the copy demands.
    outputs[j].resize(TfLiteTensorByteSize(tensor) / 4);
    EXPECT_EQ(kTfLiteOk, TfLiteTensorCopyToBuffer(tensor, outputs[j].data(), outputs[j].size() * 4));
  }
  return outputs;
}

// The tolerance is absolute for values up to 1 in magnitude and relative above that. For example,
// with tolerance 1e-5, an expected 0.3 allows 1e-5 and an expected 200 allows 2e-3.
void ExpectNear(const std::vector<float>& expected, const std::vector<float>& actual, double tolerance,
                const std::string& what) {
  // An ASSERT here ends only this helper. The failure is still recorded against the calling test.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NEAR(expected[i], actual[i], tolerance * std::max(1.0, std::fabs(double{expected[i]})))
        << what << " element " << i;
  }
}

// Parameterized by the test model's name, which selects both the model bytes and its stored
// expectation.
class TestModelTest : public ::testing::TestWithParam<const char*> {};

// Every graph against numpy's evaluation of the model's own equations.
TEST_P(TestModelTest, AnswersWhatNumpyComputes) {
  Loaded loaded(ReadTestModel(GetParam()));
  ASSERT_NE(nullptr, loaded.interpreter);
  // Allocation must precede the first copy into an input, or the copy fails.
  ASSERT_EQ(kTfLiteOk, TfLiteInterpreterAllocateTensors(loaded.interpreter));
  ModelExpectation expect;
  ASSERT_TRUE(LoadExpectation(GetParam(), &expect));
  // With no steps the loop below would check nothing and the test would pass vacuously.
  ASSERT_FALSE(expect.steps.empty());
  // Steps run in their stored order on one interpreter, allocated once.
  for (const ModelStep& step : expect.steps) {
    std::vector<std::vector<float>> outputs = RunStep(loaded.interpreter, step.inputs);
    ASSERT_EQ(step.outputs.size(), outputs.size());
    for (size_t j = 0; j < outputs.size(); ++j) {
      ExpectNear(step.outputs[j], outputs[j], 1e-5, std::string(GetParam()) + " output " + std::to_string(j));
    }
  }
}

// Each instance is named after its model, so a failure names the graph that failed.
INSTANTIATE_TEST_SUITE_P(Models, TestModelTest,
                         ::testing::Values("unit_mask3", "scaled_mask3", "state15", "gru_mask", "ops", "clamps"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// gru_mask's first input is float32 of shape [1,257,2], 514 elements of 4 bytes. A dimension index
// past the rank answers -1, and an input or output index out of range, negative included, answers
// null.
TEST(TfLiteCApiTest, DescribesTensorsOfAModel) {
  Loaded loaded(ReadTestModel("gru_mask"));
  ASSERT_NE(nullptr, loaded.interpreter);
  ASSERT_EQ(3, TfLiteInterpreterGetInputTensorCount(loaded.interpreter));
  ASSERT_EQ(3, TfLiteInterpreterGetOutputTensorCount(loaded.interpreter));
  const TfLiteTensor* spectrum = TfLiteInterpreterGetInputTensor(loaded.interpreter, 0);
  EXPECT_EQ(kTfLiteFloat32, TfLiteTensorType(spectrum));
  ASSERT_EQ(3, TfLiteTensorNumDims(spectrum));
  EXPECT_EQ(1, TfLiteTensorDim(spectrum, 0));
  EXPECT_EQ(257, TfLiteTensorDim(spectrum, 1));
  EXPECT_EQ(2, TfLiteTensorDim(spectrum, 2));
  EXPECT_EQ(-1, TfLiteTensorDim(spectrum, 3));
  EXPECT_EQ(514u * 4, TfLiteTensorByteSize(spectrum));
  EXPECT_STREQ("spectrum", TfLiteTensorName(spectrum));
  EXPECT_EQ(nullptr, TfLiteInterpreterGetInputTensor(loaded.interpreter, 3));
  EXPECT_EQ(nullptr, TfLiteInterpreterGetInputTensor(loaded.interpreter, -1));
  EXPECT_EQ(nullptr, TfLiteInterpreterGetOutputTensor(loaded.interpreter, 3));
  EXPECT_STREQ("2.13.0-norvane", TfLiteVersion());
}

// Before allocation the tensor has no data, so copying and invoking both fail. Afterwards only the
// exact 24 bytes of six floats is accepted, and a null buffer is refused. The output then holds
// 1.5 + 1 = 2.5 in every element.
TEST(TfLiteCApiTest, CopiesNeedAllocatedTensorsOfTheExactSize) {
  Loaded loaded(ReadTestModel("unit_mask3"));
  ASSERT_NE(nullptr, loaded.interpreter);
  TfLiteTensor* state = TfLiteInterpreterGetInputTensor(loaded.interpreter, 1);
  std::vector<float> values(6, 1.5f);
  EXPECT_EQ(nullptr, TfLiteTensorData(state));
  EXPECT_EQ(kTfLiteError, TfLiteTensorCopyFromBuffer(state, values.data(), 24));
  EXPECT_EQ(kTfLiteError, TfLiteInterpreterInvoke(loaded.interpreter));
  ASSERT_EQ(kTfLiteOk, TfLiteInterpreterAllocateTensors(loaded.interpreter));
  EXPECT_EQ(kTfLiteError, TfLiteTensorCopyFromBuffer(state, values.data(), 20));
  EXPECT_EQ(kTfLiteError, TfLiteTensorCopyFromBuffer(state, values.data(), 28));
  EXPECT_EQ(kTfLiteError, TfLiteTensorCopyFromBuffer(state, nullptr, 24));
  EXPECT_EQ(kTfLiteOk, TfLiteTensorCopyFromBuffer(state, values.data(), 24));
  EXPECT_EQ(kTfLiteOk, TfLiteInterpreterInvoke(loaded.interpreter));
  // Output 1 is state a + 1.
  const TfLiteTensor* next = TfLiteInterpreterGetOutputTensor(loaded.interpreter, 1);
  // Seven floats, one more than the output holds, so that out[6] staying 0 shows the copy wrote
  // nothing past the tensor.
  std::vector<float> out(7, 0.0f);
  // 28 bytes is one float more than the tensor's 24, so the copy is refused before anything is
  // written.
  EXPECT_EQ(kTfLiteError, TfLiteTensorCopyToBuffer(next, out.data(), 28));
  ASSERT_EQ(kTfLiteOk, TfLiteTensorCopyToBuffer(next, out.data(), 24));
  EXPECT_FLOAT_EQ(2.5f, out[0]);
  EXPECT_FLOAT_EQ(2.5f, out[5]);
  EXPECT_EQ(0.0f, out[6]);
}

// The same model loaded from a path instead of bytes, with an options object asking for two
// threads. A missing file and a null path both give a null model rather than a crash.
TEST(TfLiteCApiTest, LoadsAModelFile) {
  TfLiteModel* model = TfLiteModelCreateFromFile(TestModelPath("state15").c_str());
  ASSERT_NE(nullptr, model);
  TfLiteInterpreterOptions* options = TfLiteInterpreterOptionsCreate();
  TfLiteInterpreterOptionsSetNumThreads(options, 2);
  TfLiteInterpreter* interpreter = TfLiteInterpreterCreate(model, options);
  ASSERT_NE(nullptr, interpreter);
  EXPECT_EQ(15, TfLiteInterpreterGetInputTensorCount(interpreter));
  TfLiteInterpreterDelete(interpreter);
  TfLiteInterpreterOptionsDelete(options);
  TfLiteModelDelete(model);
  EXPECT_EQ(nullptr, TfLiteModelCreateFromFile("/nonexistent/model.tflite"));
  EXPECT_EQ(nullptr, TfLiteModelCreateFromFile(nullptr));
}

// Bytes at any address load: misaligned ones are read from a copy.
TEST(TfLiteCApiTest, LoadsMisalignedBytes) {
  const std::string model = ReadTestModel("ops");
  // One spare byte so the model can start one byte past the vector's own allocation, which is
  // aligned.
  std::vector<char> storage(model.size() + 1);
  std::copy(model.begin(), model.end(), storage.begin() + 1);
  TfLiteModel* created = TfLiteModelCreate(storage.data() + 1, model.size());
  ASSERT_NE(nullptr, created);
  TfLiteInterpreter* interpreter = TfLiteInterpreterCreate(created, nullptr);
  ASSERT_NE(nullptr, interpreter);
  ASSERT_EQ(kTfLiteOk, TfLiteInterpreterAllocateTensors(interpreter));
  ModelExpectation expect;
  ASSERT_TRUE(LoadExpectation("ops", &expect));
  // Only the first stored step and its first output are checked; the point is that misaligned
  // bytes load and run.
  std::vector<std::vector<float>> outputs = RunStep(interpreter, expect.steps[0].inputs);
  ExpectNear(expect.steps[0].outputs[0], outputs[0], 1e-5, "misaligned ops output 0");
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(created);
}

// Null handles give null, zero or kTfLiteError rather than crashing, and each delete function
// accepts null.
TEST(TfLiteCApiTest, NullArgumentsAnswerNeutrally) {
  EXPECT_EQ(nullptr, TfLiteModelCreate(nullptr, 10));
  EXPECT_EQ(nullptr, TfLiteInterpreterCreate(nullptr, nullptr));
  EXPECT_EQ(0, TfLiteInterpreterGetInputTensorCount(nullptr));
  EXPECT_EQ(kTfLiteError, TfLiteInterpreterAllocateTensors(nullptr));
  EXPECT_EQ(kTfLiteError, TfLiteInterpreterInvoke(nullptr));
  EXPECT_EQ(0u, TfLiteTensorByteSize(nullptr));
  TfLiteModelDelete(nullptr);
  TfLiteInterpreterDelete(nullptr);
  TfLiteInterpreterOptionsDelete(nullptr);
}

// Bytes that are no model, or damaged ones: the verifier refuses them.
TEST(TfLiteCApiTest, RefusesBytesThatAreNoModel) {
  // Each case must be refused while parsing, before any interpreter exists. The cases are nothing,
  // a four-byte string, 64 zero bytes, a valid model cut in half, a valid model with byte 4
  // (inside the file identifier) changed, and one whose first four bytes are overwritten.
  const std::string model = ReadTestModel("unit_mask3");
  std::string wrong_identifier = model;
  wrong_identifier[4] = 'X';
  std::string bad_offset = model;
  bad_offset[0] = '\xff';
  bad_offset[1] = '\xff';
  bad_offset[2] = '\xff';
  bad_offset[3] = '\x7f';
  const std::vector<std::string> cases = {"", "TFL3", std::string(64, '\0'), model.substr(0, model.size() / 2),
                                          wrong_identifier, bad_offset};
  for (const std::string& bytes : cases) {
    ::testing::internal::CaptureStderr();
    TfLiteModel* created = TfLiteModelCreate(bytes.data(), bytes.size());
    std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, created) << bytes.size() << " bytes";
    EXPECT_NE(std::string::npos, error.find("not a valid TensorFlow Lite model")) << error;
    // created is null whenever the expectation above holds; deleting it keeps the loop from
    // leaking when that expectation fails.
    TfLiteModelDelete(created);
  }
}

// A test model that parses but cannot run, and a substring its refusal must write to standard
// error.
struct Refusal {
  const char* model;
  const char* message;
};

class RefusedModelTest : public ::testing::TestWithParam<Refusal> {};

// Valid files the interpreter cannot run: no interpreter, and a line on
// standard error naming the cause.
TEST_P(RefusedModelTest, NoInterpreterAndALineNamingTheCause) {
  // These files pass the parse, which the next ASSERT requires. The refusal is expected only from
  // interpreter creation.
  std::string bytes = ReadTestModel(GetParam().model);
  TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
  ASSERT_NE(nullptr, model);
  ::testing::internal::CaptureStderr();
  TfLiteInterpreter* interpreter = TfLiteInterpreterCreate(model, nullptr);
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, interpreter);
  // Matched as a substring, so any wording around the cause may change without breaking the test.
  EXPECT_NE(std::string::npos, error.find(GetParam().message)) << error;
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
}

// The fused activations are held to what TensorFlow Lite's float kernels
// do, which numpy's equations and Arm NN cannot show: Arm NN applies a fused
// TANH wherever a model names one, so the oracle answers such a model where
// TensorFlow Lite refuses it (FULLY_CONNECTED) or leaves the tanh out (ADD,
// SUB, MUL). A model that names one is refused here, with the cause.
INSTANTIATE_TEST_SUITE_P(
    Models, RefusedModelTest,
    ::testing::Values(Refusal{"refuse_softmax", "operator SOFTMAX is not supported"},
                      Refusal{"refuse_int_input", "tensor 1: int32 tensors must be constants"},
                      Refusal{"refuse_unwritten_input", "input 3 is not a tensor written before"},
                      Refusal{"refuse_fused_tanh",
                              "operator 0 (FULLY_CONNECTED): fused activation TANH is not supported"},
                      Refusal{"refuse_add_tanh", "operator 0 (ADD): fused activation TANH is not supported"},
                      Refusal{"refuse_concat_relu",
                              "operator 0 (CONCATENATION): fused activation RELU is not supported"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.model); });

}  // namespace
}  // namespace platform_tflite
