// libFuzzer entry point for the QZSctp receive path. Built in the fuzzing
// configuration (NORVANE_FUZZERS); run it from a corpus folder seeded with the
// hostile inputs (descending fragments, many sessions, ordering changes):
//   mkdir corpus && cp media/sctp/qzsctp/test/receive_fuzzer_seeds/* corpus/
//   build-fuzz/media/sctp/qzsctp_receive_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "media/sctp/qzsctp/qzsctp_fuzz_target_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QZSctp::FuzzReceiveOnce(data, size);
  return 0;
}
