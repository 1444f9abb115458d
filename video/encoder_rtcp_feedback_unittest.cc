/*
 * Tests EncoderRtcpFeedback against a recording encoder, a simulated clock at 10000 ms and a
 * testing global config. They cover the 300 ms key-frame gate, the first-SSRC rule of
 * media-transport requests, remote simulcast layer choices, the reduce-fps switch and loss
 * notifications. The loss-notification test runs through a real RTP video sender made by a
 * recording transport controller and destroyed on its worker.
 */
#include "video/encoder_rtcp_feedback.h"

#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/vexo_global_config.h"
#include "test/simulated_clock.h"
#include "video/test/video_send_stream_test_helpers.h"

namespace vrtc {
namespace {

// Three SSRCs, in layer order 0, 1, 2.
constexpr uint32_t kSsrcs[] = {0x1001, 0x1002, 0x1003};

// The sender's FEC controller; its padding callback does nothing.
class NoFec : public FecController {
 public:
  void OnGetPadding() override {}
};

class EncoderRtcpFeedbackTest : public ::testing::Test {
 protected:
  // clock_, global_ and encoder_ are declared before feedback_, so they exist when it is built;
  // sharing global_ lets tests flip EnableReduceFps2.
  EncoderRtcpFeedbackTest()
      : clock_(10000),
        global_(VexoGlobalConfig::CreateForTesting()),
        feedback_(&clock_, {kSsrcs[0], kSsrcs[1], kSsrcs[2]}, &encoder_, global_.get()) {}

