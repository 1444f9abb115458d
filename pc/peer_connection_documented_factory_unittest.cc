// A new user's video call: two real peer connections whose factories are
// made exactly as api/create_peer_connection_factory.h shows (the public
// CreatePeerConnectionFactory with its default call and media engine, the
// built-in codec factories, or nullptr for each of them), in a process where
// nothing registered codecs first. Each side sends the other synthetic
// frames over VP8; each side's sink must read back the frame indices, so the
// pictures were really received and decoded both ways.
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection_media_call_for_testing.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/pc/indexed_video_frames.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr int kDocumentedWidth = 320;
constexpr int kDocumentedHeight = 180;
constexpr int kDocumentedFps = 30;
// About two seconds of video each way: enough for key frame, NACK round
// trips and steady decoding, short enough for a sanitizer build.
constexpr int kDocumentedFramesToDecode = 60;

// How the case makes its factory, both forms the header documents.
enum class CodecFactories { kBuiltin, kNull };

rtc::scoped_refptr<PeerConnectionFactoryInterface> MakeDocumentedFactory(CodecFactories codecs,
                                                                         rtc::Thread* network,
                                                                         rtc::Thread* worker,
                                                                         rtc::Thread* signaling) {
  if (codecs == CodecFactories::kNull) {
    return CreatePeerConnectionFactory(network, worker, signaling, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
  }
  return CreatePeerConnectionFactory(network, worker, signaling, nullptr,
                                     CreateBuiltinAudioEncoderFactory().get(),
                                     CreateBuiltinAudioDecoderFactory().get(),
                                     CreateBuiltinVideoEncoderFactory().release(),
                                     CreateBuiltinVideoDecoderFactory().release(), nullptr, nullptr);
}

// The receiving side's video inbound record with its codec's MIME type
// added as "mimeType"; empty when the report has none.
nlohmann::json InboundVideo(test::TestPeer* peer) {
  const std::string text = peer->StatsJson();
  EXPECT_FALSE(text.empty()) << "no statistics report";
  const nlohmann::json report = text.empty() ? nlohmann::json::array() : nlohmann::json::parse(text);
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

class DocumentedFactoryVideoCallTest : public ::testing::TestWithParam<CodecFactories> {};

TEST_P(DocumentedFactoryVideoCallTest, Vp8DecodesBothWays) {
  const CodecFactories codecs = GetParam();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  test::TestFactory side_a([codecs](rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling) {
    return MakeDocumentedFactory(codecs, network, worker, signaling);
  });
  test::TestFactory side_b([codecs](rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling) {
    return MakeDocumentedFactory(codecs, network, worker, signaling);
  });
  ASSERT_TRUE(side_a.factory());
  ASSERT_TRUE(side_b.factory());
  test::TestPeer a(&side_a), b(&side_b);
  ASSERT_TRUE(a.pc());
  ASSERT_TRUE(b.pc());

  struct Side {
    test::TestPeer* peer = nullptr;
    rtc::scoped_refptr<::test::IndexedFrameSource> source;
    ::test::IndexedFrameSink sink{kDocumentedWidth, kDocumentedHeight};
  };
  Side sides[2];
  sides[0].peer = &a;
  sides[1].peer = &b;
  for (Side& side : sides) {
    side.source = rtc::make_ref_counted<::test::IndexedFrameSource>(kDocumentedWidth, kDocumentedHeight,
                                                                  kDocumentedFps);
    rtc::scoped_refptr<VideoTrackInterface> track =
        side.peer->factory()->factory()->CreateVideoTrack("camera", side.source.get());
    ASSERT_TRUE(track);
    auto sender = side.peer->pc()->AddTrack(track, {"call"});
    ASSERT_TRUE(sender.ok()) << sender.error().message();
    // The sink checks the size: no scaling down on a loaded machine.
    RtpParameters parameters = sender.value()->GetParameters();
    parameters.degradation_preference = DegradationPreference::MAINTAIN_RESOLUTION;
    EXPECT_TRUE(sender.value()->SetParameters(parameters).ok());
  }
  // The offer carries VP8 alone among the media codecs (RTX, RED and FEC
  // formats stay); the answer follows it.
  std::vector<RtpCodecCapability> preferred;
  for (const RtpCodecCapability& codec :
       side_a.factory()->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_VIDEO).codecs) {
    const bool other_media = codec.name == "VP9" || codec.name == "H264" || codec.name == "H265" ||
                             codec.name == "AV1";
    if (!other_media) preferred.push_back(codec);
  }
  auto transceivers = a.pc()->GetTransceivers();
  ASSERT_EQ(transceivers.size(), 1u);
  ASSERT_TRUE(transceivers[0]->SetCodecPreferences(rtc::ArrayView<RtpCodecCapability>(preferred)).ok());

  const std::string failure = test::ConnectMediaCall(&a, &b, log);
  ASSERT_TRUE(failure.empty()) << failure;

  // Each side's remote track feeds its own sink: a's sink shows what b sent.
  for (Side& side : sides) {
    auto receiving = side.peer->pc()->GetTransceivers();
    ASSERT_EQ(receiving.size(), 1u);
    rtc::scoped_refptr<MediaStreamTrackInterface> track = receiving[0]->receiver()->track();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->kind(), MediaStreamTrackInterface::kVideoKind);
    static_cast<VideoTrackInterface*>(track.get())->AddOrUpdateSink(&side.sink, rtc::VideoSinkWants());
  }
  for (Side& side : sides) side.source->Start();

  const bool decoded = ::test::WaitUntil(
      [&] {
        return sides[0].sink.distinct_indices() >= kDocumentedFramesToDecode &&
               sides[1].sink.distinct_indices() >= kDocumentedFramesToDecode;
      },
      ::test::kLongWaitMs);
  for (Side& side : sides) side.source->Stop();
  EXPECT_TRUE(decoded) << "decoded " << sides[0].sink.distinct_indices() << " at a and "
                       << sides[1].sink.distinct_indices() << " at b; "
                       << log.Count("Decoder without a factory") << " decoders skipped for want of a factory";
  for (Side& side : sides) {
    EXPECT_EQ(side.sink.wrong_size(), 0);
    EXPECT_EQ(side.sink.unreadable(), 0);
    const nlohmann::json inbound = InboundVideo(side.peer);
    EXPECT_EQ(inbound.value("mimeType", ""), "video/VP8") << inbound.dump();
    EXPECT_EQ(inbound.value("decoderImplementation", ""), "libvpx") << inbound.dump();
  }
  EXPECT_EQ(log.Count("Decoder without a factory"), 0u);
  a.pc()->Close();
  b.pc()->Close();
}

INSTANTIATE_TEST_SUITE_P(BuiltinOrNull, DocumentedFactoryVideoCallTest,
                         ::testing::Values(CodecFactories::kBuiltin, CodecFactories::kNull),
                         [](const ::testing::TestParamInfo<CodecFactories>& info) {
                           return std::string(info.param == CodecFactories::kBuiltin ? "BuiltinFactories"
                                                                                      : "NullFactories");
                         });

}  // namespace
}  // namespace vrtc
