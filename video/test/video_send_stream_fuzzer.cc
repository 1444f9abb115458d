#include <stddef.h>
#include <stdint.h>

#include "rtc_base/logging.h"
#include "video/test/video_send_stream_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every malformed block logs; writing those lines would be most of a run.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunVideoSendStreamRtcp(data, size);
  return 0;
}
