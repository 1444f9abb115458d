/*
 * Converts the first subgraph of a parsed TensorFlow Lite model into a Graph: tensor records with
 * shared name storage and copied constants, graph inputs and outputs, and operations in run order
 * with their output shapes settled. GraphBuilder reads every tensor first, then the input and
 * output lists. It then marks constants and graph inputs as defined and walks the operators in
 * file order. Each operator may read only tensors defined by then and must write one
 * not-yet-written float32 tensor, so the order in the file must already be a valid run order.
 * Every allocation is first counted against a byte cap through Hold, and per-operator work is
 * summed against an invoke cap. The first problem stores a message in *error and ends the build
 * with false.
 */
#include "platform/tflite/internal/graph.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/tflite/internal/limits.h"
#include "platform/tflite/schema_generated.h"

namespace platform_tflite {
namespace {

// Every element the graph keeps, float32 or int32, takes 4 bytes, so this is the element count the
// byte cap allows.
constexpr int64_t kMaxTensorElements = kMaxInterpreterBytes / 4;

// What one tensor costs beside its data and name: the graph's record, its
// dimensions, a slot among the constants (with room for the vector's growth)
// and the interpreter's own pointers. The builder's lookups, freed once it
// is done, are of the same order.
constexpr int64_t kRecordBytesPerTensor = sizeof(TensorInfo) + kMaxRank * sizeof(int32_t) +
                                          2 * sizeof(std::vector<float>) + kInterpreterBytesPerTensor;

// a * b, or a value above every cap when that would overflow.
int64_t SaturatingMultiply(int64_t a, int64_t b) {
  // Callers pass only non-negative values. Returning the maximum makes any later cap comparison
  // fail instead of wrapping. For example, a = 2^40 and b = 2^30 give the maximum rather than an
  // overflowed product.
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) {
    return std::numeric_limits<int64_t>::max();
  }
  return a * b;
}

// Empty dims give 1, a scalar. Any dimension below 1 is refused, so zero-sized and -1 dimensions
// never reach an element count. The loop stops as soon as the running product passes the cap; for
// example, [1,257,2] gives 514.
bool ElementCount(const std::vector<int32_t>& dims, int64_t* elements) {
  int64_t count = 1;
  for (int32_t d : dims) {
    if (d < 1) return false;
    count = SaturatingMultiply(count, d);
    if (count > kMaxTensorElements) return false;
  }
  *elements = count;
  return true;
}

// Formats a shape for messages, e.g. [1,257,2].
std::string Dims(const std::vector<int32_t>& dims) {
  std::string text = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(dims[i]);
  }
  return text + "]";
}

std::string OperatorName(int32_t code) {
  // The range test keeps the enum lookup within its table. Values outside it, and gaps the table
  // names with an empty string, fall back to the number.
  const char* name = (code >= tflite::BuiltinOperator_MIN && code <= tflite::BuiltinOperator_MAX)
                         ? tflite::EnumNameBuiltinOperator(static_cast<tflite::BuiltinOperator>(code))
                         : "";
  if (name && *name) return name;
  return "builtin operator " + std::to_string(code);
}

std::string ActivationName(tflite::ActivationFunctionType type) {
  // Same fallback as OperatorName: an unnamed or out-of-range value is printed as its number.
  const char* name = (type >= tflite::ActivationFunctionType_MIN && type <= tflite::ActivationFunctionType_MAX)
                         ? tflite::EnumNameActivationFunctionType(type)
                         : "";
  if (name && *name) return name;
  return std::to_string(static_cast<int>(type));
}

// The clamps TensorFlow Lite's float FULLY_CONNECTED, ADD, SUB and MUL
// apply. Its FULLY_CONNECTED refuses a fused TANH or SIGN_BIT, its ADD, SUB
// and MUL leave them out, so no other answer here would match it.
bool ToActivation(tflite::ActivationFunctionType type, Activation* activation) {
  switch (type) {
    case tflite::ActivationFunctionType_NONE: *activation = Activation::kNone; return true;
    case tflite::ActivationFunctionType_RELU: *activation = Activation::kRelu; return true;
    case tflite::ActivationFunctionType_RELU_N1_TO_1: *activation = Activation::kReluN1To1; return true;
    case tflite::ActivationFunctionType_RELU6: *activation = Activation::kRelu6; return true;
    // Unsupported types leave *activation as it was; the caller turns false into a message.
    default: return false;
  }
}

