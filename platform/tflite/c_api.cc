/*
 * Answers the TensorFlow Lite C calls with this build's own interpreter. A model holds flatbuffer
 * bytes checked by VerifyModel; an interpreter turns them into a platform_tflite::Graph and keeps
 * one TfLiteTensor handle per graph tensor, each with info pointing into that graph.
 * AllocateTensors then lays every non-constant tensor out in one zeroed arena, and Invoke runs the
 * graph's operations in order over the tensor_data pointers. Calls go create model, create
 * interpreter, allocate, copy inputs, invoke, copy outputs; failures answer null or kTfLiteError,
 * most with one line printed through ReportError.
 */
#include "platform/tflite/c_api.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/tflite/internal/graph.h"
#include "platform/tflite/internal/kernels.h"
#include "platform/tflite/internal/limits.h"
#include "platform/tflite/schema_generated.h"

namespace {

// The interface version it answers, marked as this build's own interpreter.
constexpr char kVersion[] = "2.13.0-norvane";

// One line per failure on standard error, prefixed "ERROR: ".
void ReportError(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
}

// The size cap is checked first so an oversized buffer is never walked; the verifier's depth and
// table counts are capped from limits.h too, so deep or wide nesting is refused rather than walked
// in full.
bool VerifyModel(const uint8_t* data, size_t size) {
  if (size > platform_tflite::kMaxModelBytes) {
    ReportError("model of " + std::to_string(size) + " bytes is larger than the " +
                std::to_string(platform_tflite::kMaxModelBytes) + " allowed");
    return false;
  }
  flatbuffers::Verifier verifier(data, size, platform_tflite::kMaxVerifierDepth,
                                 platform_tflite::kMaxVerifierTables);
  if (!tflite::VerifyModelBuffer(verifier)) {
    ReportError("the model is not a valid TensorFlow Lite model");
    return false;
  }
  return true;
}

}  // namespace

// data points at the caller's bytes when they arrive aligned, otherwise at owned_bytes (a copy of
// misaligned bytes, or a file's contents); size describes data.
struct TfLiteModel {
  // The bytes of a model file, or an aligned copy of misaligned ones.
  std::vector<uint8_t> owned_bytes;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct TfLiteInterpreterOptions {
  int32_t num_threads = -1;
};

// info points into the owning interpreter's graph.tensors; data is null until AllocateTensors,
// except for float constants, which point at their values from creation.
struct TfLiteTensor {
  const platform_tflite::TensorInfo* info = nullptr;
  float* data = nullptr;
};

struct TfLiteInterpreter {
  struct FreeArena {
    // The arena comes from calloc, so it is released with free rather than delete.
    void operator()(float* arena) const { std::free(arena); }
  };
  platform_tflite::Graph graph;
  std::vector<TfLiteTensor> tensors;
  // From calloc: a large arena comes as untouched zero pages, so tensors the
  // graph declares but never writes cost no time (filling 64 MiB took over
  // a second under AddressSanitizer) and no resident memory.
  std::unique_ptr<float, FreeArena> arena;
  std::vector<float*> tensor_data;
  // Set once by AllocateTensors; later calls keep the same arena, and Invoke refuses to run until
  // it is true.
  bool allocated = false;
};

extern "C" {

// kVersion has static storage, so the pointer stays valid for the program's life.
const char* TfLiteVersion(void) { return kVersion; }

TfLiteModel* TfLiteModelCreate(const void* model_data, size_t model_size) {
  if (!model_data) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(model_data);
  // nothrow new inside a unique_ptr: a failed allocation answers null, and every early return
  // below frees the model.
  auto model = std::unique_ptr<TfLiteModel>(new (std::nothrow) TfLiteModel);
  if (!model) return nullptr;
  model->data = bytes;
  model->size = model_size;
  // The reader loads fields in place, which needs the buffer aligned as the
  // writer aligned it; a misaligned one is read from an aligned copy.
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t) != 0 &&
      model_size <= platform_tflite::kMaxModelBytes) {
    // Worked: with alignof(std::max_align_t) at 16, bytes at an address ending in 0x8 leave
    // remainder 8 and are copied. Buffers over kMaxModelBytes are not copied, since VerifyModel
    // refuses them anyway.
    try {
      // The copy can throw bad_alloc, caught here so no exception crosses the C interface.
      model->owned_bytes.assign(bytes, bytes + model_size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    model->data = model->owned_bytes.data();
  }
  // Verification reads the aligned bytes, the same ones GetModel reads later.
  if (!VerifyModel(model->data, model->size)) return nullptr;
  return model.release();
}

TfLiteModel* TfLiteModelCreateFromFile(const char* model_path) {
  if (!model_path) return nullptr;
  // Opened at the end so tellg gives the file's length before any byte is read.
  std::ifstream file(model_path, std::ios::binary | std::ios::ate);
  if (!file) {
    ReportError(std::string("cannot open model file ") + model_path);
    return nullptr;
  }
  std::streamoff length = file.tellg();
  // tellg answers -1 on failure; the cap is checked before the resize so an oversized file never
  // gets a buffer.
  if (length < 0 || static_cast<uint64_t>(length) > platform_tflite::kMaxModelBytes) {
    ReportError(std::string("model file ") + model_path + " is unreadable or too large");
    return nullptr;
  }
  auto model = std::unique_ptr<TfLiteModel>(new (std::nothrow) TfLiteModel);
  if (!model) return nullptr;
  model->owned_bytes.resize(static_cast<size_t>(length));
  // Back to the start, since the stream was opened at its end.
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(model->owned_bytes.data()), length)) {
    ReportError(std::string("cannot read model file ") + model_path);
    return nullptr;
  }
  // data and size are set only after the bytes pass; a refusal frees the model through the
  // unique_ptr.
  if (!VerifyModel(model->owned_bytes.data(), model->owned_bytes.size())) return nullptr;
  model->data = model->owned_bytes.data();
  model->size = model->owned_bytes.size();
  return model.release();
}

