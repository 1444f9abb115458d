#include <stddef.h>
#include <stdint.h>

#include "rtc_base/logging.h"
#include "video/test/rtp_video_stream_receiver_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every dropped packet logs; writing those lines would be most of a run.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunRtpVideoStreamReceiver(data, size);
  return 0;
}
