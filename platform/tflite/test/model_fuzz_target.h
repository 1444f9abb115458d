// One fuzzing step over model bytes: make a model and an interpreter, and
// when that succeeds allocate, fill every input, invoke and read every
// output. Shared by the libFuzzer target and its bounded unit-test runs.
//
//   platform_tflite::FuzzModelBytes(data, size);
#ifndef PLATFORM_TFLITE_TEST_MODEL_FUZZ_TARGET_H_
#define PLATFORM_TFLITE_TEST_MODEL_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace platform_tflite {

// True when the bytes made a model that ran.
bool FuzzModelBytes(const uint8_t* data, size_t size);

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_TEST_MODEL_FUZZ_TARGET_H_
