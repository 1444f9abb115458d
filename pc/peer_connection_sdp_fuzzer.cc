// libFuzzer entry point for remote descriptions: the input is SDP text that
// a real connection (recording media engine, Unified Plan) is given as a
// remote offer. Whatever applies is rolled back, so every input meets the
// same connection state; a connection left with a session error is replaced.
// Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/pc/peer_connection_sdp_fuzzer -max_total_time=60 corpus/ pc/peer_connection_sdp_fuzzer_seeds
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "pc/peer_connection_test_peer_for_testing.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vrtc::test::TestFactory* factory = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return new vrtc::test::TestFactory(/*with_media_engine=*/true);
  }();
  static std::unique_ptr<vrtc::test::TestPeer> peer;
  if (!peer) peer = std::make_unique<vrtc::test::TestPeer>(factory);
  const std::string sdp(reinterpret_cast<const char*>(data), size);
  if (peer->SetRemote("offer", sdp).ok()) peer->SetRemote("rollback", "");
  const bool broken = factory->signaling()->Invoke<bool>(RTC_FROM_HERE, [] {
    return peer->internal()->session_error() != vrtc::PeerConnection::ERROR_NONE;
  });
  if (broken) peer.reset();
  return 0;
}
