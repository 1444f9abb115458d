// The system's own RTCP messages byte for byte, with the refusals of each
// parser.
#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;

Bytes BuildOwn(const RtcpPacket& packet) {
  Bytes out;
  EXPECT_TRUE(packet.Build(1500, [&](absl::Span<const uint8_t> b) { out.assign(b.begin(), b.end()); }));
  EXPECT_EQ(out.size(), packet.BlockLength());
  return out;
}

// An APP packet as received.
App ReceivedApp(uint8_t sub_type, uint32_t name, const Bytes& data, uint32_t ssrc = 0x0A0B0C0D) {
  Bytes bytes = {static_cast<uint8_t>(0x80 | sub_type), 204, 0,
                 static_cast<uint8_t>(2 + data.size() / 4),
                 static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                 static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc),
                 static_cast<uint8_t>(name >> 24), static_cast<uint8_t>(name >> 16),
                 static_cast<uint8_t>(name >> 8), static_cast<uint8_t>(name)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  CommonHeader header;
  App app;
  EXPECT_TRUE(header.Parse(bytes.data(), bytes.size()));
  EXPECT_TRUE(app.Parse(header));
  return app;
}

Bytes AppData(const App& app) { return Bytes(app.data(), app.data() + app.data_size()); }

TEST(RtcpOwnPacketsTest, RemoteSimulcastControl) {
  RemoteSimulcastControl written;
  written.SetSenderSsrc(0x01020304);
  EXPECT_EQ(BuildOwn(written), (Bytes{0x81, 0xDC, 0x00, 0x01, 1, 2, 3, 4}));

  const Bytes two_entries = {0x82, 220, 0, 5, 0, 0, 0, 9,
                             0, 0, 0, 1, 0x80, 0x00, 0, 0,   // flag, nobody subscribing
                             0, 0, 0, 2, 0x00, 0x05, 0, 0};  // layers 0 and 2
  ::test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  CommonHeader header;
  ASSERT_TRUE(header.Parse(two_entries.data(), two_entries.size()));
  RemoteSimulcastControl parsed;
  ASSERT_TRUE(parsed.Parse(header));
  ASSERT_EQ(parsed.entries().size(), 2u);
  EXPECT_EQ(parsed.sender_ssrc(), 9u);
  EXPECT_EQ(parsed.entries()[0].ssrc, 1u);
  EXPECT_TRUE(parsed.entries()[0].flag);
  EXPECT_EQ(parsed.entries()[1].layer_mask, 5);
  EXPECT_FALSE(parsed.entries()[1].flag);
  EXPECT_TRUE(log.Contains("Nobody is subscribing this stream now", rtc::LS_SENSITIVE));
  EXPECT_TRUE(log.Contains("CSS Layers 32768 from Server."));
  EXPECT_TRUE(log.Contains("CSS Layers 5 from Server."));

  // Count 2 in a 16-byte payload.
  Bytes short_packet(two_entries.begin(), two_entries.begin() + 20);
  short_packet[3] = 4;
  ASSERT_TRUE(header.Parse(short_packet.data(), short_packet.size()));
  EXPECT_FALSE(parsed.Parse(header));
  EXPECT_TRUE(log.Contains("Packet is too small to contain all the data."));
}