// NumPy broadcasting of two shapes, as the arithmetic kernels apply it.
bool BroadcastDims(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                   std::vector<int32_t>* out) {
  // Shapes are aligned on the right and missing leading dimensions count as 1. [257,2] with [2]
  // gives [257,2], while [3] with [4] fails.
  size_t rank = std::max(a.size(), b.size());
  out->assign(rank, 1);
  for (size_t i = 0; i < rank; ++i) {
    // With rank 3 and a of size 1, axes 0 and 1 read as 1 and axis 2 reads a[0].
    int32_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    int32_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    // Dimensions are at least 1 here, since tensor shapes passed ElementCount, so the larger of
    // two compatible dimensions is the output's.
    if (da != db && da != 1 && db != 1) return false;
    (*out)[i] = std::max(da, db);
  }
  return true;
}

// Element strides of `dims` seen as a shape of `rank` dimensions aligned to
// the right, with 0 wherever the dimension is broadcast.
void BroadcastStrides(const std::vector<int32_t>& dims, size_t rank, std::array<int64_t, kMaxRank>* strides) {
  // Axes the shape lacks keep stride 0 and repeat the same elements. For example, dims [257,1] at
  // rank 3 give strides [0,1,0]: the size-1 last axis is broadcast, and the 257 axis steps by 1.
  strides->fill(0);
  int64_t stride = 1;
  for (size_t i = 0; i < dims.size(); ++i) {
    size_t from_end = dims.size() - 1 - i;
    size_t axis = rank - 1 - i;
    (*strides)[axis] = dims[from_end] == 1 ? 0 : stride;
    stride *= dims[from_end];
  }
}

// Used once per build. It holds references to the caller's model, graph and error string, so it
// must not outlive them.
class GraphBuilder {
 public:
  GraphBuilder(const tflite::Model& model, Graph* graph, std::string* error)
      : model_(model), graph_(*graph), error_(*error) {}

  bool Build() {
    // Only subgraph 0 is read; any further subgraphs are ignored.
    if (!model_.subgraphs() || model_.subgraphs()->size() == 0) return Fail("model has no subgraph");
    const tflite::SubGraph* subgraph = model_.subgraphs()->Get(0);
    if (!ReadTensors(*subgraph)) return false;
    if (!ReadIndexList(subgraph->inputs(), &graph_.inputs, "input")) return false;
    if (!ReadIndexList(subgraph->outputs(), &graph_.outputs, "output")) return false;
    // At this point only constants hold values. Graph inputs are added next, and each operator's
    // output as it is read.
    defined_.assign(graph_.tensors.size(), false);
    for (size_t i = 0; i < graph_.tensors.size(); ++i) defined_[i] = graph_.tensors[i].constant;
    for (int index : graph_.inputs) {
      TensorInfo& tensor = graph_.tensors[index];
      // The defined_ test catches an input listed twice, because the first pass sets it true.
      if (tensor.constant || tensor.type != kTfLiteFloat32 || defined_[index]) {
        return Fail("input tensor " + std::to_string(index) + " must be a distinct float32 tensor without data");
      }
      defined_[index] = true;
    }
    if (subgraph->operators()) {
      if (subgraph->operators()->size() > static_cast<uint32_t>(kMaxOperators)) {
        return Fail("more than " + std::to_string(kMaxOperators) + " operators");
      }
      // The operation records are counted against the cap before the reserve allocates them.
      if (!Hold(int64_t{subgraph->operators()->size()} * static_cast<int64_t>(sizeof(Operation)))) return false;
      graph_.operations.reserve(subgraph->operators()->size());
      // File order is run order: ReadOperation only accepts inputs already defined.
      for (uint32_t i = 0; i < subgraph->operators()->size(); ++i) {
        if (!ReadOperation(*subgraph->operators()->Get(i), i)) return false;
      }
    }
    // An output counts as written if an operation wrote it or it is a graph input.
    for (int index : graph_.outputs) {
      if (!defined_[index]) return Fail("output tensor " + std::to_string(index) + " is never written");
      if (graph_.tensors[index].type != kTfLiteFloat32) {
        return Fail("output tensor " + std::to_string(index) + " is not float32");
      }
    }
    // Only non-constant tensors take arena space, since constants keep their own copies. Once the
    // sum passes the element cap, Hold is called with an over-cap amount so the failure carries
    // the usual message.
    int64_t floats = 0;
    for (const TensorInfo& tensor : graph_.tensors) {
      if (!tensor.constant) floats += tensor.elements;
      if (floats > kMaxTensorElements) return Hold(kMaxInterpreterBytes + 1);
    }
    graph_.arena_floats = floats;
    return Hold(floats * static_cast<int64_t>(sizeof(float)));
  }

