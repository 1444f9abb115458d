// Arbitrary configuration texts through the encoder adaptation's parsers
// (see config_text_fuzz_target.h).
#include <stddef.h>
#include <stdint.h>

#include "video/test/config_text_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  if (!test::FuzzConfigTexts(data, size)) __builtin_trap();
  return 0;
}