  ::test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  ::test::RecordingStreamEncoder encoder_;
  EncoderRtcpFeedback feedback_;
};

// The gate is per stream: 300 ms after the first request one from another SSRC passes.
TEST_F(EncoderRtcpFeedbackTest, KeyFrameRequestsCloserThanTheIntervalAreDropped) {
  feedback_.OnReceivedIntraFrameRequest(kSsrcs[0]);
  EXPECT_EQ(encoder_.key_frame_requests, 1);
  clock_.AdvanceMs(299);
  feedback_.OnReceivedIntraFrameRequest(kSsrcs[0]);
  EXPECT_EQ(encoder_.key_frame_requests, 1);
  clock_.AdvanceMs(1);
  feedback_.OnReceivedIntraFrameRequest(kSsrcs[1]);
  EXPECT_EQ(encoder_.key_frame_requests, 2);
}

TEST_F(EncoderRtcpFeedbackTest, FirstKeyFrameRequestPassesOnAYoungClock) {
  // A clock that starts near zero must not look like a request at -1 ms.
  ::test::SimulatedClock young_clock(5);
  EncoderRtcpFeedback feedback(&young_clock, {kSsrcs[0]}, &encoder_, global_.get());
  feedback.OnReceivedIntraFrameRequest(kSsrcs[0]);
  EXPECT_EQ(encoder_.key_frame_requests, 1);
}

// The second SSRC's channel is rejected; the first one's is not time-gated, so two requests in a
// row both reach the encoder.
TEST_F(EncoderRtcpFeedbackTest, MediaTransportKeyFrameRequestsOnlyForTheFirstSsrc) {
  feedback_.OnKeyFrameRequested(kSsrcs[1]);
  EXPECT_EQ(encoder_.key_frame_requests, 0);
  feedback_.OnKeyFrameRequested(kSsrcs[0]);
  feedback_.OnKeyFrameRequested(kSsrcs[0]);
  EXPECT_EQ(encoder_.key_frame_requests, 2);
}

// The cases run in order on one feedback object, so the recorded list grows only when the layers
// change.
TEST_F(EncoderRtcpFeedbackTest, RemoteSimulcastControlPicksLayers) {
  struct Case {
    uint32_t ssrc;
    uint8_t mask;
    bool flag;
    std::vector<std::vector<bool>> expected_so_far;
  };
  const Case cases[] = {
      {0x9999, 0x7, false, {}},                                   // not ours
      {kSsrcs[0], 0, true, {{false, true, false}}},               // empty mask + flag: layer 1
      {kSsrcs[0], 0, true, {{false, true, false}}},               // repeated: nothing
      {kSsrcs[2], 0, false, {{false, true, false}, {true, false, false}}},
      {kSsrcs[1], 0x5, false, {{false, true, false}, {true, false, false}, {true, false, true}}},
  };
  for (const Case& c : cases) {
    feedback_.OnRemoteSimulcastControl(c.ssrc, c.mask, c.flag);
    EXPECT_EQ(encoder_.dynamic_simulcast, c.expected_so_far);
  }
  // No case expects a frame-rate request from this config.
  EXPECT_TRUE(encoder_.fps_requests.empty());
}

TEST_F(EncoderRtcpFeedbackTest, ReduceFpsSwitchSetsTheFrameRateOnEveryRequest) {
  global_->EnableReduceFps2 = true;
  feedback_.OnRemoteSimulcastControl(kSsrcs[0], 0, true);
  feedback_.OnRemoteSimulcastControl(kSsrcs[0], 0, true);  // same layers, still sets the rate
  feedback_.OnRemoteSimulcastControl(kSsrcs[0], 0x3, false);
  feedback_.OnRemoteSimulcastControl(0x9999, 0, false);     // not ours: nothing
  // Two of the three layer requests differ, 2 then 0x3, hence two simulcast updates against three
  // frame-rate requests.
  EXPECT_EQ(encoder_.fps_requests, (std::vector<int>{2, 2, -1}));
  EXPECT_EQ(encoder_.dynamic_simulcast.size(), 2u);
}

TEST_F(EncoderRtcpFeedbackTest, LossNotificationBeforeTheSenderIsIgnored) {
  feedback_.OnReceivedLossNotification(kSsrcs[0], 1, 2, true);
  EXPECT_TRUE(encoder_.loss_notifications.empty());
}

// Sends a frame of one packet and a frame of three packets through a real
// RTP video sender, then asks about each packet.
TEST_F(EncoderRtcpFeedbackTest, LossNotificationsFollowTheDecodabilityTable) {
  // A real sender is needed because the translation reads its map of sent packets.
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  ::test::RecordingTransportController controller(Clock::SystemInstance(), task_queue_factory.get());
  ::test::CountingTransport transport;
  RtpVideoSenderConfig config;
  config.clock = Clock::SystemInstance();
  config.rtp_config.ssrcs = {kSsrcs[0]};
  config.rtp_config.payload_name = "VP8";
  config.rtp_config.payload_type = 96;
  config.rtp_config.lntf.enabled = true;
  // 400 bytes fits the 100-byte frame in one packet and splits the 900-byte frame into three,
  // which the advance of 4 below confirms.
  config.rtp_config.max_packet_size = 400;
  config.send_transport = &transport;
  config.fec_controller = std::make_unique<NoFec>();
  config.global_config = global_.get();
  RtpVideoSender* sender = controller.CreateRtpVideoSender(std::move(config));
  sender->SetActive(true);

  auto send_frame = [&](size_t size, uint32_t timestamp) {
    std::vector<uint8_t> payload(size, 0x11);
    EncodedImage image;
    image.set_buffer(payload.data(), payload.size());
    image.set_size(payload.size());
    image.SetTimestamp(timestamp);
    image._frameType = VideoFrameType::kVideoFrameKey;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    info.codecSpecific.VP8 = CodecSpecificInfoVP8();
    info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
    info.codecSpecific.VP8.keyIdx = -1;
    ASSERT_EQ(sender->OnEncodedImage(image, &info, nullptr).error, EncodedImageCallback::Result::OK);
  };
  // The sequence number the first packet will get.
  const uint16_t first_seq = sender->GetRtpStates()[kSsrcs[0]].sequence_number;
  send_frame(100, 3000);   // one packet: first_seq
  send_frame(900, 6000);   // three packets: first_seq + 1 .. + 3
  ASSERT_EQ(static_cast<uint16_t>(sender->GetRtpStates()[kSsrcs[0]].sequence_number - first_seq), 4);
  // Set only after sending; the test above covers notifications that arrive before it.
  feedback_.SetRtpVideoSender(sender);

  struct Row {
    int last_offset;
    bool flag;
    absl::optional<bool> dependencies;
    absl::optional<bool> last_decodable;
  };
  // Offset 0 is the one-packet frame, and offsets 1, 3 and 2 are the first, last and middle
  // packets of the three-packet frame; nullopt means the field is left unset.
  const Row rows[] = {
      {0, true, true, true},           {0, false, false, false},          // first and last
      {1, true, true, absl::nullopt},  {1, false, false, false},          // first only
      {3, true, true, true},           {3, false, absl::nullopt, false},  // last only
      {2, true, true, absl::nullopt},  {2, false, absl::nullopt, false},  // middle
  };
  for (const Row& row : rows) {
    encoder_.loss_notifications.clear();
    // The last decodable packet is always first_seq, whose frame carries timestamp 3000.
    feedback_.OnReceivedLossNotification(kSsrcs[0], first_seq,
                                         static_cast<uint16_t>(first_seq + row.last_offset), row.flag);
    ASSERT_EQ(encoder_.loss_notifications.size(), 1u) << row.last_offset;
    const VideoEncoder::LossNotification& n = encoder_.loss_notifications[0];
    EXPECT_EQ(n.timestamp_of_last_decodable, 3000u);
    EXPECT_EQ(n.timestamp_of_last_received, row.last_offset == 0 ? 3000u : 6000u);
    EXPECT_EQ(n.dependencies_of_last_received_decodable, row.dependencies) << row.last_offset << row.flag;
    EXPECT_EQ(n.last_received_decodable, row.last_decodable) << row.last_offset << row.flag;
  }

  encoder_.loss_notifications.clear();
  // Numbers 500 past the sent ones, and an SSRC the sender does not have, both give no
  // notification.
  feedback_.OnReceivedLossNotification(kSsrcs[0], static_cast<uint16_t>(first_seq + 500),
                                       static_cast<uint16_t>(first_seq + 501), true);
  feedback_.OnReceivedLossNotification(0x9999, first_seq, first_seq, true);
  EXPECT_TRUE(encoder_.loss_notifications.empty());
  // Destroyed on the controller's worker.
  controller.RunOnWorker([&] { controller.DestroyRtpVideoSender(sender); });
}

}  // namespace
}  // namespace vrtc
