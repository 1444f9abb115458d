// Arbitrary bytes through the VP8 and VP9 QP readers (see bitstream_fuzz_targets.h).
#include <stddef.h>
#include <stdint.h>

#include "common_video/test/bitstream_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  if (!test::FuzzVpxQpReaders(data, size)) __builtin_trap();
  return 0;
}
