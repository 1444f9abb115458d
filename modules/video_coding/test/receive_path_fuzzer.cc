// libFuzzer entry: packet sequences through the packet buffer, the NACK
// module and the loss notification controller (see
// receive_path_fuzz_targets.h); a frame that does not hold exactly its
// packets' bytes ends the run.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "modules/video_coding/test/receive_path_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!test::RunVideoReceivePathOps(data, size)) std::abort();
  return 0;
}