TEST(RtcpOwnPacketsTest, UserRequests) {
  UserRequestLayer layer(0x1234);
  layer.AddEntry(0x0A0B0C0D, 2);
  EXPECT_EQ(BuildOwn(layer), (Bytes{0x81, 221, 0, 3, 3, 1, 0x12, 0x34, 0x0A, 0x0B, 0x0C, 0x0D,
                                    0, 2, 0, 0}));
  UserPauseOrResume pause(/*pause=*/true, 7);
  pause.AddSsrc(0x0A0B0C0D);
  EXPECT_EQ(BuildOwn(pause), (Bytes{0x81, 221, 0, 2, 4, 1, 0, 7, 0x0A, 0x0B, 0x0C, 0x0D}));
  UserPauseOrResume resume(/*pause=*/false, 8);
  resume.AddSsrc(1);
  EXPECT_EQ(BuildOwn(resume), (Bytes{0x81, 221, 0, 2, 5, 1, 0, 8, 0, 0, 0, 1}));

  // The server's acknowledgement of request 0x1234.
  const Bytes ack = {0x81, 221, 0, 2, 1, 1, 0x00, 0x09, 0x12, 0x34, 0, 0};
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  CommonHeader header;
  ASSERT_TRUE(header.Parse(ack.data(), ack.size()));
  UserRequest request;
  ASSERT_TRUE(request.Parse(header));
  EXPECT_EQ(request.request_type(), UserRequest::kAck);
  EXPECT_EQ(request.request_sequence_number(), 9);
  EXPECT_TRUE(log.Contains("ack", rtc::LS_ERROR));
  UserRequestAck parsed_ack;
  ASSERT_TRUE(parsed_ack.Parse(header.payload() + 4, header.payload_size_bytes() - 4));
  EXPECT_EQ(parsed_ack.acked_sequence_number(), 0x1234);
  EXPECT_FALSE(parsed_ack.Parse(header.payload() + 4, 3));
  EXPECT_TRUE(log.Contains("Report Block should be 4 bytes long", rtc::LS_ERROR));

  const Bytes empty = {0x81, 221, 0, 0};
  ASSERT_TRUE(header.Parse(empty.data(), empty.size()));
  EXPECT_FALSE(request.Parse(header));
  EXPECT_TRUE(log.Contains("Packet is too small to contain all the data."));

  // Names come from a fixed table; a network byte past it reads "unkown".
  struct NameCase {
    uint8_t type;
    const char* name;
  } const kNames[] = {{0, "unkown"}, {1, "ack"},    {2, "version"}, {3, "set_layer"},
                      {4, "pause"},  {5, "resume"}, {6, "unkown"},  {255, "unkown"}};
  for (const NameCase& c : kNames) EXPECT_STREQ(UserRequest::RequestTypeName(c.type), c.name);
}

