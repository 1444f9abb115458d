#include <stddef.h>
#include <stdint.h>

#include "video/test/rtp_video_stream_receiver_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunRtpVideoStreamReceiver(data, size);
  return 0;
}
