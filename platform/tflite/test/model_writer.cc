#include "platform/tflite/test/model_writer.h"

#include <string>
#include <vector>

#include "platform/tflite/schema_generated.h"

namespace platform_tflite {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

struct Writer {
  FlatBufferBuilder fbb;
  std::vector<Offset<tflite::Tensor>> tensors;
  std::vector<Offset<tflite::Operator>> operators;

  int Tensor(const std::vector<int32_t>& shape) {
    tensors.push_back(tflite::CreateTensor(fbb, fbb.CreateVector(shape), tflite::TensorType_FLOAT32, 0,
                                           fbb.CreateString("t" + std::to_string(tensors.size()))));
    return static_cast<int>(tensors.size()) - 1;
  }

  void Operator(const std::vector<int32_t>& inputs, int output) {
    operators.push_back(tflite::CreateOperator(fbb, 0, fbb.CreateVector(inputs),
                                               fbb.CreateVector(std::vector<int32_t>{output})));
  }

  std::string Finish(tflite::BuiltinOperator code, const std::vector<int32_t>& inputs,
                     const std::vector<int32_t>& outputs) {
    auto codes = fbb.CreateVector(std::vector<Offset<tflite::OperatorCode>>{
        tflite::CreateOperatorCode(fbb, static_cast<int8_t>(code), 0, 1, code)});
    auto subgraph = tflite::CreateSubGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(inputs),
                                           fbb.CreateVector(outputs), fbb.CreateVector(operators));
    auto buffers = fbb.CreateVector(std::vector<Offset<tflite::Buffer>>{tflite::CreateBuffer(fbb)});
    auto model = tflite::CreateModel(fbb, 3, codes,
                                     fbb.CreateVector(std::vector<Offset<tflite::SubGraph>>{subgraph}), 0,
                                     buffers);
    tflite::FinishModelBuffer(fbb, model);
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  }
};

}  // namespace

std::string AddChainModel(int operators, int elements) {
  Writer w;
  const int x = w.Tensor({elements});
  int previous = x;
  for (int i = 0; i < operators; ++i) {
    const int next = w.Tensor({elements});
    w.Operator({previous, x}, next);
    previous = next;
  }
  return w.Finish(tflite::BuiltinOperator_ADD, {x}, {previous});
}

std::string FullyConnectedModel(int32_t batch, int32_t units, int32_t depth) {
  Writer w;
  const int x = w.Tensor({batch, depth});
  const int weights = w.Tensor({units, depth});
  const int y = w.Tensor({batch, units});
  w.Operator({x, weights, -1}, y);
  return w.Finish(tflite::BuiltinOperator_FULLY_CONNECTED, {x, weights}, {y});
}

std::string BroadcastModel(int32_t n) {
  Writer w;
  const int a = w.Tensor({1, n});
  const int b = w.Tensor({n, 1});
  const int sum = w.Tensor({n, n});
  w.Operator({a, b}, sum);
  return w.Finish(tflite::BuiltinOperator_ADD, {a, b}, {sum});
}

}  // namespace platform_tflite