 private:
  // Overwrites any earlier message and returns false, so callers can end with return Fail(...).
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Counts `bytes` more as held, before they are allocated; false past the
  // cap.
  bool Hold(int64_t bytes) {
    // Amounts are never negative, so once the total passes the cap every later Hold fails too.
    graph_.held_bytes += bytes;
    if (graph_.held_bytes <= kMaxInterpreterBytes) return true;
    return Fail("the model needs more than " + std::to_string(kMaxInterpreterBytes) +
                " bytes (tensors, constants, names and records together)");
  }

  bool ReadTensors(const tflite::SubGraph& subgraph) {
    const auto* tensors = subgraph.tensors();
    // A subgraph without a tensor list yields no tensors; the index checks later refuse any
    // reference into it.
    if (!tensors) return true;
    if (tensors->size() > static_cast<uint32_t>(kMaxTensors)) {
      return Fail("more than " + std::to_string(kMaxTensors) + " tensors");
    }
    // The per-tensor records are counted before the resize allocates them.
    if (!Hold(int64_t{tensors->size()} * kRecordBytesPerTensor)) return false;
    graph_.tensors.resize(tensors->size());
    // Names are copied once each, after every tensor is read, so that the
    // store is allocated once and the pointers into it stay put.
    std::unordered_map<const flatbuffers::String*, size_t> name_slots;
    // Names are keyed by their address in the file. Tensors sharing one stored string share one
    // copy, while equal text stored twice is copied twice.
    std::vector<const flatbuffers::String*> distinct_names;
    std::vector<size_t> name_slot_of_tensor(tensors->size(), SIZE_MAX);
    int64_t name_bytes = 0;
    for (uint32_t i = 0; i < tensors->size(); ++i) {
      const tflite::Tensor* source = tensors->Get(i);
      TensorInfo& tensor = graph_.tensors[i];
      std::string label = "tensor " + std::to_string(i);
      if (const flatbuffers::String* name = source->name()) {
        auto slot = name_slots.emplace(name, distinct_names.size());
        if (slot.second) {
          // One more byte for the terminating zero each copy gets.
          if (!Hold(int64_t{name->size()} + 1)) return false;
          name_bytes += name->size() + 1;
          distinct_names.push_back(name);
        }
        name_slot_of_tensor[i] = slot.first->second;
      }
      if (source->is_variable()) return Fail(label + ": variable tensors are not supported");
      // Only float32 and int32 are read. Int32 must turn out to be constant data, which is checked
      // once ReadConstant has run.
      switch (source->type()) {
        case tflite::TensorType_FLOAT32: tensor.type = kTfLiteFloat32; break;
        case tflite::TensorType_INT32: tensor.type = kTfLiteInt32; break;
        default:
          return Fail(label + ": type " + std::to_string(source->type()) + " is not supported (float32 only)");
      }
      // A tensor with no shape keeps empty dims, a scalar of one element.
      if (source->shape()) {
        if (source->shape()->size() > static_cast<uint32_t>(kMaxRank)) {
          return Fail(label + ": more than " + std::to_string(kMaxRank) + " dimensions");
        }
        tensor.dims.assign(source->shape()->begin(), source->shape()->end());
      }
      // The message covers both causes ElementCount refuses: a dimension below 1, or too many
      // elements.
      if (!ElementCount(tensor.dims, &tensor.elements)) {
        return Fail(label + ": shape " + Dims(tensor.dims) + " is empty or too large");
      }
      if (!ReadConstant(*source, &tensor, label)) return false;
      // ReadConstant sets constant, so this test has to follow it.
      if (tensor.type == kTfLiteInt32 && !tensor.constant) {
        return Fail(label + ": int32 tensors must be constants");
      }
    }
    graph_.names.reserve(static_cast<size_t>(name_bytes));
    std::vector<size_t> name_offsets;
    name_offsets.reserve(distinct_names.size());
    for (const flatbuffers::String* name : distinct_names) {
      // Each name's offset is taken before its bytes are appended.
      name_offsets.push_back(graph_.names.size());
      graph_.names.insert(graph_.names.end(), name->c_str(), name->c_str() + name->size());
      graph_.names.push_back('\0');
    }
    // Pointers into the store are taken only after the last append, so no later growth can move
    // them. Tensors without a name are left as they are.
    for (size_t i = 0; i < graph_.tensors.size(); ++i) {
      if (name_slot_of_tensor[i] != SIZE_MAX) {
        graph_.tensors[i].name = graph_.names.data() + name_offsets[name_slot_of_tensor[i]];
      }
    }
    return true;
  }