TEST(RtcpOwnPacketsTest, ReliablePacketAndAck) {
  const uint8_t content_bytes[] = {1, 2, 3, 4, 5};
  RTCPReliablePacket packet(RTCPReliableType::kVideoStreamLayout, 0x01020304, 0x0A0B0C0D,
                            rtc::CopyOnWriteBuffer(content_bytes, 5));
  EXPECT_EQ(BuildOwn(packet),
            (Bytes{0x8F, 204, 0, 5, 0x0A, 0x0B, 0x0C, 0x0D, 'v', 'e', 'x', 'o',
                   1, 2, 3, 4, 3, 1, 2, 3, 4, 5, 0, 0}));
  std::unique_ptr<RTCPReliablePacket> parsed =
      RTCPReliablePacket::Parse(ReceivedApp(15, kVexoAppName, AppData(packet)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type(), RTCPReliableType::kVideoStreamLayout);
  EXPECT_EQ(parsed->sequence_number(), 0x01020304u);
  EXPECT_EQ(parsed->ssrc(), 0x0A0B0C0Du);
  // The padding comes back as part of the content.
  EXPECT_EQ(Bytes(parsed->content().cdata(), parsed->content().cdata() + parsed->content().size()),
            (Bytes{1, 2, 3, 4, 5, 0, 0}));

  RTCPReliablePacket empty(RTCPReliableType::kAudioChannelContent, 1, 2, rtc::CopyOnWriteBuffer());
  EXPECT_EQ(empty.data_size(), 8u);
  EXPECT_EQ(RTCPReliablePacket::Parse(ReceivedApp(15, kVexoAppName, AppData(empty)))->content().size(), 3u);
  EXPECT_FALSE(RTCPReliablePacket::Parse(ReceivedApp(15, kVexoAppName, {0, 0, 0, 1})));

  RTCPReliableAck ack(RTCPReliableType::kRemoteNetworkFeedback, 0x01020304, 0x0A0B0C0D);
  EXPECT_EQ(BuildOwn(ack), (Bytes{0x90, 204, 0, 4, 0x0A, 0x0B, 0x0C, 0x0D, 'v', 'e', 'x', 'o',
                                  1, 2, 3, 4, 2, 0, 0, 0}));
  std::unique_ptr<RTCPReliableAck> parsed_ack =
      RTCPReliableAck::Parse(ReceivedApp(16, kVexoAppName, AppData(ack)));
  ASSERT_TRUE(parsed_ack);
  EXPECT_EQ(parsed_ack->sequence_number(), 0x01020304u);
  EXPECT_EQ(parsed_ack->type(), RTCPReliableType::kRemoteNetworkFeedback);
  EXPECT_FALSE(RTCPReliableAck::Parse(ReceivedApp(16, kVexoAppName, Bytes(12, 0))));
}

TEST(RtcpOwnPacketsTest, RemoteEstimate) {
  RemoteEstimate remote;
  NetworkStateEstimate estimate;
  estimate.link_capacity_lower = DataRate::KilobitsPerSec(500);
  estimate.link_capacity_upper = DataRate::PlusInfinity();
  remote.SetEstimate(estimate);
  EXPECT_EQ(remote.sub_type(), 13);
  EXPECT_EQ(remote.name(), App::NameFromText("vrtc"));
  EXPECT_EQ(AppData(remote), (Bytes{0x01, 0x00, 0x01, 0xF4, 0x02, 0xFF, 0xFF, 0xFF}));

  RemoteEstimate parsed(ReceivedApp(13, kRemoteEstimateAppName, AppData(remote)));
  ASSERT_TRUE(parsed.ParseData());
  EXPECT_EQ(parsed.estimate().link_capacity_lower, DataRate::KilobitsPerSec(500));
  EXPECT_TRUE(parsed.estimate().link_capacity_upper.IsPlusInfinity());
  EXPECT_TRUE(parsed.estimate().update_time.IsMinusInfinity());

  const RemoteEstimateSerializer* serializer = GetRemoteEstimateSerializer();
  EXPECT_EQ(serializer, GetRemoteEstimateSerializer());
  NetworkStateEstimate target;
  const uint8_t six[6] = {1, 0, 0, 1, 0, 0};
  EXPECT_FALSE(serializer->Parse(absl::MakeConstSpan(six, 6), &target));
  EXPECT_TRUE(serializer->Parse(absl::MakeConstSpan(six, 0), &target));
  EXPECT_TRUE(target.link_capacity_lower.IsMinusInfinity());
  const uint8_t unknown_id[8] = {9, 0, 0, 1, 2, 0, 0, 7};
  ASSERT_TRUE(serializer->Parse(absl::MakeConstSpan(unknown_id, 8), &target));
  EXPECT_EQ(target.link_capacity_upper, DataRate::KilobitsPerSec(7));

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  NetworkStateEstimate extremes;
  extremes.link_capacity_upper = DataRate::BitsPerSec(int64_t{0xFFFFFF} * 1000);
  EXPECT_EQ(serializer->Serialize(extremes), (Bytes{2, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(log.Contains("Trying to serialize MinusInfinity"));
  EXPECT_TRUE(log.Contains(" is larger than max ("));
  EXPECT_TRUE(log.Contains("), encoded as PlusInfinity."));
}

TEST(RtcpOwnPacketsTest, NetworkStateEstimateStartsUnset) {
  const NetworkStateEstimate estimate;
  EXPECT_TRUE(std::isnan(estimate.carried_ratio_first));
  EXPECT_TRUE(std::isnan(estimate.carried_ratios[0]) && std::isnan(estimate.carried_ratios[1]));
  EXPECT_TRUE(std::isnan(estimate.carried_ratio_last));
  EXPECT_TRUE(estimate.update_time.IsMinusInfinity());
  EXPECT_TRUE(estimate.last_feed_time.IsMinusInfinity());
  EXPECT_TRUE(estimate.link_capacity_lower.IsMinusInfinity());
  EXPECT_TRUE(estimate.link_capacity_upper.IsMinusInfinity());
  for (int64_t v : estimate.carried_values_a) EXPECT_EQ(v, NetworkStateEstimate::kUnsetValue);
  for (int64_t v : estimate.carried_values_b) EXPECT_EQ(v, NetworkStateEstimate::kUnsetValue);
  for (int64_t v : estimate.carried_values_c) EXPECT_EQ(v, NetworkStateEstimate::kUnsetValue);
}

TEST(RtcpOwnPacketsTest, SendSideBweFeedback) {
  // Leading byte, sequence 0x0102, 300 kbps, RTT 50, loss 10, one SSRC with
  // spatial layer 1 holding temporal layers 0 and 1.
  const Bytes data = {7, 0x01, 0x02, 0x01, 0x2C, 0, 50, 10, 1,
                      0, 0, 0, 9, 1, 1, 2, 0, 0, 100, 1, 0, 200, 0, 0, 0};
  SendSideBweFeedback feedback(ReceivedApp(18, App::NameFromText("abcd"), data));
  ASSERT_TRUE(feedback.Parse());
  const SendSideBweFeedback::SendSideBwe& record = feedback.send_side_bwe();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->leading_byte, 7);
  EXPECT_EQ(record->feedback_sequence_number, 0x0102);
  EXPECT_EQ(record->bitrate_bps, 300000);
  EXPECT_EQ(record->rtt_ms, 50);
  EXPECT_EQ(record->fraction_loss, 10);
  ASSERT_EQ(record->layer_bitrates.count(9), 1u);
  const auto& layers = record->layer_bitrates.at(9);
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_TRUE(layers[0].empty());
  EXPECT_THAT(layers[1], ElementsAre(100000, 200000));

  // Spatial index 3 with nothing before: 4 layers, only index 3 filled.
  SendSideBweFeedback sparse(ReceivedApp(
      18, 0, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 5, 1, 3, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(sparse.Parse());
  const auto& sparse_layers = sparse.send_side_bwe()->layer_bitrates.at(5);
  ASSERT_EQ(sparse_layers.size(), 4u);
  EXPECT_THAT(sparse_layers[3], ElementsAre(1000));
  EXPECT_TRUE(sparse_layers[0].empty() && sparse_layers[1].empty() && sparse_layers[2].empty());

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  Bytes wrong_index = data;
  wrong_index[19] = 2;  // second temporal record says 2
  SendSideBweFeedback bad(ReceivedApp(18, 0, wrong_index));
  EXPECT_FALSE(bad.Parse());
  EXPECT_TRUE(log.Contains("[SSBWE_ERROR] tp_idx: 1, enc_tmproal_index: 2"));
  // Records reaching past the data fail; short data fails.
  Bytes truncated = data;
  truncated[15] = 9;  // nine temporal records that are not there
  SendSideBweFeedback past_end(ReceivedApp(18, 0, truncated));
  EXPECT_FALSE(past_end.Parse());
  SendSideBweFeedback too_short(ReceivedApp(18, 0, {1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(too_short.Parse());
}

TEST(RtcpOwnPacketsTest, EightByteReports) {
  RemoteRecentRtpQualityStats quality;
  quality.SetStats({0x01020304, 0, 97});
  EXPECT_EQ(BuildOwn(quality), (Bytes{0x93, 204, 0, 4, 0, 0, 0, 0, 'v', 'e', 'x', 'o',
                                      1, 2, 3, 4, 0, 0, 0, 97}));
  RemoteRecentRtpQualityStats parsed_quality(ReceivedApp(19, kVexoAppName, AppData(quality)));
  ASSERT_TRUE(parsed_quality.Parse());
  EXPECT_EQ(parsed_quality.stats().value3, 97);

  RemoteBurstLossLengthEstimate burst;
  burst.SetEstimate({0x0A0B0C0D, 5, 2, 0x0102});
  EXPECT_EQ(AppData(burst), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 5, 2}));
  EXPECT_EQ(burst.sub_type(), 20);
  RemoteBurstLossLengthEstimate parsed_burst(ReceivedApp(20, kVexoAppName, AppData(burst)));
  ASSERT_TRUE(parsed_burst.Parse());
  EXPECT_EQ(parsed_burst.estimate().burst_loss_length_before_recovery, 5);
  EXPECT_EQ(parsed_burst.estimate().burst_loss_length_after_recovery, 2);
  EXPECT_EQ(parsed_burst.estimate().report_id, 0x0102);

  RemoteVideoRtpPacingStats pacing;
  pacing.SetStats({0x0A0B0C0D, 3, 40});
  EXPECT_EQ(pacing.sub_type(), 21);
  EXPECT_EQ(pacing.name(), kVexoAppName);
  EXPECT_EQ(AppData(pacing), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0, 3, 0, 40}));

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  RemoteRecentRtpQualityStats twelve(ReceivedApp(19, kVexoAppName, Bytes(12, 0)));
  EXPECT_FALSE(twelve.Parse());
  EXPECT_TRUE(log.Contains("RemoteRecentRtpQualityStats data_size is not 8"));
  RemoteBurstLossLengthEstimate four(ReceivedApp(20, kVexoAppName, Bytes(4, 0)));
  EXPECT_FALSE(four.Parse());
}

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
