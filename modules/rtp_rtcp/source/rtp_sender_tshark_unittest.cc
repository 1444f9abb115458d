// Packets of the RTP send path decoded by tshark: RTX retransmissions must
// carry the original sequence number ahead of the original payload (RFC 4588
// section 4), and telephone events must decode as RFC 4733 events with their
// end bit, volume and duration (sections 2.3 and 2.5).
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr uint16_t kRtpPort = 5004;
constexpr uint32_t kTsharkSsrc = 0x01020304;
constexpr uint32_t kRtxSsrc = 0x0A0B0C0D;
// tshark decodes payload type 101 as telephone events by default.
constexpr int8_t kTelephoneEventPayloadType = 101;

// Copies each datagram the transport recorded, in send order, as a byte string for the pcap
// writer.
std::vector<std::string> Datagrams(const rtp_test::RecordingTransport& transport) {
  std::vector<std::string> datagrams;
  for (const auto& sent : transport.sent()) {
    datagrams.emplace_back(sent.bytes.begin(), sent.bytes.end());
  }
  return datagrams;
}

class RtpSenderTsharkTest : public ::testing::Test {
 protected:
  RtpSenderTsharkTest() : clock_(1000000), global_(VexoGlobalConfig::CreateForTesting()) {}
  void SetUp() override {
    tshark_ = test::FindTool("tshark");
    // The test is skipped rather than failed when tshark is not found.
    if (tshark_.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
    ASSERT_TRUE(dir_.ok());
  }
  RTPSender::Configuration Config(bool audio) {
    RTPSender::Configuration config;
    config.audio = audio;
    config.clock = &clock_;
    config.local_media_ssrc = kTsharkSsrc;
    config.rtx_send_ssrc = kRtxSsrc;
    config.outgoing_transport = &transport_;
    config.global_config = global_.get();
    // Both the media SSRC and the RTX SSRC are set, so the RTX test can tell originals from
    // retransmissions by SSRC.
    return config;  // no pacer: packets are sent as they are enqueued
  }
  std::vector<test::TsharkFrame> Decode(const std::string& name,
                                        const std::vector<std::string>& fields) {
    const std::string pcap =
        dir_.WriteFile(name, test::MakeUdpPcap(Datagrams(transport_), 40000, kRtpPort));
    return test::DecodeWithTshark(tshark_, pcap, "udp.port==" + std::to_string(kRtpPort) + ",rtp",
                                  fields);
  }

  std::string tshark_;
  test::TempDir dir_{"rtp_sender_tshark"};
  rtp_test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  rtp_test::RecordingTransport transport_;
};

TEST_F(RtpSenderTsharkTest, RtxCarriesTheOriginalSequenceNumberFirst) {
  RTPSender sender(Config(/*audio=*/false));
  sender.SetStorePacketsStatus(true, 100);
  sender.SetRtxStatus(kRtxRetransmitted);
  sender.SetRtxPayloadType(97, 96);
  // Starting at 0xFFFE numbers the three packets 0xFFFE, 0xFFFF and 0x0000.
  sender.SetSequenceNumber(0xFFFE);  // the OSN crosses the wrap
  for (int i = 0; i < 3; ++i) {
    auto packet = sender.AllocatePacket();
    packet->SetPayloadType(96);
    packet->SetTimestamp(90000 + i * 3000);
    packet->SetMarker(true);
    uint8_t* payload = packet->AllocatePayload(40);
    // Each packet gets distinct payload bytes (i × 40 + b), so a retransmission paired with the
    // wrong original would fail the comparison.
    for (int b = 0; b < 40; ++b) payload[b] = static_cast<uint8_t>(i * 40 + b);
    ASSERT_TRUE(sender.AssignSequenceNumber(packet.get()));
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    packet->set_allow_retransmission(true);
    sender.SendToNetwork(std::move(packet));
  }
  EXPECT_GT(sender.ReSendPacket(0xFFFF), 0);
  // The decoded frames are the three originals followed by these two RTX packets, which is why
  // originals are frames[1 + r] and RTX frames are frames[3 + r].
  EXPECT_GT(sender.ReSendPacket(0x0000), 0);

  const auto frames =
      Decode("rtx.pcap", {"rtp.ssrc", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.payload"});
  ASSERT_EQ(frames.size(), 5u);
  for (int r = 0; r < 2; ++r) {
    const test::TsharkFrame& original = frames[1 + r];
    const test::TsharkFrame& rtx = frames[3 + r];
    EXPECT_EQ(rtx.Value("rtp.ssrc"), "0x0a0b0c0d");
    EXPECT_EQ(rtx.Value("rtp.p_type"), "97");
    EXPECT_EQ(rtx.Value("rtp.timestamp"), original.Value("rtp.timestamp"));
    // The payload: 16-bit OSN (the original's sequence number), then the
    // original payload byte for byte.
    char osn[8];
    // tshark prints rtp.seq in decimal; it is rewritten as four lowercase hex digits to match the
    // payload dump, so 65535 becomes "ffff". The buffer holds four digits and the terminator.
    snprintf(osn, sizeof(osn), "%04x",
             static_cast<unsigned>(std::stoul(original.Value("rtp.seq"))));
    std::string original_payload = original.Value("rtp.payload");
    std::string rtx_payload = rtx.Value("rtp.payload");
    // tshark prints payloads as colon-separated hex bytes; the colons are removed so the two dumps
    // can be compared as plain strings.
    original_payload.erase(std::remove(original_payload.begin(), original_payload.end(), ':'),
                           original_payload.end());
    rtx_payload.erase(std::remove(rtx_payload.begin(), rtx_payload.end(), ':'), rtx_payload.end());
    EXPECT_EQ(rtx_payload, std::string(osn) + original_payload);
  }
  EXPECT_EQ(frames[1].Value("rtp.seq"), "65535");
  EXPECT_EQ(frames[2].Value("rtp.seq"), "0");
}

TEST_F(RtpSenderTsharkTest, TelephoneEventsDecodeAsRfc4733Events) {
  RTPSender sender(Config(/*audio=*/true));
  RTPSenderAudio audio(&clock_, nullptr, &sender);
  ASSERT_EQ(
      audio.RegisterAudioPayload("telephone-event", kTelephoneEventPayloadType, 8000, 1, 0), 0);
  // 60 ms at 8 kHz is 480 samples, and the volume field carries 12.
  ASSERT_EQ(audio.SendTelephoneEvent(11, 60, 12), 0);  // '#', 480 samples, -12 dBm0
  const uint8_t frame[] = {0xFF, 0xFF};
  uint32_t ts = 8000;
  for (int i = 0; i < 7; ++i) {
    // Each frame is sent on payload type 0 and advances the event by 80 samples and the clock by
    // 10 ms.
    audio.SendAudio(AudioFrameType::kAudioFrameSpeech, 0, ts, frame, sizeof(frame));
    ts += 80;
    clock_.AdvanceMs(10);
  }
  const auto frames =
      Decode("dtmf.pcap", {"rtp.p_type", "rtp.marker", "rtp.timestamp", "rtpevent.event_id",
                           "rtpevent.end_of_event", "rtpevent.volume", "rtpevent.duration"});
  // 80 .. 400 samples, then the end packet three times at 480.
  ASSERT_EQ(frames.size(), 5u + 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool end = i >= 5;
    EXPECT_EQ(frames[i].Value("rtp.p_type"), "101");
    // Only the first event packet carries the marker.
    EXPECT_EQ(frames[i].Value("rtp.marker"), i == 0 ? "1" : "0");
    // Every packet keeps the event's start timestamp, the ts value when the first frame was sent.
    EXPECT_EQ(frames[i].Value("rtp.timestamp"), "8000");
    EXPECT_EQ(frames[i].Value("rtpevent.event_id"), "11");
    EXPECT_EQ(frames[i].Value("rtpevent.end_of_event"), end ? "1" : "0");
    EXPECT_EQ(frames[i].Value("rtpevent.volume"), "12");
    // Durations grow by 80 per packet up to 400; the three end packets all report the full 480.
    EXPECT_EQ(frames[i].Value("rtpevent.duration"), std::to_string(end ? 480 : 80 * (i + 1)));
  }
}

}  // namespace
}  // namespace vrtc
