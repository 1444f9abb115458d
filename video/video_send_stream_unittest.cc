/*
 * Tests VideoSendStream in two layers: static helpers checked directly, then a fixture that builds
 * a real one-SSRC stream. The helpers are the payload budget and whether a content type observes
 * bitrate allocation. The fixture wires the stream to a fake encoder factory, a recording
 * transport controller and bitrate allocator, and a transport that reports sent packets to
 * SendDelayStats. The tests drive Start, rate updates on the controller's worker, frames into the
 * encoder, GetStats and both ways of stopping. They then check what the allocator, the captured
 * log and the returned RTP states show.
 */
#include "video/video_send_stream.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "call/send_delay_stats.h"
#include "gtest/gtest.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "video/test/fake_video_encoder.h"
#include "video/test/video_send_stream_test_helpers.h"
#include "video/test/video_stream_encoder_test_helpers.h"
#include "video/video_send_stream_impl.h"

namespace vrtc {
namespace internal {
namespace {

constexpr uint32_t kSsrc = 0x3001;
constexpr int kTransportCcId = 5;

// Each case takes the 1200-byte packet minus the 12-byte fixed RTP header and then the overhead of
// each option; for example ULPFEC and RED give 1200-12-12-12-18-1 = 1145.
TEST(VideoSendStreamPayloadTest, HeadersComeOffThePacketSize) {
  const std::vector<RtpExtension> no_extensions;
  const std::vector<RtpExtension> extensions = {
      RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId),
      RtpExtension(RtpExtension::kAbsSendTimeUri, 3)};
  // The video table holds both (2 + 3 bytes + 2 headers + 4 = 12 bytes with
  // padding to words); the FEC table holds both too.
  const size_t block = 12;
  struct Case {
    const char* name;
    std::vector<RtpExtension> extensions;
    int flexfec_pt, ulpfec_pt, red_pt, rtx_pt;
    size_t expected;
  };
  const Case cases[] = {
      {"nothing", no_extensions, -1, -1, -1, -1, 1200 - 12},
      {"extensions", extensions, -1, -1, -1, -1, 1200 - 12 - block},
      {"FlexFEC skips ULPFEC and RED", extensions, 118, 117, 116, -1, 1200 - 12 - block - block - 32},
      {"ULPFEC and RED", extensions, -1, 117, 116, -1, 1200 - 12 - block - block - 18 - 1},
      {"RED alone", no_extensions, -1, -1, 116, -1, 1200 - 12 - 1},
      {"RTX", no_extensions, -1, -1, -1, 97, 1200 - 12 - 2},
  };
  for (const Case& c : cases) {
    vrtc::VideoSendStream::Config config(nullptr);
    config.rtp.max_packet_size = 1200;
    config.rtp.extensions = c.extensions;
    config.rtp.flexfec.payload_type = c.flexfec_pt;
    config.rtp.ulpfec.ulpfec_payload_type = c.ulpfec_pt;
    config.rtp.ulpfec.red_payload_type = c.red_pt;
    config.rtp.rtx.payload_type = c.rtx_pt;
    EXPECT_EQ(VideoSendStream::MaxDataPayloadLength(config), c.expected) << c.name;
  }
}

// Screen content observes allocations with the default test config; realtime video does so only
// once EnableVideoLayerIndicatorExtension is set on the same config object.
TEST(VideoSendStreamPayloadTest, ScreenAlwaysObservesAllocationsCameraOnlyWithTheKey) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  using ContentType = VideoEncoderConfig::ContentType;
  EXPECT_TRUE(VideoSendStream::ObservesBitrateAllocation(ContentType::kScreen, *global));
  EXPECT_FALSE(VideoSendStream::ObservesBitrateAllocation(ContentType::kRealtimeVideo, *global));
  global->EnableVideoLayerIndicatorExtension = true;
  EXPECT_TRUE(VideoSendStream::ObservesBitrateAllocation(ContentType::kRealtimeVideo, *global));
}

// Stamps every packet sent `delay_ms` after now, as the socket would report.
class DelayReportingTransport : public Transport {
 public:
  DelayReportingTransport(SendDelayStats* delays, Clock* clock) : delays_(delays), clock_(clock) {}
  // Counts every RTP packet so the tests can wait for traffic.
  bool SendRtp(const uint8_t*, size_t, const PacketOptions& options) override {
    ++rtp;
    // Packets without a transport-wide id (negative packet_id) are not reported. The others are
    // stamped 30 ms after now, which gives the test's check of an average delay of at least 20 ms
    // its margin.
    if (options.packet_id >= 0) delays_->OnSentPacket(options.packet_id, clock_->NowMs() + 30);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  // Polled by the test's WaitUntil while the stream sends, so it is atomic.
  std::atomic<int> rtp{0};

 private:
  SendDelayStats* const delays_;
  Clock* const clock_;
};

class VideoSendStreamTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: clock_ comes first so the controller and delay stats
  // get a valid clock, and transport_ comes after send_delay_stats_ because it keeps that object's
  // address.
  VideoSendStreamTest()
      : task_queue_factory_(CreateDefaultTaskQueueFactory()),
        global_(VexoGlobalConfig::CreateForTesting()),
        allocator_factory_(CreateBuiltinVideoBitrateAllocatorFactory()),
        controller_(clock_, task_queue_factory_.get()),
        send_delay_stats_(clock_),
        transport_(&send_delay_stats_, clock_) {
    // Only registered SSRCs have their send delays tracked.
    send_delay_stats_.AddSsrcs({kSsrc});
  }

