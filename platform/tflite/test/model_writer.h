// Writes TensorFlow Lite models meant to cost the interpreter as much as a
// small file can: long operator chains, a matrix product whose weights come
// in as an input (no bytes in the file), a broadcast that would blow up the
// output. For the fuzzing runs and the cost benchmark.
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

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_TEST_MODEL_WRITER_H_
