// The controller with a network thread of its own: operations called from
// the signalling thread run on the network thread and return their results,
// state changes reach the signalling thread in order, and the handshake
// failure is raised on the network thread.
#include <atomic>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "pc/jsep_transport_controller.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using PC = PeerConnectionInterface;

// Records each standard state it receives and whether it arrived on the signalling thread; the
// handshake slot records the thread it ran on.
class Watcher : public sigslot::has_slots<> {
 public:
  explicit Watcher(rtc::Thread* signaling) : signaling_(signaling) {}
  void OnStandard(PC::IceConnectionState state) {
    // Stays true only while every call has run on the signalling thread; a single call elsewhere
    // makes it false for good.
    on_signaling_ = on_signaling_ && signaling_->IsCurrent();
    standard.push_back(state);
  }
  void OnHandshakeError(int) { handshake_on_signaling = signaling_->IsCurrent(); }
  std::vector<PC::IceConnectionState> standard;
  // Atomic because the handshake slot writes it on the network thread while the test thread reads
  // it.
  std::atomic<bool> handshake_on_signaling{true};
  bool on_signaling() const { return on_signaling_; }

 private:
  rtc::Thread* const signaling_;
  bool on_signaling_ = true;
};

TEST(JsepTransportControllerThreadedTest, OperationsHopAndEventsComeBackInOrder) {
  // An earlier test in the process may have wrapped this thread already; the
  // AutoThread then stays unused and the wrapped thread is the signalling one.
  rtc::AutoThread auto_thread;
  rtc::Thread& signaling = *rtc::Thread::Current();
  std::unique_ptr<rtc::Thread> network = rtc::Thread::Create();
  ASSERT_TRUE(network->Start());
  rtcmedia::FakeJsepTransportFactory factory;
  JsepTransportController::Settings settings;
  settings.transport_factory = &factory;
  settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
  // The wrapped test thread is passed as signalling thread and the started thread as network
  // thread.
  auto controller = std::make_unique<JsepTransportController>(&signaling, network.get(), nullptr,
                                                              nullptr, settings);
  Watcher watcher(&signaling);
  controller->SignalAggregateStandardIceState.connect(&watcher, &Watcher::OnStandard);
  controller->SignalDtlsHandshakeFailure.connect(&watcher, &Watcher::OnHandshakeError);

  rtcmedia::SessionDescription offer;
  auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
  audio->SetRtcpMux(true);
  offer.AppendSection("audio", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  offer.AppendTransportInfo(rtcmedia::TransportInfo(
      "audio", rtcmedia::TransportDescription("UFRAG", "PASSWORDPASSWORDPASSWORD")));
  // Applied from the signalling thread; the offer creates the audio transport that the
  // network-thread block below drives.
  ASSERT_TRUE(controller->SetLocalDescription(SdpType::kOffer, &offer).ok());
  // A null certificate is refused here just as in the single-threaded tests.
  EXPECT_FALSE(controller->SetLocalCertificate(nullptr));

  // The standard ICE state moves through checking, connected and completed as three separate
  // changes, and the handshake error follows, all on the network thread.
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    rtcmedia::FakeJsepIceTransport* ice = factory.ice("audio", 1);
    ice->SetStates(rtcmedia::IceTransportState::STATE_CONNECTING,
                   rtcmedia::StandardIceTransportState::kChecking);
    ice->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED,
                   rtcmedia::StandardIceTransportState::kConnected);
    ice->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED,
                   rtcmedia::StandardIceTransportState::kCompleted);
    factory.dtls("audio", 1)->RaiseHandshakeError(1);
  });
  // Each turn waits up to 5 ms for one posted message and dispatches it, until three standard
  // states have arrived.
  ASSERT_TRUE(test::PumpUntil([&] { return watcher.standard.size() >= 3; },
                              [&] {
                                rtc::Message message;
                                if (signaling.Get(&message, 5)) signaling.Dispatch(&message);
                              }));
  EXPECT_EQ((std::vector<PC::IceConnectionState>{PC::kIceConnectionChecking,
                                                 PC::kIceConnectionConnected,
                                                 PC::kIceConnectionCompleted}),
            watcher.standard);
  EXPECT_TRUE(watcher.on_signaling());
  // False because the handshake failure is signalled synchronously from the network thread rather
  // than posted.
  EXPECT_FALSE(watcher.handshake_on_signaling);

  rtcmedia::TransportStats stats;
  EXPECT_TRUE(controller->GetStats("audio", &stats));
  // No transport exists for a MID that was never described, so stats for it are refused.
  EXPECT_FALSE(controller->GetStats("video", &stats));
  // The controller is destroyed before the network thread is stopped.
  controller.reset();
  network->Stop();
}

}  // namespace
}  // namespace vrtc