  bool ReadConstant(const tflite::Tensor& source, TensorInfo* tensor, const std::string& label) {
    uint32_t buffer_index = source.buffer();
    // Buffer 0 is the format's empty buffer: no data.
    if (buffer_index == 0) return true;
    // A buffer index past the list, or a model with no buffer list at all, is refused.
    if (!model_.buffers() || buffer_index >= model_.buffers()->size()) {
      return Fail(label + ": buffer " + std::to_string(buffer_index) + " does not exist");
    }
    const auto* data = model_.buffers()->Get(buffer_index)->data();
    // A buffer without data leaves the tensor non-constant, to be given values at run time.
    if (!data || data->size() == 0) return true;
    // The data must be exactly 4 bytes per element; for example, a [2,3] tensor needs 24 bytes.
    if (static_cast<int64_t>(data->size()) != tensor->elements * 4) {
      return Fail(label + ": buffer holds " + std::to_string(data->size()) + " bytes for " +
                  std::to_string(tensor->elements) + " elements");
    }
    tensor->constant = true;
    // Copied, not aliased: nothing guarantees the data is aligned for
    // floats, and the interpreter does not hold the model's bytes. One copy
    // per data vector, however many tensors (or buffers) name it.
    auto copy = constant_copies_.find(data);
    // The first tensor naming this data vector makes the copy; later ones reuse it.
    if (copy == constant_copies_.end()) {
      if (!Hold(data->size())) return false;
      // Int32 data is copied bit for bit into the same float storage, and PrepareReshape copies it
      // back out as int32.
      graph_.constants.emplace_back(static_cast<size_t>(tensor->elements));
      std::memcpy(graph_.constants.back().data(), data->data(), data->size());
      copy = constant_copies_.emplace(data, graph_.constants.back().data()).first;
    }
    tensor->values = copy->second;
    return true;
  }

  bool ReadIndexList(const flatbuffers::Vector<int32_t>* list, std::vector<int>* out,
                     const std::string& what) {
    // A missing list means no graph inputs or outputs of that kind.
    if (!list) return true;
    if (list->size() > static_cast<uint32_t>(kMaxGraphInputsOrOutputs)) {
      return Fail("more than " + std::to_string(kMaxGraphInputsOrOutputs) + " graph " + what + "s");
    }
    for (int32_t index : *list) {
      // Only range is checked here; Build and the operator checks apply the rules on what each
      // index may be.
      if (index < 0 || static_cast<size_t>(index) >= graph_.tensors.size()) {
        return Fail("graph " + what + " " + std::to_string(index) + " is not a tensor");
      }
      out->push_back(index);
    }
    return true;
  }

