// libFuzzer entry point for the SDP readers: the input is read as a whole
// description and as one candidate line. A description that reads must write
// out as text that reads again. Built in the fuzzing configuration
// (NORVANE_FUZZERS):
//   build-fuzz/pc/sdp_serializer_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "api/jsep_ice_candidate.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  vrtc::SdpReadError error;
  vrtc::JsepSessionDescription jdesc(vrtc::SdpType::kOffer);
  if (vrtc::SdpToSessionDescription(text, &jdesc, &error)) {
    std::string written;
    if (!jdesc.ToString(&written)) abort();
    vrtc::JsepSessionDescription again(vrtc::SdpType::kAnswer);
    if (!vrtc::SdpToSessionDescription(written, &again, &error)) abort();
  }
  vrtc::JsepIceCandidate candidate("0", 0);
  if (vrtc::SdpToCandidate(text, &candidate, &error)) {
    std::string written;
    vrtc::JsepIceCandidate again("0", 0);
    if (candidate.ToString(&written) && !vrtc::SdpToCandidate(written, &again, &error)) abort();
  }
  return 0;
}
