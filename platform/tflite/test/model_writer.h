// Writes TensorFlow Lite models meant to cost the interpreter as much as a
// small file can: long operator chains, a matrix product whose weights come
// in as an input (no bytes in the file), a broadcast that would blow up the
// output, many tensors naming one data vector or one name. For the fuzzing
// runs and the cost tests and benchmark.
//
//   std::string bytes = platform_tflite::AddChainModel(16000, 4);
//   TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
#ifndef PLATFORM_TFLITE_TEST_MODEL_WRITER_H_
#define PLATFORM_TFLITE_TEST_MODEL_WRITER_H_

#include <cstdint>
#include <string>

namespace platform_tflite {

// Input x [elements]; operator i adds x to the previous result.
std::string AddChainModel(int operators, int elements);

// Inputs x [batch, depth] and weights [units, depth] (not constant): one
// FULLY_CONNECTED of batch * units * depth multiply-adds.
std::string FullyConnectedModel(int32_t batch, int32_t units, int32_t depth);

// Inputs a [1, n] and b [n, 1]: ADD broadcasts them to [n, n].
std::string BroadcastModel(int32_t n);

// `tensors` constant tensors of `floats` elements, all naming one buffer of
// floats * 4 bytes, and no operator; the first two and the last are the
// graph's outputs. About 20 bytes a tensor.
std::string SharedBufferModel(int tensors, int32_t floats);

// `tensors` tensors of one element, all naming one name of `name_bytes`
// characters; the first two and the last are the graph's inputs and outputs.
std::string SharedNameModel(int tensors, int name_bytes);

// A constant of `constant_floats` elements named by a name of `name_bytes`
// characters (none when 0), and an input of `arena_floats` elements; both are
// the graph's outputs. What the interpreter holds is their sum.
std::string HeldBytesModel(int32_t constant_floats, int name_bytes, int32_t arena_floats);

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_TEST_MODEL_WRITER_H_