  bool ReadOperation(const tflite::Operator& source, uint32_t position) {
    std::string label = "operator " + std::to_string(position);
    const auto* codes = model_.operator_codes();
    // The operator code is looked up by index, so the index must lie within the model's code list.
    if (!codes || source.opcode_index() >= codes->size()) {
      return Fail(label + ": operator code " + std::to_string(source.opcode_index()) + " does not exist");
    }
    const tflite::OperatorCode* code = codes->Get(source.opcode_index());
    // The schema stores the code in two fields, and an unset one reads as 0, so the larger of the
    // two is the one the file filled in.
    int32_t builtin = std::max<int32_t>(code->deprecated_builtin_code(), code->builtin_code());
    Operation op;
    // Eight operator kinds are accepted; any other code refuses the whole model with its name.
    switch (builtin) {
      case tflite::BuiltinOperator_FULLY_CONNECTED: op.kind = OpKind::kFullyConnected; break;
      case tflite::BuiltinOperator_ADD: op.kind = OpKind::kAdd; break;
      case tflite::BuiltinOperator_SUB: op.kind = OpKind::kSub; break;
      case tflite::BuiltinOperator_MUL: op.kind = OpKind::kMul; break;
      case tflite::BuiltinOperator_LOGISTIC: op.kind = OpKind::kLogistic; break;
      case tflite::BuiltinOperator_TANH: op.kind = OpKind::kTanh; break;
      case tflite::BuiltinOperator_CONCATENATION: op.kind = OpKind::kConcatenation; break;
      case tflite::BuiltinOperator_RESHAPE: op.kind = OpKind::kReshape; break;
      default:
        return Fail(label + ": operator " + OperatorName(builtin) + " is not supported");
    }
    label += " (" + OperatorName(builtin) + ")";
    // Every accepted operator writes exactly one tensor.
    if (!source.outputs() || source.outputs()->size() != 1) return Fail(label + ": needs one output");
    if (!source.inputs() || source.inputs()->size() == 0 ||
        source.inputs()->size() > static_cast<uint32_t>(kMaxOperatorInputs)) {
      return Fail(label + ": wrong number of inputs");
    }
    // Operators may share one input list in the file; each keeps its own.
    if (!Hold(int64_t{source.inputs()->size()} * static_cast<int64_t>(sizeof(int)))) return false;
    for (int32_t index : *source.inputs()) {
      // -1 marks an operand left out. It is kept so later slots keep their positions, and
      // FloatOperand reports it where the operand is required.
      if (index == -1) {
        op.inputs.push_back(-1);
        continue;
      }
      // Reading a tensor not yet defined (a later operator's output, or a tensor nothing writes)
      // is refused, so the operations can run in file order.
      if (index < 0 || static_cast<size_t>(index) >= graph_.tensors.size() || !defined_[index]) {
        return Fail(label + ": input " + std::to_string(index) + " is not a tensor written before");
      }
      op.inputs.push_back(index);
    }
    int32_t output = source.outputs()->Get(0);
    // An output already defined would be an input, a constant or another operator's output, so
    // each tensor is written at most once.
    if (output < 0 || static_cast<size_t>(output) >= graph_.tensors.size() || defined_[output] ||
        graph_.tensors[output].type != kTfLiteFloat32) {
      return Fail(label + ": output " + std::to_string(output) + " is not an unwritten float32 tensor");
    }
    op.output = output;
    std::vector<int32_t> out_dims;
    int64_t cost = 0;
    bool ok = false;
    switch (op.kind) {
      case OpKind::kFullyConnected: ok = PrepareFullyConnected(source, label, &op, &out_dims, &cost); break;
      case OpKind::kAdd:
      case OpKind::kSub:
      case OpKind::kMul: ok = PrepareArithmetic(source, label, &op, &out_dims, &cost); break;
      case OpKind::kLogistic:
      case OpKind::kTanh: ok = PrepareElementwise(label, &op, &out_dims, &cost); break;
      case OpKind::kConcatenation: ok = PrepareConcatenation(source, label, &op, &out_dims, &cost); break;
      case OpKind::kReshape: ok = PrepareReshape(source, label, &op, &out_dims, &cost); break;
    }
    // A failed prepare has already stored its message.
    if (!ok) return false;
    // As an interpreter resizes an operator's output to what the operator
    // makes, the written shape wins over the one in the file.
    TensorInfo& out = graph_.tensors[output];
    // out_dims came from the prepare step, so a shape in the file that disagrees is replaced
    // rather than refused.
    out.dims = out_dims;
    if (!ElementCount(out.dims, &out.elements)) return Fail(label + ": output too large");
    // Costs are summed over all operators, and the graph is refused once the sum passes the
    // per-invoke cap.
    graph_.invoke_cost += cost;
    if (graph_.invoke_cost > kMaxInvokeCost) {
      return Fail(label + ": the graph needs more than " + std::to_string(kMaxInvokeCost) +
                  " operations per invoke");
    }
    // Marked only now: the output stays undefined while this operator's own inputs are checked, so
    // it cannot read itself.
    defined_[output] = true;
    graph_.operations.push_back(std::move(op));
    return true;
  }

