// Video through the wrapper's own factory, as the layer builds it when the
// room gives none, in a fresh process: two wrappers negotiate video, each
// sends the other synthetic frames and each must decode what it receives
// (the factory's video decoders are the built-in ones). The tracks come from
// outside the wrappers, as the room's do; ICE candidates travel inside the
// descriptions, as with the media server.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_transceiver_init.h"
#include "gtest/gtest.h"
#include "pc/video_track.h"
#include "rtc_base/thread.h"
#include "test/pc/indexed_video_frames.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"

namespace sfuclient {
namespace {

using SdpType = PeerConnection::SdpType;

// Frame size and rate for both synthetic sources; each sink is built with the same width and
// height.
constexpr int kWrapperVideoWidth = 320;
constexpr int kWrapperVideoHeight = 180;
constexpr int kWrapperVideoFps = 30;
// Each side must see at least this many distinct frame indices before the wait ends; at 30 fps
// that is about two seconds of sending.
constexpr int kWrapperFramesToDecode = 60;

// Also notes when gathering completed and ICE connected.
class CallListener : public PeerConnection::PrivateListener {
 public:
  // The base listener runs first so its own handling is kept; the flag is atomic because the test
  // thread polls it inside WaitUntil while the callback sets it.
  void OnIceGatheringChange(vrtc::PeerConnectionInterface::IceGatheringState state) override {
    PeerConnection::PrivateListener::OnIceGatheringChange(state);
    if (state == vrtc::PeerConnectionInterface::kIceGatheringComplete) gathered = true;
  }
  void OnIceConnectionChange(vrtc::PeerConnectionInterface::IceConnectionState state) override {
    PeerConnection::PrivateListener::OnIceConnectionChange(state);
    // Completed counts as well as connected, so the wait ends whichever of the two ICE reports.
    if (state == vrtc::PeerConnectionInterface::kIceConnectionConnected ||
        state == vrtc::PeerConnectionInterface::kIceConnectionCompleted) {
      connected = true;
    }
  }
  std::atomic<bool> gathered{false};
  std::atomic<bool> connected{false};
};

// The wrapper's inbound video record, with its codec's MIME type added.
nlohmann::json WrapperInboundVideo(PeerConnection* pc) {
  // Finds the first inbound-rtp record of kind video and copies the mimeType of the record whose
  // id equals its codecId; with no such record it returns an empty object, so value() lookups give
  // "".
  const nlohmann::json report = pc->GetStats();
  for (const auto& stats : report) {
    if (stats.value("type", "") != "inbound-rtp" || stats.value("kind", "") != "video") continue;
    nlohmann::json inbound = stats;
    for (const auto& codec : report) {
      if (codec.value("id", "") == stats.value("codecId", "")) inbound["mimeType"] = codec.value("mimeType", "");
    }
    return inbound;
  }
  return nlohmann::json::object();
}

TEST(PeerConnectionOwnFactoryVideoTest, TwoWrappersDecodeEachOthersVp8) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // The tracks get their own started thread, apart from the threads the wrappers build for
  // themselves.
  std::unique_ptr<rtc::Thread> track_thread = rtc::Thread::Create();
  ASSERT_TRUE(track_thread->Start());
  CallListener listener_a, listener_b;
  PeerConnection a(&listener_a, nullptr);
  PeerConnection b(&listener_b, nullptr);

  struct Side {
    PeerConnection* pc = nullptr;
    rtc::scoped_refptr<::test::IndexedFrameSource> source;
    rtc::scoped_refptr<vrtc::VideoTrackInterface> track;
    ::test::IndexedFrameSink sink{kWrapperVideoWidth, kWrapperVideoHeight};
  };
  // sides[0] sends a's camera and holds the sink for what a receives from b; sides[1] is the
  // reverse.
  Side sides[2];
  sides[0].pc = &a;
  sides[1].pc = &b;
  for (Side& side : sides) {
    side.source = rtc::make_ref_counted<::test::IndexedFrameSource>(kWrapperVideoWidth, kWrapperVideoHeight,
                                                                  kWrapperVideoFps);
    side.track = vrtc::VideoTrack::Create(side.pc == &a ? "camera_a" : "camera_b", side.source,
                                          track_thread.get());
  }
  // The wrapper names the sender's one stream itself.
  ASSERT_TRUE(a.AddTransceiver(sides[0].track, vrtc::RtpTransceiverInit()));