  // The transport-sequence-number extension is what gives packets a packet_id that
  // DelayReportingTransport reports. The single VP8 stream is capped at 1 Mbps.
  std::unique_ptr<VideoSendStream> MakeStream() {
    vrtc::VideoSendStream::Config config(&transport_);
    config.rtp.ssrcs = {kSsrc};
    // The fake codec's frames carry the generic codec record.
    config.rtp.payload_name = "Generic";
    config.rtp.payload_type = 96;
    config.rtp.extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId)};
    config.encoder_settings.encoder_factory = &encoder_factory_;
    config.encoder_settings.bitrate_allocator_factory = allocator_factory_.get();
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecVP8;
    encoder_config.video_format = SdpVideoFormat("VP8");
    encoder_config.number_of_streams = 1;
    encoder_config.simulcast_layers.resize(1);
    encoder_config.max_bitrate_bps = 1000000;
    // Empty RTP state maps make the stream start with fresh sequence state for kSsrc.
    return std::make_unique<VideoSendStream>(
        clock_, 2, nullptr, task_queue_factory_.get(), nullptr, &controller_, &allocator_,
        &send_delay_stats_, nullptr, std::move(config), std::move(encoder_config),
        std::map<uint32_t, RtpState>(), std::map<uint32_t, RtpPayloadState>(), nullptr,
        global_.get());
  }

  // Delivers a target rate to the stream's core on the controller's worker, where the core takes
  // bitrate updates.
  void GiveRate(VideoSendStream* stream, int64_t bps) {
    controller_.RunOnWorker([&] {
      AllocatedRateUpdate update;
      update.target_bitrate = DataRate::BitsPerSec(bps);
      stream->core_for_testing()->OnBitrateUpdated(update);
    });
  }

  Clock* const clock_ = Clock::SystemInstance();
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory_;
  ::test::FakeVideoEncoderFactory encoder_factory_;
  ::test::RecordingTransportController controller_;
  ::test::RecordingBitrateAllocator allocator_;
  SendDelayStats send_delay_stats_;
  DelayReportingTransport transport_;
};

TEST_F(VideoSendStreamTest, LayerUpdatesAreLoggedAsFlags) {
  std::unique_ptr<VideoSendStream> stream = MakeStream();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  stream->UpdateActiveSimulcastLayers({true, false});
  stream->UpdateActiveSimulcastLayers({});
  // The active flags are logged as 1/0 in braces, and an empty vector as {}.
  EXPECT_TRUE(log.Contains("VideoSendStream::UpdateActiveSimulcastLayers {1, 0}"));
  EXPECT_TRUE(log.Contains("VideoSendStream::UpdateActiveSimulcastLayers {}"));
}

TEST_F(VideoSendStreamTest, FramesGoOutAndSendDelayIsReportedOnce) {
  std::unique_ptr<VideoSendStream> stream = MakeStream();
  stream->Start();
  EXPECT_TRUE(allocator_.registered(stream->core_for_testing()));
  // Without a target rate the encoder would hold frames back; 800 kbps lets the ten 320x180 frames
  // go out.
  GiveRate(stream.get(), 800000);
  for (int i = 0; i < 10; ++i) {
    stream->encoder_for_testing()->OnFrame(::test::MakeI420Frame(320, 180, 1000 + i * 33));
  }
  // Waits up to 10 s for at least ten RTP packets before reading stats.
  ASSERT_TRUE(::test::WaitUntil([&] { return transport_.rtp.load() >= 10; }, 10000));

  ::test::ScopedLogCapture log(rtc::LS_INFO);
  vrtc::VideoSendStream::Stats first = stream->GetStats();
  ASSERT_EQ(first.substreams.count(kSsrc), 1u);
  // Delays were reported 30 ms after send, so the average is at least 20.
  EXPECT_GE(first.substreams[kSsrc].send_delay_avg_ms, 20);
  EXPECT_GT(first.substreams[kSsrc].send_delay_samples, 0);
  EXPECT_TRUE(log.Contains("[SendDelayStats] video min:"));
  EXPECT_TRUE(log.Contains("[FRAME_ENCODE] "));
  // The first call took the samples: the proxy's values stay.
  vrtc::VideoSendStream::Stats second = stream->GetStats();
  EXPECT_EQ(second.substreams[kSsrc].send_delay_samples, 0);
  EXPECT_EQ(second.substreams[kSsrc].send_delay_avg_ms, 0);

  std::map<uint32_t, RtpState> rtp_states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  // Stopping for good hands back the RTP and payload state for the stream's one SSRC and releases
  // the RTP video sender.
  stream->StopPermanentlyAndGetRtpStates(&rtp_states, &payload_states);
  EXPECT_EQ(rtp_states.count(kSsrc), 1u);
  EXPECT_EQ(payload_states.count(kSsrc), 1u);
  EXPECT_EQ(stream->GetRtpVideoSender(), nullptr);
  EXPECT_FALSE(allocator_.registered(nullptr));
}

TEST_F(VideoSendStreamTest, DestroyingWithoutStoppingForGoodIsClean) {
  std::unique_ptr<VideoSendStream> stream = MakeStream();
  stream->Start();
  stream->UpdateActiveSimulcastLayers({true});
  stream->Stop();  // posted: the destructor runs it before the core goes
  VideoSendStreamImpl* core = stream->core_for_testing();
  stream.reset();
  // The core pointer is only compared here, never dereferenced, because the stream and its core
  // are gone.
  EXPECT_FALSE(allocator_.registered(core));
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
