// Arbitrary packets, records and sprop texts through the H.264/H.265
// parameter-set trackers (see parameter_set_trackers_fuzz_target.h).
#include <stddef.h>
#include <stdint.h>

#include "modules/video_coding/test/parameter_set_trackers_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  if (!test::FuzzParameterSetTrackers(data, size)) __builtin_trap();
  return 0;
}
