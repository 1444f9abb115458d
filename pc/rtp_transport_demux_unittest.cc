// The RTP transport's routing through its MID-aware demuxer, with packets
// arriving from a packet transport as bytes.
#include <stdint.h>

#include <string>
#include <vector>

#include "call/test/rtp_packet_builder.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "p2p/base/fake_ice_transport_for_testing.h"
#include "pc/rtp_transport.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Records each delivered packet's SSRC in arrival order, so a test can check both which sink got a
// packet and how many it got.
class RecordingSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { ssrcs.push_back(packet.Ssrc()); }
  std::vector<uint32_t> ssrcs;
};

class RtpTransportDemuxTest : public ::testing::Test {
 protected:
  // Mux is on, so one fake ICE transport carries everything. Audio is claimed by MID "0" or PT
  // 111, and video by MID "1", PT 96 or SSRC 500.
  RtpTransportDemuxTest() : ice_("audio", 1), transport_(/*rtcp_mux_enabled=*/true) {
    transport_.AttachRtpPacketTransport(&ice_);
    // The ids call_test::RoutedPacket writes.
    transport_.UpdateRtpHeaderExtensionMap({RtpExtension(RtpExtension::kMidUri, 1),
                                            RtpExtension(RtpExtension::kRidUri, 2),
                                            RtpExtension(RtpExtension::kRepairedRidUri, 3)});
    DemuxCriteria audio;
    audio.mid_id = "0";
    audio.pt_set = {111};
    EXPECT_TRUE(transport_.RegisterRtpDemuxerSink(audio, &audio_));
    DemuxCriteria video;
    video.mid_id = "1";
    video.pt_set = {96};
    video.ssrc_set = {500};
    EXPECT_TRUE(transport_.RegisterRtpDemuxerSink(video, &video_));
  }

  // Re-serializes the packet and pushes raw bytes through the fake ICE transport, so it goes
  // through classification, the size checks and parsing, as real traffic does.
  void Deliver(const RtpPacketReceived& packet) {
    ice_.Deliver(std::string(reinterpret_cast<const char*>(packet.data()), packet.size()));
  }

  rtcmedia::FakeIceTransportForTesting ice_;
  RtpTransport transport_;
  RecordingSink audio_;
  RecordingSink video_;
};

// The first packet goes to video by its MID, despite audio's PT 111. That binds SSRC 77 to video,
// so the second packet, with no MID, follows it there.
TEST_F(RtpTransportDemuxTest, MidWinsAndIsLatched) {
  // Audio's payload type, but the MID names the video section.
  Deliver(call_test::RoutedPacket(77, 111, "1"));
  // The SSRC keeps its MID without the extension.
  Deliver(call_test::RoutedPacket(77, 111));
  EXPECT_EQ(video_.ssrcs, (std::vector<uint32_t>{77, 77}));
  EXPECT_TRUE(audio_.ssrcs.empty());
}

TEST_F(RtpTransportDemuxTest, WithoutMidBySsrcThenPayloadType) {
  // SSRC 500 is listed for video, which wins over PT 111. SSRC 600 is unknown, so the packet falls
  // back to PT 111, which only audio claims.
  Deliver(call_test::RoutedPacket(500, 111));
  Deliver(call_test::RoutedPacket(600, 111));
  EXPECT_EQ(video_.ssrcs, std::vector<uint32_t>{500});
  EXPECT_EQ(audio_.ssrcs, std::vector<uint32_t>{600});
}

TEST_F(RtpTransportDemuxTest, UnknownMidIsDroppedAndDescribed) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // MID "2" has no sink, so the packet is dropped even though its SSRC and PT match video. The log
  // line shows how the demuxer describes it.
  Deliver(call_test::RoutedPacket(500, 96, "2", "hi"));
  EXPECT_TRUE(video_.ssrcs.empty());
  EXPECT_TRUE(log.Contains("Failed to demux RTP packet: PT=96 SSRC=500 MID=2 RSID=hi"));
}

TEST_F(RtpTransportDemuxTest, ConflictingSsrcIsRefusedAndReRegistrationReplaces) {
  RecordingSink other;
  DemuxCriteria taken;
  taken.ssrc_set = {500};
  // Refused because video already owns SSRC 500.
  EXPECT_FALSE(transport_.RegisterRtpDemuxerSink(taken, &other));
  // The video sink registering again with new SSRCs frees 500.
  DemuxCriteria video;
  video.mid_id = "1";
  video.ssrc_set = {501};
  // Video's new criteria no longer hold PT 96 or SSRC 500.
  EXPECT_TRUE(transport_.RegisterRtpDemuxerSink(video, &video_));
  EXPECT_TRUE(transport_.RegisterRtpDemuxerSink(taken, &other));
  // Now matches only other's SSRC, so video does not receive it.
  Deliver(call_test::RoutedPacket(500, 96));
  EXPECT_EQ(other.ssrcs, std::vector<uint32_t>{500});
  EXPECT_TRUE(transport_.RemoveDemuxSink(&other));
  // A second removal fails because the sink is already gone.
  EXPECT_FALSE(transport_.RemoveDemuxSink(&other));
}

}  // namespace
}  // namespace vrtc
