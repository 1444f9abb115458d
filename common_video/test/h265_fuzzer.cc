// Arbitrary bytes through the H.265 stream readers (see bitstream_fuzz_targets.h).
#include <stddef.h>
#include <stdint.h>

#include "common_video/test/bitstream_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  if (!test::FuzzH265Readers(data, size)) __builtin_trap();
  return 0;
}
