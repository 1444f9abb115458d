// Caps that keep what a model file can make the interpreter cost in
// proportion to the file: model bytes, counts, the memory held and the
// arithmetic of one invoke. A model beyond any of them is refused when its
// interpreter is made.
//
//   if (bytes > platform_tflite::kMaxModelBytes) return nullptr;
#ifndef PLATFORM_TFLITE_INTERNAL_LIMITS_H_
#define PLATFORM_TFLITE_INTERNAL_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace platform_tflite {

// A speech model of this kind is well under a megabyte; 64 MiB leaves room
// for far larger ones.
constexpr size_t kMaxModelBytes = size_t{64} << 20;
constexpr int kMaxTensors = 1 << 16;
constexpr int kMaxOperators = 1 << 14;
constexpr int kMaxOperatorInputs = 256;
constexpr int kMaxGraphInputsOrOutputs = 256;
// Broadcasting and CONCATENATION index up to this many dimensions.
constexpr int kMaxRank = 6;
// Everything an interpreter holds, together: the tensors it allocates, its
// copies of the constants and names, and its records of tensors and
// operations.
constexpr int64_t kMaxInterpreterBytes = int64_t{64} << 20;
// Multiply-adds and element operations of one invoke: a few hundredths of a
// second on one core, several times what a network that keeps up with a
// 16 ms hop can use.
constexpr int64_t kMaxInvokeCost = int64_t{1} << 26;
// The flatbuffers verifier's own bounds.
constexpr int kMaxVerifierDepth = 64;
constexpr int kMaxVerifierTables = 1 << 20;

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_INTERNAL_LIMITS_H_
