/*
 * Builds small TensorFlow Lite flatbuffers whose shape makes the interpreter do or hold much more
 * than the file's size suggests. Each model function fills one Writer with tensors, operators and
 * buffers, then calls Finish once. Finish adds the single operator code, the subgraph and the
 * model. Because flatbuffer children must be written before their parents, every offset a table
 * needs is created before that table.
 */
#include "platform/tflite/test/model_writer.h"

#include <string>
#include <vector>

#include "platform/tflite/schema_generated.h"

namespace platform_tflite {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Collects offsets into one builder until Finish. It is meant for a single use, because Finish
// changes `buffers`.
struct Writer {
  FlatBufferBuilder fbb;
  std::vector<Offset<tflite::Tensor>> tensors;
  std::vector<Offset<tflite::Operator>> operators;
  // Buffers after the format's empty buffer 0, which Finish puts first.
  std::vector<Offset<tflite::Buffer>> buffers;

  // Buffer index of `bytes`, stored once.
  uint32_t Buffer(const std::vector<uint8_t>& bytes) {
    buffers.push_back(tflite::CreateBuffer(fbb, fbb.CreateVector(bytes)));
    // The returned index counts from 1, because Finish later puts the empty buffer 0 in front; the
    // first buffer stored here ends up as buffer 1.
    return static_cast<uint32_t>(buffers.size());
  }

  int Tensor(Offset<flatbuffers::Vector<int32_t>> shape, uint32_t buffer, Offset<flatbuffers::String> name) {
    tensors.push_back(tflite::CreateTensor(fbb, shape, tflite::TensorType_FLOAT32, buffer, name));
    return static_cast<int>(tensors.size()) - 1;
  }

  // Buffer 0 means the tensor has no data in the file. Names are made from the tensor's position,
  // "t0", "t1" and so on.
  int Tensor(const std::vector<int32_t>& shape) {
    tensors.push_back(tflite::CreateTensor(fbb, fbb.CreateVector(shape), tflite::TensorType_FLOAT32, 0,
                                           fbb.CreateString("t" + std::to_string(tensors.size()))));
    return static_cast<int>(tensors.size()) - 1;
  }

  void Operator(const std::vector<int32_t>& inputs, int output) {
    // Opcode index 0 names the only operator code Finish writes, so every operator in a model has
    // the same builtin. Each operator has exactly one output.
    operators.push_back(tflite::CreateOperator(fbb, 0, fbb.CreateVector(inputs),
                                               fbb.CreateVector(std::vector<int32_t>{output})));
  }

  std::string Finish(tflite::BuiltinOperator code, const std::vector<int32_t>& inputs,
                     const std::vector<int32_t>& outputs) {
    // The builtin is given twice, once narrowed to int8 for the old code field and once in full,
    // with version 1.
    auto codes = fbb.CreateVector(std::vector<Offset<tflite::OperatorCode>>{
        tflite::CreateOperatorCode(fbb, static_cast<int8_t>(code), 0, 1, code)});
    auto subgraph = tflite::CreateSubGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(inputs),
                                           fbb.CreateVector(outputs), fbb.CreateVector(operators));
    // Buffer 0 goes in only after the subgraph is built. It must be first in the vector so that
    // the indices from Buffer line up.
    buffers.insert(buffers.begin(), tflite::CreateBuffer(fbb));
    auto buffer_list = fbb.CreateVector(buffers);
    // Schema version 3 and no description.
    auto model = tflite::CreateModel(fbb, 3, codes,
                                     fbb.CreateVector(std::vector<Offset<tflite::SubGraph>>{subgraph}), 0,
                                     buffer_list);
    tflite::FinishModelBuffer(fbb, model);
    return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  }
};

}  // namespace

std::string AddChainModel(int operators, int elements) {
  Writer w;
  const int x = w.Tensor({elements});
  int previous = x;
  // With operators = 2 the tensors are 0, 1 and 2, and the operators are ADD(0, 0) into 1 and
  // ADD(1, 0) into 2, so the output is 2. With 0 operators, the output is the input itself.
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
  // The -1 marks the optional bias as absent. The weights are a graph input, so the file holds no
  // weight bytes.
  w.Operator({x, weights, -1}, y);
  return w.Finish(tflite::BuiltinOperator_FULLY_CONNECTED, {x, weights}, {y});
}

std::string BroadcastModel(int32_t n) {
  Writer w;
  // With n = 1000, two inputs of 1000 floats each broadcast to an output of 1,000,000 floats.
  const int a = w.Tensor({1, n});
  const int b = w.Tensor({n, 1});
  const int sum = w.Tensor({n, n});
  w.Operator({a, b}, sum);
  return w.Finish(tflite::BuiltinOperator_ADD, {a, b}, {sum});
}

std::string SharedBufferModel(int tensors, int32_t floats) {
  Writer w;
  const uint32_t buffer = w.Buffer(std::vector<uint8_t>(static_cast<size_t>(floats) * 4, 0x3f));
  // One shape vector, one data vector: each tensor table adds a few words.
  const auto shape = w.fbb.CreateVector(std::vector<int32_t>{floats});
  // Every tensor shares the same shape offset and the same buffer, and offset 0 leaves it without
  // a name.
  for (int i = 0; i < tensors; ++i) w.Tensor(shape, buffer, 0);
  // There are no inputs and no operators, although an ADD code is still written. Output indices 0
  // and 1 name tensors only when `tensors` is at least 2.
  return w.Finish(tflite::BuiltinOperator_ADD, {}, {0, 1, tensors - 1});
}

std::string SharedNameModel(int tensors, int name_bytes) {
  Writer w;
  const auto name = w.fbb.CreateString(std::string(static_cast<size_t>(name_bytes), 'n'));
  const auto shape = w.fbb.CreateVector(std::vector<int32_t>{1});
  for (int i = 0; i < tensors; ++i) w.Tensor(shape, 0, name);
  return w.Finish(tflite::BuiltinOperator_ADD, {0, 1, tensors - 1}, {0, 1, tensors - 1});
}

std::string HeldBytesModel(int32_t constant_floats, int name_bytes, int32_t arena_floats) {
  Writer w;
  const uint32_t buffer = w.Buffer(std::vector<uint8_t>(static_cast<size_t>(constant_floats) * 4, 0));
  // A null string offset leaves the constant without a name when name_bytes is 0 or less.
  const auto name = name_bytes > 0 ? w.fbb.CreateString(std::string(static_cast<size_t>(name_bytes), 'c'))
                                   : Offset<flatbuffers::String>();
  const int constant = w.Tensor(w.fbb.CreateVector(std::vector<int32_t>{constant_floats}), buffer, name);
  const int input = w.Tensor(w.fbb.CreateVector(std::vector<int32_t>{arena_floats}), 0, 0);
  // Tensor 0 is the constant and tensor 1 is the input. Both are outputs, so the interpreter holds
  // both.
  return w.Finish(tflite::BuiltinOperator_ADD, {input}, {constant, input});
}

}  // namespace platform_tflite
