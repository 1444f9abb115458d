// The TensorFlow Lite C interface, as far as the speech denoiser uses it:
// a model from bytes or a file, interpreter options, an interpreter,
// allocation, tensor counts, tensors by index with their type, dimensions and
// byte size, copies in and out, invoke and the version text.
//
// Debian ships no TensorFlow Lite, so this build answers these calls with a
// small interpreter of its own (float32 FULLY_CONNECTED, ADD, SUB, MUL,
// LOGISTIC, TANH, CONCATENATION and RESHAPE over the model format's first
// subgraph, with the fused activations TensorFlow Lite's float kernels
// apply: RELU, RELU_N1_TO_1 and RELU6 on the first four, none on
// CONCATENATION; a model naming another is refused). The names, types and
// call rules are TensorFlow Lite's, so a real TensorFlow Lite can take its
// place without touching the callers.
//
//   TfLiteModel* model = TfLiteModelCreate(bytes, size);  // bytes outlive it
//   TfLiteInterpreterOptions* options = TfLiteInterpreterOptionsCreate();
//   TfLiteInterpreter* interpreter = TfLiteInterpreterCreate(model, options);
//   if (interpreter && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk) {
//     TfLiteTensor* in = TfLiteInterpreterGetInputTensor(interpreter, 0);
//     TfLiteTensorCopyFromBuffer(in, samples, TfLiteTensorByteSize(in));
//     TfLiteInterpreterInvoke(interpreter);
//     const TfLiteTensor* out = TfLiteInterpreterGetOutputTensor(interpreter, 0);
//     TfLiteTensorCopyToBuffer(out, result, TfLiteTensorByteSize(out));
//   }
//   TfLiteInterpreterDelete(interpreter);
//   TfLiteInterpreterOptionsDelete(options);
//   TfLiteModelDelete(model);
//
// Failures answer null or kTfLiteError and print one line naming the cause
// on standard error. A model from bytes is verified (flatbuffers verifier),
// and an interpreter refuses graphs beyond fixed caps on counts, the memory
// it would hold (tensors, constants, names, records) and arithmetic per
// invoke (internal/limits.h). Constants and names are held once however
// many tensors name them, so hostile model bytes cost time and memory in
// proportion to their size.
#ifndef PLATFORM_TFLITE_C_API_H_
#define PLATFORM_TFLITE_C_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus {
  kTfLiteOk = 0,
  kTfLiteError = 1,
} TfLiteStatus;

typedef enum TfLiteType {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
} TfLiteType;

typedef struct TfLiteModel TfLiteModel;
typedef struct TfLiteInterpreterOptions TfLiteInterpreterOptions;
typedef struct TfLiteInterpreter TfLiteInterpreter;
typedef struct TfLiteTensor TfLiteTensor;

// The version of the interface this build answers, e.g. "2.13.0-norvane".
const char* TfLiteVersion(void);

// A model over `model_data`, which must stay valid and unchanged until the
// model is deleted. Null when the bytes are not a valid model.
TfLiteModel* TfLiteModelCreate(const void* model_data, size_t model_size);
// A model read from a file (kept in memory by the model). Null on failure.
TfLiteModel* TfLiteModelCreateFromFile(const char* model_path);
void TfLiteModelDelete(TfLiteModel* model);

TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate(void);
void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options);
// Accepted and ignored: the interpreter runs on the calling thread.
void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options,
                                           int32_t num_threads);

// An interpreter for `model` (which must outlive it); options may be null.
// Null when the model uses anything this interpreter cannot run.
TfLiteInterpreter* TfLiteInterpreterCreate(
    const TfLiteModel* model, const TfLiteInterpreterOptions* optional_options);
void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter);

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter* interpreter);
// Null when the index is out of range.
TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter,
                                              int32_t input_index);
TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter);
TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter);
int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter* interpreter);
const TfLiteTensor* TfLiteInterpreterGetOutputTensor(
    const TfLiteInterpreter* interpreter, int32_t output_index);

TfLiteType TfLiteTensorType(const TfLiteTensor* tensor);
int32_t TfLiteTensorNumDims(const TfLiteTensor* tensor);
int32_t TfLiteTensorDim(const TfLiteTensor* tensor, int32_t dim_index);
size_t TfLiteTensorByteSize(const TfLiteTensor* tensor);
// Null before the interpreter's tensors are allocated.
void* TfLiteTensorData(const TfLiteTensor* tensor);
const char* TfLiteTensorName(const TfLiteTensor* tensor);
// Both copies need `byte_size` to equal the tensor's byte size and allocated
// tensors; otherwise they copy nothing and answer kTfLiteError.
TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* input_data,
                                        size_t input_data_size);
TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* output_tensor,
                                      void* output_data, size_t output_data_size);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_TFLITE_C_API_H_
