// The interpreter's own form of a model's first subgraph: tensors with their
// static shapes, constants copied out of the file, and the operations in run
// order with their output shapes and cost already worked out. Building it
// checks everything the kernels rely on, so running it cannot fail.
//
// What it holds stays in proportion to the file: every distinct constant
// data vector and every distinct name is copied once however many tensors
// name it (the format lets any number of tables point at one vector or
// string), and all of it, records, names, constants and the tensor arena an
// interpreter will allocate, counts against kMaxInterpreterBytes.
//
//   platform_tflite::Graph graph;
//   std::string error;
//   if (!platform_tflite::BuildGraph(*tflite::GetModel(bytes), &graph, &error))
//     fprintf(stderr, "%s\n", error.c_str());
#ifndef PLATFORM_TFLITE_INTERNAL_GRAPH_H_
#define PLATFORM_TFLITE_INTERNAL_GRAPH_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"
#include "platform/tflite/internal/limits.h"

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

// The fused activations TensorFlow Lite's float kernels apply: the clamps
// of the RELU family. FULLY_CONNECTED refuses any other, ADD, SUB and MUL
// ignore any other, so a model that names another is refused here rather
// than answered differently.
enum class Activation { kNone, kRelu, kReluN1To1, kRelu6 };

struct TensorInfo {
  // Into the graph's names, shared by every tensor that names the same
  // string; "" for a tensor without a name.
  const char* name = "";
  TfLiteType type = kTfLiteFloat32;
  std::vector<int32_t> dims;
  int64_t elements = 1;
  // A constant's values: the graph's one copy of the data vector it names,
  // shared by every tensor naming the same vector (float32 values, or the
  // int32 shape operand of RESHAPE in a float's place, read with memcpy).
  // Null for the rest, which live in the interpreter's arena.
  bool constant = false;
  float* values = nullptr;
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
  // ADD, SUB, MUL whose operands differ in shape: each operand's element
  // strides over the output's dimensions, 0 where it is broadcast, worked
  // out once so that an invoke allocates nothing.
  bool broadcast = false;
  std::array<int64_t, kMaxRank> a_strides{};
  std::array<int64_t, kMaxRank> b_strides{};
};

// Its tensors point into its own `names` and `constants`: a copy would
// point into the original, so it cannot be copied. A move keeps them valid
// (the vectors hand over their buffers).
struct Graph {
  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  Graph(Graph&&) = default;
  Graph& operator=(Graph&&) = default;

  std::vector<TensorInfo> tensors;
  std::vector<Operation> operations;
  std::vector<int> inputs;
  std::vector<int> outputs;
  // One copy of each distinct constant data vector the tensors name, and the
  // distinct names, each ending in '\0'.
  std::vector<std::vector<float>> constants;
  std::vector<char> names;
  // Floats the non-constant tensors need together.
  int64_t arena_floats = 0;
  // Everything the graph and an interpreter over it hold: records, names,
  // constants and the arena. At most kMaxInterpreterBytes.
  int64_t held_bytes = 0;
  int64_t invoke_cost = 0;
};

// What an interpreter keeps for each tensor beside the graph's record: the
// tensor handle it answers and the data pointer the kernels read.
constexpr int64_t kInterpreterBytesPerTensor = 3 * sizeof(void*);

// Reads the first subgraph of a verified model. False, with `error` naming
// the cause, for anything the kernels cannot run or anything beyond the caps
// of internal/limits.h.
bool BuildGraph(const tflite::Model& model, Graph* graph, std::string* error);

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_INTERNAL_GRAPH_H_
