/*
 * Helpers for tests that run a real call between two peers. RealCallAndMediaEngine builds factory
 * makers that use the real media engine and a call factory whose key lookup can inject receive
 * loss and delay. ConnectMediaCall drives two peers from negotiation to keyed SRTP. It returns an
 * empty string on success and otherwise names the first step that failed.
 */
#include "pc/peer_connection_media_call_for_testing.h"

#include <memory>

#include "call/call_factory.h"
#include "media/engine/create_media_engine.h"
#include "test/wait_until.h"

namespace vrtc {
namespace test {

PeerConnectionFactoryMakers RealCallAndMediaEngine(int receive_loss_percent, int receive_delay_ms) {
  PeerConnectionFactoryMakers makers;
  makers.create_call_factory = [receive_loss_percent,
                                receive_delay_ms]() -> std::unique_ptr<CallFactoryInterface> {
    return std::make_unique<CallFactory>([receive_loss_percent, receive_delay_ms](const std::string& name) {
      // Answers only these two keys, and only for positive values. With (5, 0), the loss key reads
      // "5", and the delay key, like every other key, reads an empty string.
      if (receive_loss_percent > 0 && name == "VRTCFakeNetworkReceiveLossPercent") {
        return std::to_string(receive_loss_percent);
      }
      if (receive_delay_ms > 0 && name == "VRTCFakeNetworkReceiveDelayMs") {
        return std::to_string(receive_delay_ms);
      }
      return std::string();
    });
  };
  makers.create_media_engine = [](rtcmedia::MediaEngineDependencies media) {
    return std::unique_ptr<rtcmedia::MediaEngineInterface>(
        rtcmedia::CreateMediaEngine(std::move(media)));
  };
  return makers;
}

std::string ConnectMediaCall(TestPeer* a, TestPeer* b, const ::test::ScopedLogCapture& log) {
  const RTCError negotiated = Negotiate(a, b);
  if (!negotiated.ok()) return std::string("negotiation: ") + negotiated.message();
  // The steps run in order, each waiting up to kLongWaitMs; candidates are traded only after both
  // sides finish gathering.
  if (!::test::WaitUntil(
          [&] { return a->observer.gathering_complete() && b->observer.gathering_complete(); },
          ::test::kLongWaitMs)) {
    return "candidate gathering did not complete";
  }
  if (!TrickleCandidates(a, b)) return "candidates were not taken";
  if (!::test::WaitUntil([&] { return a->observer.ice_connected() && b->observer.ice_connected(); },
                         ::test::kLongWaitMs)) {
    return "ICE did not connect";
  }
  // Media goes out only once both sides keyed SRTP from the DTLS handshake.
  if (!::test::WaitUntil(
          [&] { return log.Count("SRTP activated with negotiated parameters") >= 2; },
          ::test::kLongWaitMs)) {
    // Appends the whole captured log text to the reason.
    return "SRTP was not keyed on both sides: " + log.text();
  }
  return std::string();
}

}  // namespace test
}  // namespace vrtc
