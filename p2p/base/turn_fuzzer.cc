/*
 * libFuzzer entry points: logging is silenced once at start-up, then each input goes straight to
 * FuzzTurnPortOnce.
 */
#include <cstddef>
#include <cstdint>

#include "p2p/base/turn_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtcmedia::FuzzTurnPortOnce(data, size);
  return 0;
}
