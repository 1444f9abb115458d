// libFuzzer entry: peer-controlled video headers through the reference finder
// and the frame buffer (see frame_ordering_fuzz_target.h); a broken bound or
// a frame delivered before its references ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/video_coding/test/frame_ordering_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!test::RunFrameOrderingOps(data, size)) std::abort();
  return 0;
}
