// The interpreter's own form of a model's first subgraph: tensors with their
// static shapes, constants copied out of the file, and the operations in run
// order with their output shapes and cost already worked out. Building it
// checks everything the kernels rely on, so running it cannot fail.
//
//   platform_tflite::Graph graph;
//   std::string error;
//   if (!platform_tflite::BuildGraph(*tflite::GetModel(bytes), &graph, &error))
//     fprintf(stderr, "%s\n", error.c_str());
#ifndef PLATFORM_TFLITE_INTERNAL_GRAPH_H_
#define PLATFORM_TFLITE_INTERNAL_GRAPH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"

namespace tflite {
struct Model;
}  // namespace tflite

namespace platform_tflite {

enum class OpKind {
  kFullyConnected,
  kAdd,
  kSub,
  kMul,
  kLogistic,
  kTanh,
  kConcatenation,
  kReshape,
};

enum class Activation { kNone, kRelu, kReluN1To1, kRelu6, kTanh };

struct TensorInfo {
  std::string name;
  TfLiteType type = kTfLiteFloat32;
  std::vector<int32_t> dims;
  int64_t elements = 1;
  // Constants hold their values here (float32 ones as floats, the int32 shape
  // operand of RESHAPE as ints); the rest live in the interpreter's arena.
  bool constant = false;
  std::vector<float> float_values;
  std::vector<int32_t> int_values;
};

struct Operation {
  OpKind kind = OpKind::kAdd;
  Activation activation = Activation::kNone;
  // Tensor indices; -1 for an absent optional operand (the bias of
  // FULLY_CONNECTED).
  std::vector<int> inputs;
  int output = -1;
  // CONCATENATION: the axis, made non-negative.
  int axis = 0;
  // FULLY_CONNECTED: rows of the input and the weights' two dimensions.
  int64_t batch = 0;
  int64_t units = 0;
  int64_t depth = 0;
};

struct Graph {
  std::vector<TensorInfo> tensors;
  std::vector<Operation> operations;
  std::vector<int> inputs;
  std::vector<int> outputs;
  // Floats the non-constant tensors need together.
  int64_t arena_floats = 0;
  int64_t invoke_cost = 0;
};

// Reads the first subgraph of a verified model. False, with `error` naming
// the cause, for anything the kernels cannot run or anything beyond the caps
// of internal/limits.h.
bool BuildGraph(const tflite::Model& model, Graph* graph, std::string* error);

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_INTERNAL_GRAPH_H_
