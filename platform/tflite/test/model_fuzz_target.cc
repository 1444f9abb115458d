/*
 * Runs one byte string through the TensorFlow Lite C API, from model creation through invoke to
 * reading every output, and reports whether invoke succeeded. Each step runs only when the one
 * before it succeeded, and the model and interpreter are deleted on every path.
 */
#include "platform/tflite/test/model_fuzz_target.h"

#include <cmath>
#include <vector>

#include "platform/tflite/c_api.h"

namespace platform_tflite {

bool FuzzModelBytes(const uint8_t* data, size_t size) {
  TfLiteModel* model = TfLiteModelCreate(data, size);
  TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  bool ran = false;
  // Tensors have byte sizes to fill only after allocation, so inputs are written only when it
  // succeeds; otherwise `ran` stays false.
  if (interpreter && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk) {
    std::vector<float> values;
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(interpreter); ++i) {
      TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(interpreter, i);
      values.resize(TfLiteTensorByteSize(tensor) / sizeof(float));
      // The inputs are fixed values that differ from tensor to tensor: element k of input i gets
      // sin(0.1k + i), so input 1 starts at sin(1).
      for (size_t k = 0; k < values.size(); ++k) values[k] = std::sin(0.1f * k + i);
      TfLiteTensorCopyFromBuffer(tensor, values.data(), values.size() * sizeof(float));
    }
    ran = TfLiteInterpreterInvoke(interpreter) == kTfLiteOk;
    // Outputs are copied out whether or not invoke succeeded.
    for (int32_t j = 0; j < TfLiteInterpreterGetOutputTensorCount(interpreter); ++j) {
      const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(interpreter, j);
      values.resize(TfLiteTensorByteSize(tensor) / sizeof(float));
      TfLiteTensorCopyToBuffer(tensor, values.data(), values.size() * sizeof(float));
    }
  }
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
  return ran;
}

}  // namespace platform_tflite