  // The float32 operand at `slot`, or null after Fail.
  const TensorInfo* FloatOperand(const Operation& op, size_t slot, const std::string& label) {
    // Covers both a slot past the list and a slot left out with -1.
    if (slot >= op.inputs.size() || op.inputs[slot] < 0) {
      Fail(label + ": operand " + std::to_string(slot) + " is missing");
      return nullptr;
    }
    const TensorInfo& tensor = graph_.tensors[op.inputs[slot]];
    // Int32 tensors serve only as reshape shapes, never as arithmetic operands.
    if (tensor.type != kTfLiteFloat32) {
      Fail(label + ": operand " + std::to_string(slot) + " is not float32");
      return nullptr;
    }
    return &tensor;
  }

  bool PrepareFullyConnected(const tflite::Operator& source, const std::string& label, Operation* op,
                             std::vector<int32_t>* out_dims, int64_t* cost) {
    // Slot 2, the bias, is optional and may also be -1.
    if (op->inputs.size() != 2 && op->inputs.size() != 3) return Fail(label + ": needs 2 or 3 inputs");
    const TensorInfo* input = FloatOperand(*op, 0, label);
    // The weights are looked up only if the input was found, so only one message is stored.
    const TensorInfo* weights = input ? FloatOperand(*op, 1, label) : nullptr;
    if (!weights) return false;
    bool keep_num_dims = false;
    // Without options there is no activation and keep_num_dims stays off; options of another type
    // are refused.
    if (const auto* options = source.builtin_options_as_FullyConnectedOptions()) {
      if (!ReadActivation(options->fused_activation_function(), label, op)) return false;
      if (options->weights_format() != tflite::FullyConnectedOptionsWeightsFormat_DEFAULT) {
        return Fail(label + ": only the default weights format is supported");
      }
      keep_num_dims = options->keep_num_dims();
    } else if (source.builtin_options_type() != tflite::BuiltinOptions_NONE) {
      return Fail(label + ": wrong options");
    }
    if (weights->dims.size() != 2) return Fail(label + ": weights must have two dimensions");
    // Weights are [units, depth]. Both are at least 1 by ElementCount, so the division below
    // cannot be by zero.
    op->units = weights->dims[0];
    op->depth = weights->dims[1];
    if (input->elements % op->depth != 0) {
      return Fail(label + ": input " + Dims(input->dims) + " does not fit weights " + Dims(weights->dims));
    }
    // The input is read as rows of depth values. For example, input [4,6] with weights [3,6] gives
    // batch 4, output [4,3] and cost 4*3*6 = 72.
    op->batch = input->elements / op->depth;
    if (op->inputs.size() == 3 && op->inputs[2] >= 0) {
      const TensorInfo* bias = FloatOperand(*op, 2, label);
      if (!bias) return false;
      if (bias->elements != op->units) return Fail(label + ": bias size differs from the units");
    }
    // keep_num_dims keeps the input's shape with its last dimension replaced: [2,2,6] with weights
    // [3,6] gives [2,2,3].
    if (keep_num_dims) {
      if (input->dims.empty() || input->dims.back() != op->depth) {
        return Fail(label + ": keep_num_dims needs the input's last dimension to match the weights");
      }
      *out_dims = input->dims;
      out_dims->back() = static_cast<int32_t>(op->units);
    } else {
      // The row count becomes a dimension, so it must fit int32.
      if (op->batch > std::numeric_limits<int32_t>::max()) return Fail(label + ": too many rows");
      *out_dims = {static_cast<int32_t>(op->batch), static_cast<int32_t>(op->units)};
    }
    *cost = SaturatingMultiply(SaturatingMultiply(op->batch, op->units), op->depth);
    return true;
  }

