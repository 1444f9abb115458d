// libFuzzer target: bytes as a TensorFlow Lite model, through creation,
// allocation and invoke.
#include <cstddef>
#include <cstdint>

#include "platform/tflite/test/model_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform_tflite::FuzzModelBytes(data, size);
  return 0;
}