void TfLiteModelDelete(TfLiteModel* model) { delete model; }

TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate(void) {
  return new (std::nothrow) TfLiteInterpreterOptions;
}

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options) { delete options; }

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, int32_t num_threads) {
  if (options) options->num_threads = num_threads;
}

TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model,
                                           const TfLiteInterpreterOptions* /*optional_options*/) {
  if (!model) return nullptr;
  try {
    auto interpreter = std::make_unique<TfLiteInterpreter>();
    std::string error;
    // GetModel reads the root without checks, which rests on every TfLiteModel having passed
    // VerifyModel. BuildGraph refuses unsupported operators and graphs over the caps, with error
    // naming why.
    if (!platform_tflite::BuildGraph(*tflite::GetModel(model->data), &interpreter->graph, &error)) {
      ReportError(error);
      return nullptr;
    }
    platform_tflite::Graph& graph = interpreter->graph;
    interpreter->tensors.resize(graph.tensors.size());
    interpreter->tensor_data.assign(graph.tensors.size(), nullptr);
    for (size_t i = 0; i < graph.tensors.size(); ++i) {
      platform_tflite::TensorInfo& info = graph.tensors[i];
      // The address stays valid: graph.tensors is not resized after BuildGraph, and the graph
      // lives inside the heap-held interpreter.
      interpreter->tensors[i].info = &info;
      // Constants are usable at once; the rest wait for the allocation.
      if (info.constant && info.type == kTfLiteFloat32) {
        // Non-float constants keep null data, and AllocateTensors skips every constant, so their
        // TfLiteTensorData stays null.
        interpreter->tensors[i].data = info.values;
        interpreter->tensor_data[i] = info.values;
      }
    }
    return interpreter.release();
  } catch (const std::bad_alloc&) {
    ReportError("out of memory reading the model");
    return nullptr;
  }
}

void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter) { delete interpreter; }

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter* interpreter) {
  // A null interpreter counts as zero inputs.
  return interpreter ? static_cast<int32_t>(interpreter->graph.inputs.size()) : 0;
}

TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter,
                                              int32_t input_index) {
  if (!interpreter || input_index < 0 ||
      static_cast<size_t>(input_index) >= interpreter->graph.inputs.size()) {
    return nullptr;
  }
  // inputs holds graph tensor indices. The const_cast lets a const interpreter hand out a writable
  // tensor, which callers need for TfLiteTensorCopyFromBuffer.
  return const_cast<TfLiteTensor*>(&interpreter->tensors[interpreter->graph.inputs[input_index]]);
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter) {
  if (!interpreter) return kTfLiteError;
  if (interpreter->allocated) return kTfLiteOk;
  const size_t floats = static_cast<size_t>(interpreter->graph.arena_floats);
  // calloc of zero elements may answer null, so an empty arena asks for one float; a null result
  // then means only that memory ran out.
  interpreter->arena.reset(static_cast<float*>(std::calloc(floats > 0 ? floats : 1, sizeof(float))));
  if (!interpreter->arena) {
    ReportError("out of memory allocating tensors");
    return kTfLiteError;
  }
  // Bump layout in tensor order: non-constant tensors of 4 and 2 elements land at offsets 0 and 4,
  // with next at 6, so arena_floats must cover the sum of all non-constant element counts.
  float* next = interpreter->arena.get();
  for (size_t i = 0; i < interpreter->tensors.size(); ++i) {
    const platform_tflite::TensorInfo& info = interpreter->graph.tensors[i];
    if (info.constant) continue;
    interpreter->tensors[i].data = next;
    interpreter->tensor_data[i] = next;
    // int32 tensors also take one float slot per element; both are 4 bytes, matching
    // TfLiteTensorByteSize.
    next += info.elements;
  }
  interpreter->allocated = true;
  return kTfLiteOk;
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter) {
  if (!interpreter) return kTfLiteError;
  if (!interpreter->allocated) {
    ReportError("invoke before the tensors are allocated");
    return kTfLiteError;
  }
  // Operations run in stored order with no status of their own, each reading what earlier ones
  // wrote through tensor_data.
  for (const platform_tflite::Operation& op : interpreter->graph.operations) {
    platform_tflite::RunOperation(interpreter->graph, op, interpreter->tensor_data);
  }
  return kTfLiteOk;
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter* interpreter) {
  return interpreter ? static_cast<int32_t>(interpreter->graph.outputs.size()) : 0;
}

const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter,
                                                     int32_t output_index) {
  if (!interpreter || output_index < 0 ||
      static_cast<size_t>(output_index) >= interpreter->graph.outputs.size()) {
    return nullptr;
  }
  return &interpreter->tensors[interpreter->graph.outputs[output_index]];
}

TfLiteType TfLiteTensorType(const TfLiteTensor* tensor) {
  // info is never null for a handle from an interpreter, so only the handle itself is checked.
  return tensor ? tensor->info->type : kTfLiteNoType;
}

int32_t TfLiteTensorNumDims(const TfLiteTensor* tensor) {
  return tensor ? static_cast<int32_t>(tensor->info->dims.size()) : -1;
}

int32_t TfLiteTensorDim(const TfLiteTensor* tensor, int32_t dim_index) {
  if (!tensor || dim_index < 0 || static_cast<size_t>(dim_index) >= tensor->info->dims.size()) {
    return -1;
  }
  return tensor->info->dims[dim_index];
}

size_t TfLiteTensorByteSize(const TfLiteTensor* tensor) {
  if (!tensor) return 0;
  // Worked: 256 float32 elements give 1024 bytes; any type other than int32 or float32 gives 0.
  size_t element_bytes = tensor->info->type == kTfLiteInt32 || tensor->info->type == kTfLiteFloat32 ? 4 : 0;
  return static_cast<size_t>(tensor->info->elements) * element_bytes;
}

void* TfLiteTensorData(const TfLiteTensor* tensor) { return tensor ? tensor->data : nullptr; }

const char* TfLiteTensorName(const TfLiteTensor* tensor) {
  return tensor ? tensor->info->name : nullptr;
}

TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* input_data,
                                        size_t input_data_size) {
  // Constants are refused so weights cannot be overwritten, and null data refuses copies before
  // AllocateTensors.
  if (!tensor || !tensor->data || !input_data || tensor->info->constant ||
      input_data_size != TfLiteTensorByteSize(tensor)) {
    return kTfLiteError;
  }
  std::memcpy(tensor->data, input_data, input_data_size);
  return kTfLiteOk;
}

TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* output_tensor, void* output_data,
                                      size_t output_data_size) {
  // Unlike the input copy, this one accepts constants, whose data is readable.
  if (!output_tensor || !output_tensor->data || !output_data ||
      output_data_size != TfLiteTensorByteSize(output_tensor)) {
    return kTfLiteError;
  }
  std::memcpy(output_data, output_tensor->data, output_data_size);
  return kTfLiteOk;
}

}  // extern "C"
