// libFuzzer target: bytes as a denoise model through the library's export.
#include <cstddef>
#include <cstdint>

#include "denoise/test/denoise_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::FuzzDenoiserBytes(data, size);
  return 0;
}