  // Descriptions travel once gathering completed, with every candidate.
  const std::string offer = a.CreateOffer({});
  EXPECT_NE(offer.find(" VP8/90000"), std::string::npos) << "the encoder factory offers VP8:\n" << offer;
  a.SetLocalDescription(SdpType::OFFER, offer);
  // The offer is sent only after gathering completes, and is read again with GetLocalDescription
  // rather than reusing offer, because only that text carries the gathered candidates.
  ASSERT_TRUE(::test::WaitUntil([&] { return listener_a.gathered.load(); }, ::test::kLongWaitMs));
  b.SetRemoteDescription(SdpType::OFFER, a.GetLocalDescription(), false);
  auto transceivers = b.GetTransceivers();
  ASSERT_EQ(transceivers.size(), 1u);
  // b's one transceiver came from the remote offer; it gets b's track, stream "0" and sendrecv so
  // that the answer sends video back to a.
  ASSERT_TRUE(transceivers[0]->sender()->SetTrack(sides[1].track.get()));
  transceivers[0]->sender()->SetStreams({"0"});
  transceivers[0]->SetDirection(vrtc::RtpTransceiverDirection::kSendRecv);
  const std::string answer = b.CreateAnswer({});
  b.SetLocalDescription(SdpType::ANSWER, answer);
  ASSERT_TRUE(::test::WaitUntil([&] { return listener_b.gathered.load(); }, ::test::kLongWaitMs));
  a.SetRemoteDescription(SdpType::ANSWER, b.GetLocalDescription(), false);
  // Media is checked only once both sides report ICE connected or completed.
  ASSERT_TRUE(::test::WaitUntil([&] { return listener_a.connected.load() && listener_b.connected.load(); },
                                ::test::kLongWaitMs));

  // Each side's sink is attached to its single receiver's track; the static_cast relies on the
  // kind check just before it.
  for (Side& side : sides) {
    auto receiving = side.pc->GetTransceivers();
    ASSERT_EQ(receiving.size(), 1u);
    rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> remote = receiving[0]->receiver()->track();
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->kind(), vrtc::MediaStreamTrackInterface::kVideoKind);
    static_cast<vrtc::VideoTrackInterface*>(remote.get())->AddOrUpdateSink(&side.sink, rtc::VideoSinkWants());
  }
  // Sources start only after every sink is attached.
  for (Side& side : sides) side.source->Start();
  const bool decoded = ::test::WaitUntil(
      [&] {
        return sides[0].sink.distinct_indices() >= kWrapperFramesToDecode &&
               sides[1].sink.distinct_indices() >= kWrapperFramesToDecode;
      },
      ::test::kLongWaitMs);
  // Both sources stop before the checks, whether or not enough frames were decoded.
  for (Side& side : sides) side.source->Stop();
  EXPECT_TRUE(decoded) << "decoded " << sides[0].sink.distinct_indices() << " at a and "
                       << sides[1].sink.distinct_indices() << " at b\n" << log.text();
  // Beyond the count, no frame may arrive at the wrong size or be unreadable, and the stats must
  // show VP8 decoded by libvpx at each side.
  for (Side& side : sides) {
    EXPECT_EQ(side.sink.wrong_size(), 0);
    EXPECT_EQ(side.sink.unreadable(), 0);
    const nlohmann::json inbound = WrapperInboundVideo(side.pc);
    EXPECT_EQ(inbound.value("mimeType", ""), "video/VP8") << inbound.dump();
    EXPECT_EQ(inbound.value("decoderImplementation", ""), "libvpx") << inbound.dump();
  }
  // Decoding must not have logged this message at error level.
  EXPECT_EQ(log.Count("Decoder without a factory"), 0u) << log.text();
  a.Close();
  b.Close();
}

}  // namespace
}  // namespace sfuclient