  bool PrepareArithmetic(const tflite::Operator& source, const std::string& label, Operation* op,
                         std::vector<int32_t>* out_dims, int64_t* cost) {
    if (op->inputs.size() != 2) return Fail(label + ": needs 2 inputs");
    const TensorInfo* a = FloatOperand(*op, 0, label);
    const TensorInfo* b = a ? FloatOperand(*op, 1, label) : nullptr;
    if (!b) return false;
    tflite::ActivationFunctionType activation = tflite::ActivationFunctionType_NONE;
    // The activation comes from whichever of the three option tables is present.
    if (const auto* add = source.builtin_options_as_AddOptions()) {
      activation = add->fused_activation_function();
    } else if (const auto* sub = source.builtin_options_as_SubOptions()) {
      activation = sub->fused_activation_function();
    } else if (const auto* mul = source.builtin_options_as_MulOptions()) {
      activation = mul->fused_activation_function();
    } else if (source.builtin_options_type() != tflite::BuiltinOptions_NONE) {
      return Fail(label + ": wrong options");
    }
    if (!ReadActivation(activation, label, op)) return false;
    if (!BroadcastDims(a->dims, b->dims, out_dims)) {
      return Fail(label + ": shapes " + Dims(a->dims) + " and " + Dims(b->dims) + " do not broadcast");
    }
    int64_t elements = 0;
    if (!ElementCount(*out_dims, &elements)) return Fail(label + ": output too large");
    // Operands with the output's element count already line up element by element. [1,3] with [3]
    // gives [1,3] and needs no strides; only [2,3] with [3] sets broadcast.
    if (a->elements != elements || b->elements != elements) {
      op->broadcast = true;
      BroadcastStrides(a->dims, out_dims->size(), &op->a_strides);
      BroadcastStrides(b->dims, out_dims->size(), &op->b_strides);
    }
    *cost = elements;
    return true;
  }

  bool ReadActivation(tflite::ActivationFunctionType type, const std::string& label, Operation* op) {
    // ToActivation writes op->activation directly when the type is supported.
    if (ToActivation(type, &op->activation)) return true;
    return Fail(label + ": fused activation " + ActivationName(type) +
                " is not supported (TensorFlow Lite's float kernels fuse only RELU, RELU_N1_TO_1 and "
                "RELU6 here); write it as an operator of its own");
  }

  bool PrepareElementwise(const std::string& label, Operation* op, std::vector<int32_t>* out_dims,
                          int64_t* cost) {
    // LOGISTIC and TANH take one input and keep its shape.
    if (op->inputs.size() != 1) return Fail(label + ": needs 1 input");
    const TensorInfo* input = FloatOperand(*op, 0, label);
    if (!input) return false;
    *out_dims = input->dims;
    *cost = input->elements;
    return true;
  }

  bool PrepareConcatenation(const tflite::Operator& source, const std::string& label, Operation* op,
                            std::vector<int32_t>* out_dims, int64_t* cost) {
    const auto* options = source.builtin_options_as_ConcatenationOptions();
    // Unlike the arithmetic operators, concatenation needs its options table, because the axis
    // lives there.
    if (!options) return Fail(label + ": options missing");
    if (options->fused_activation_function() != tflite::ActivationFunctionType_NONE) {
      return Fail(label + ": fused activation " + ActivationName(options->fused_activation_function()) +
                  " is not supported (TensorFlow Lite's CONCATENATION fuses none)");
    }
    const TensorInfo* first = FloatOperand(*op, 0, label);
    if (!first) return false;
    // A rank-0 first input leaves no valid axis, so scalars are refused.
    int rank = static_cast<int>(first->dims.size());
    int axis = options->axis();
    // A negative axis counts from the end: -1 on rank 3 becomes 2.
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return Fail(label + ": axis out of range");
    op->axis = axis;
    *out_dims = first->dims;
    int64_t along = 0;
    // Slot 0 is checked again with the rest, which leaves its shape unchanged.
    for (size_t slot = 0; slot < op->inputs.size(); ++slot) {
      const TensorInfo* input = FloatOperand(*op, slot, label);
      if (!input) return false;
      if (static_cast<int>(input->dims.size()) != rank) return Fail(label + ": inputs differ in rank");
      for (int d = 0; d < rank; ++d) {
        if (d != axis && input->dims[d] != first->dims[d]) {
          return Fail(label + ": shapes " + Dims(first->dims) + " and " + Dims(input->dims) + " do not join");
        }
      }
      // The running sum is capped on each step so it fits int32 when stored. For example, [1,3]
      // and [1,5] on axis 1 give [1,8].
      along += input->dims[axis];
      if (along > kMaxTensorElements) return Fail(label + ": output too large");
    }
    (*out_dims)[axis] = static_cast<int32_t>(along);
    int64_t elements = 0;
    if (!ElementCount(*out_dims, &elements)) return Fail(label + ": output too large");
    *cost = elements;
    return true;
  }

