/*
 * Float32 kernels that run one operation of a built Graph. RunOperation switches on the
 * operation's kind and hands the kernels pointers from `data`, indexed by tensor index, so
 * operands and output are found the same way whether they are constants or arena tensors. The
 * kernels use the sizes, broadcast strides and axis the graph builder stored in each Operation and
 * check nothing themselves. Fused clamps run after the arithmetic of FULLY_CONNECTED, ADD, SUB and
 * MUL only.
 */
#include "platform/tflite/internal/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/tflite/internal/limits.h"

namespace platform_tflite {
namespace {

// Clamps one value. For kReluN1To1, 2.5 becomes 1 and -3 becomes -1; for kRelu6, 7 becomes 6.
float Activate(Activation activation, float value) {
  switch (activation) {
    case Activation::kNone: return value;
    case Activation::kRelu: return std::max(0.0f, value);
    case Activation::kReluN1To1: return std::min(1.0f, std::max(-1.0f, value));
    case Activation::kRelu6: return std::min(6.0f, std::max(0.0f, value));
  }
  // Reached only for a value outside the enumerators, which is then passed through unchanged.
  return value;
}

void ApplyActivation(Activation activation, float* values, int64_t count) {
  if (activation == Activation::kNone) return;
  for (int64_t i = 0; i < count; ++i) values[i] = Activate(activation, values[i]);
}

// Weights are row-major, units by depth, so each output unit is the dot product of an input row
// with one weight row.
void FullyConnected(const Operation& op, const float* input, const float* weights, const float* bias,
                    float* output) {
  for (int64_t row = 0; row < op.batch; ++row) {
    const float* x = input + row * op.depth;
    float* y = output + row * op.units;
    for (int64_t unit = 0; unit < op.units; ++unit) {
      const float* w = weights + unit * op.depth;
      // Four running sums let the compiler keep four lanes busy.
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      int64_t k = 0;
      // With depth 10, k takes 0 and 4 in this loop, and the tail loop adds k = 8 and 9 into
      // sum[0]. Because the additions are grouped differently from a single running sum, the last
      // bits can differ from such a sum.
      for (; k + 4 <= op.depth; k += 4) {
        for (int lane = 0; lane < 4; ++lane) sum[lane] += x[k + lane] * w[k + lane];
      }
      for (; k < op.depth; ++k) sum[0] += x[k] * w[k];
      y[unit] = (sum[0] + sum[1]) + (sum[2] + sum[3]) + (bias ? bias[unit] : 0.0f);
    }
  }
}

// The default case is multiplication, so only ADD, SUB and MUL should reach this function.
float Arithmetic(OpKind kind, float a, float b) {
  switch (kind) {
    case OpKind::kAdd: return a + b;
    case OpKind::kSub: return a - b;
    default: return a * b;
  }
}

void ElementwiseBinary(const Graph& graph, const Operation& op, const float* a, const float* b,
                       float* out) {
  const TensorInfo& to = graph.tensors[op.output];
  if (!op.broadcast) {
    for (int64_t i = 0; i < to.elements; ++i) out[i] = Arithmetic(op.kind, a[i], b[i]);
  } else {
    // The strides were worked out when the graph was built; the odometer
    // lives on the stack, so an invoke allocates nothing.
    const size_t rank = to.dims.size();
    const std::array<int64_t, kMaxRank>& sa = op.a_strides;
    const std::array<int64_t, kMaxRank>& sb = op.b_strides;
    std::array<int32_t, kMaxRank> index{};
    int64_t ia = 0, ib = 0;
    // Output [2,3], a [2,3] with strides {3,1}, b [1,3] with strides {0,1}. After i = 2, the inner
    // digit wraps: ia and ib fall back from 3 to 0. The outer digit then steps, giving ia = 3 and
    // ib = 0, so b's single row starts over. On rank 0 the step loop does nothing.
    for (int64_t i = 0; i < to.elements; ++i) {
      out[i] = Arithmetic(op.kind, a[ia], b[ib]);
      // Odometer step over the output's index, moving both operands along.
      for (size_t d = rank; d-- > 0;) {
        ++index[d];
        ia += sa[d];
        ib += sb[d];
        if (index[d] < to.dims[d]) break;
        ia -= sa[d] * to.dims[d];
        ib -= sb[d] * to.dims[d];
        index[d] = 0;
      }
    }
  }
  ApplyActivation(op.activation, out, to.elements);
}

void Concatenation(const Graph& graph, const Operation& op, const std::vector<float*>& data) {
  const TensorInfo& to = graph.tensors[op.output];
  // outer is the product of the dimensions before the axis and inner the product after it. Inputs
  // [2,3] and [2,5] on axis 1 give outer 2, inner 1 and chunks of 3 and 5. Each output row of 8 is
  // then filled input by input.
  int64_t outer = 1;
  for (int d = 0; d < op.axis; ++d) outer *= to.dims[d];
  int64_t inner = 1;
  for (size_t d = op.axis + 1; d < to.dims.size(); ++d) inner *= to.dims[d];
  float* out = data[op.output];
  for (int64_t o = 0; o < outer; ++o) {
    for (int index : op.inputs) {
      int64_t chunk = graph.tensors[index].dims[op.axis] * inner;
      // Each input's slice o begins at o times its own chunk, since inputs differ only along the
      // axis.
      std::memcpy(out, data[index] + o * chunk, chunk * sizeof(float));
      out += chunk;
    }
  }
}

}  // namespace

void RunOperation(const Graph& graph, const Operation& op, const std::vector<float*>& data) {
  float* out = data[op.output];
  const int64_t count = graph.tensors[op.output].elements;
  switch (op.kind) {
    case OpKind::kFullyConnected: {
      // The bias is used only when a third operand is present and not -1. Otherwise FullyConnected
      // adds zero.
      const float* bias = op.inputs.size() == 3 && op.inputs[2] >= 0 ? data[op.inputs[2]] : nullptr;
      FullyConnected(op, data[op.inputs[0]], data[op.inputs[1]], bias, out);
      ApplyActivation(op.activation, out, count);
      return;
    }
    case OpKind::kAdd:
    case OpKind::kSub:
    case OpKind::kMul:
      ElementwiseBinary(graph, op, data[op.inputs[0]], data[op.inputs[1]], out);
      return;
    case OpKind::kLogistic: {
      const float* in = data[op.inputs[0]];
      // For x = -100, exp(100) overflows float to infinity, so the result is 0 rather than NaN.
      for (int64_t i = 0; i < count; ++i) out[i] = 1.0f / (1.0f + std::exp(-in[i]));
      return;
    }
    case OpKind::kTanh: {
      const float* in = data[op.inputs[0]];
      for (int64_t i = 0; i < count; ++i) out[i] = std::tanh(in[i]);
      return;
    }
    case OpKind::kConcatenation:
      Concatenation(graph, op, data);
      return;
    case OpKind::kReshape:
      // memmove, unlike memcpy, stays defined if the input and output regions overlap or coincide.
      std::memmove(out, data[op.inputs[0]], count * sizeof(float));
      return;
  }
}

}  // namespace platform_tflite