  bool PrepareReshape(const tflite::Operator& source, const std::string& label, Operation* op,
                      std::vector<int32_t>* out_dims, int64_t* cost) {
    if (op->inputs.size() != 1 && op->inputs.size() != 2) return Fail(label + ": needs 1 or 2 inputs");
    const TensorInfo* input = FloatOperand(*op, 0, label);
    if (!input) return false;
    std::vector<int32_t> shape;
    // A shape operand in slot 1 takes precedence. If it is absent or -1, the options' new_shape is
    // used, and without either the operator is refused.
    if (op->inputs.size() == 2 && op->inputs[1] >= 0) {
      const TensorInfo& shape_tensor = graph_.tensors[op->inputs[1]];
      if (shape_tensor.type != kTfLiteInt32 || !shape_tensor.constant || shape_tensor.dims.size() > 1) {
        return Fail(label + ": the shape operand must be a constant int32 vector");
      }
      // The length is checked before the copy, so the copy never exceeds kMaxRank values.
      if (shape_tensor.elements > kMaxRank) return Fail(label + ": too many dimensions");
      shape.resize(static_cast<size_t>(shape_tensor.elements));
      // The constant's bits are copied back out as int32, undoing the bitwise copy ReadConstant
      // made.
      std::memcpy(shape.data(), shape_tensor.values, shape.size() * sizeof(int32_t));
    } else if (const auto* options = source.builtin_options_as_ReshapeOptions()) {
      // Options without new_shape give an empty shape, a scalar, which passes only for a
      // one-element input.
      if (options->new_shape()) shape.assign(options->new_shape()->begin(), options->new_shape()->end());
    } else {
      return Fail(label + ": no new shape");
    }
    if (shape.size() > static_cast<size_t>(kMaxRank)) return Fail(label + ": too many dimensions");
    int wildcard = -1;
    int64_t known = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
      // Only the first -1 becomes the wildcard; a second one fails the next test as below 1.
      if (shape[i] == -1 && wildcard < 0) {
        wildcard = static_cast<int>(i);
      } else if (shape[i] < 1) {
        return Fail(label + ": bad new shape " + Dims(shape));
      } else {
        known = SaturatingMultiply(known, shape[i]);
      }
    }
    if (wildcard >= 0) {
      // The known product must divide the input's count. For example, 12 elements with shape
      // [-1,4] give known 4 and fill the wildcard with 3, making [3,4]. The known > elements test
      // keeps the quotient at least 1.
      if (known > input->elements || input->elements % known != 0) {
        return Fail(label + ": new shape " + Dims(shape) + " does not fit " + Dims(input->dims));
      }
      shape[wildcard] = static_cast<int32_t>(input->elements / known);
      known = input->elements;
    }
    // Without a wildcard the product must equal the input's count exactly.
    if (known != input->elements) {
      return Fail(label + ": new shape " + Dims(shape) + " does not fit " + Dims(input->dims));
    }
    *out_dims = shape;
    *cost = input->elements;
    return true;
  }

  const tflite::Model& model_;
  Graph& graph_;
  std::string& error_;
  // Per tensor: whether its values exist at the point of the run reached so far.
  std::vector<bool> defined_;
  // The graph's copy of each constant data vector met so far.
  std::unordered_map<const flatbuffers::Vector<uint8_t>*, float*> constant_copies_;
};

}  // namespace

// The graph is reset first so held_bytes and invoke_cost count from zero. On failure *graph keeps
// what was read up to that point and *error holds the cause.
bool BuildGraph(const tflite::Model& model, Graph* graph, std::string* error) {
  *graph = Graph();
  return GraphBuilder(model, graph, error).Build();
}

}  // namespace platform_tflite
