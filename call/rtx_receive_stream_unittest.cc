/*
 * Tests an RTX receive stream by feeding it hand-built retransmission packets and checking four
 * things: what reaches a recording sink, what the receive statistics count for the RTX SSRC, what
 * the process-wide receive rates record, and what gets logged. RtxBytes writes the raw bytes, and
 * Parsed turns them into a received packet with an arrival time. The fixture wires one stream to
 * the sink and the statistics, with payload type 97 mapped to 96 and original SSRC 0x11223344.
 * Each test reads the sink's vector right after OnRtpPacket returns, so forwarding is expected to
 * happen within that call.
 */
#include "call/rtx_receive_stream.h"

#include <stdint.h>

#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

constexpr uint32_t kOriginalMediaSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0xAABBCCDD;
constexpr int kRtxPayloadType = 97;
constexpr int kMediaPayloadType = 96;

// Keeps a copy of every packet the stream forwards, in order, so tests can read them back after
// each call.
class RecordingSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { packets.push_back(packet); }
  std::vector<RtpPacketReceived> packets;
};

// An RTX packet laid out byte by byte as RFC 4588 section 4 draws it: the
// 12-byte RTP header of the retransmission stream, the 2-byte original
// sequence number (OSN), then the original payload.
std::vector<uint8_t> RtxBytes(uint8_t payload_type, bool marker, uint16_t rtx_seq,
                              uint32_t timestamp, uint32_t ssrc,
                              const std::vector<uint8_t>& osn_and_payload) {
  std::vector<uint8_t> bytes = {
      0x80,  // V=2, P=0, X=0, CC=0
      static_cast<uint8_t>((marker ? 0x80 : 0x00) | payload_type),
      static_cast<uint8_t>(rtx_seq >> 8),
      static_cast<uint8_t>(rtx_seq),
      static_cast<uint8_t>(timestamp >> 24),
      static_cast<uint8_t>(timestamp >> 16),
      static_cast<uint8_t>(timestamp >> 8),
      static_cast<uint8_t>(timestamp),
      static_cast<uint8_t>(ssrc >> 24),
      static_cast<uint8_t>(ssrc >> 16),
      static_cast<uint8_t>(ssrc >> 8),
      static_cast<uint8_t>(ssrc),
  };
  bytes.insert(bytes.end(), osn_and_payload.begin(), osn_and_payload.end());
  return bytes;
}

// Parsing must succeed for the hand-built bytes; the arrival time defaults to 0 and is checked to
// pass through unchanged in the rebuild test.
RtpPacketReceived Parsed(const std::vector<uint8_t>& bytes, int64_t arrival_ms = 0) {
  RtpPacketReceived packet;
  EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
  packet.set_arrival_time_ms(arrival_ms);
  return packet;
}

class RtxReceiveStreamTest : public ::testing::Test {
 protected:
  // The clock starts at 100000 ms and backs the receive statistics; the stream maps RTX payload
  // type 97 to media type 96 and restores SSRC 0x11223344.
  RtxReceiveStreamTest()
      : clock_(100000),
        stats_(ReceiveStatistics::Create(&clock_)),
        rtx_(&sink_, {{kRtxPayloadType, kMediaPayloadType}}, kOriginalMediaSsrc, /*is_audio=*/false,
             stats_.get()) {}

  // How many packets the statistics counted on the RTX SSRC itself; 0 before any packet has
  // created its statistician.
  int64_t RtxPacketsCounted() {
    StreamStatistician* statistician = stats_->GetStatistician(kRtxSsrc);
    return statistician == nullptr
               ? 0
               : static_cast<int64_t>(statistician->GetStats(false).packet_counter.packets);
  }

  rtp_test::SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> stats_;
  RecordingSink sink_;
  RtxReceiveStream rtx_;
};

TEST_F(RtxReceiveStreamTest, RebuildsTheOriginalPacket) {
  // RTX sequence number 7 must vanish: the payload's first two bytes 0x12 0x34 become sequence
  // number 0x1234, leaving DE AD BE as the media payload, while marker, timestamp and arrival time
  // carry over.
  rtx_.OnRtpPacket(Parsed(RtxBytes(kRtxPayloadType, /*marker=*/true, 7, 0x01020304, kRtxSsrc,
                                   {0x12, 0x34, 0xDE, 0xAD, 0xBE}),
                          /*arrival_ms=*/5555));
  ASSERT_EQ(sink_.packets.size(), 1u);
  const RtpPacketReceived& media = sink_.packets[0];
  EXPECT_EQ(media.SequenceNumber(), 0x1234);
  EXPECT_EQ(media.Ssrc(), kOriginalMediaSsrc);
  EXPECT_EQ(media.PayloadType(), kMediaPayloadType);
  EXPECT_EQ(media.Timestamp(), 0x01020304u);
  EXPECT_TRUE(media.Marker());
  EXPECT_TRUE(media.recovered());
  EXPECT_TRUE(media.received_as_rtx());
  EXPECT_EQ(media.arrival_time_ms(), 5555);
  EXPECT_EQ(std::vector<uint8_t>(media.payload().begin(), media.payload().end()),
            (std::vector<uint8_t>{0xDE, 0xAD, 0xBE}));
  // The rebuilt bytes are the original packet as RFC 4588 defines it.
  const std::vector<uint8_t> original = {0x80, 0x80 | kMediaPayloadType,
                                         0x12, 0x34,
                                         0x01, 0x02,
                                         0x03, 0x04,
                                         0x11, 0x22,
                                         0x33, 0x44,
                                         0xDE, 0xAD,
                                         0xBE};
  // Byte for byte: RTX SSRC 0xAABBCCDD becomes 11 22 33 44, the second byte turns from 0x80|97
  // into 0x80|96, and the OSN is gone from the payload.
  EXPECT_EQ(std::vector<uint8_t>(media.data(), media.data() + media.size()), original);
  // The RTX packet is still counted under the RTX SSRC, not only forwarded as media.
  EXPECT_EQ(RtxPacketsCounted(), 1);
}

struct DropCase {
  const char* name;
  uint8_t payload_type;
  std::vector<uint8_t> osn_and_payload;
  size_t forwarded;
  size_t forwarded_payload;
};

TEST_F(RtxReceiveStreamTest, ShortAndUnmappedPackets) {
  // Two bytes hold just the OSN, so an empty media packet is still forwarded; fewer bytes leave no
  // OSN and nothing is forwarded; payload type 100 has no mapping.
  const DropCase cases[] = {
      {"two bytes: empty media packet", kRtxPayloadType, {0x00, 0x05}, 1, 0},
      {"one byte: counted, not forwarded", kRtxPayloadType, {0x00}, 0, 0},
      {"no payload: counted, not forwarded", kRtxPayloadType, {}, 0, 0},
      {"unmapped payload type: counted only", 100, {0x00, 0x05, 0x01}, 0, 0},
  };
  int64_t counted = 0;
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.packets.clear();
    rtx_.OnRtpPacket(Parsed(RtxBytes(c.payload_type, false, 1, 0, kRtxSsrc, c.osn_and_payload)));
    // The count grows by one in each case: every RTX packet reaches the statistics, whether or not
    // it is forwarded.
    EXPECT_EQ(RtxPacketsCounted(), ++counted);
    ASSERT_EQ(sink_.packets.size(), c.forwarded);
    if (c.forwarded > 0) {
      EXPECT_EQ(sink_.packets[0].payload_size(), c.forwarded_payload);
    }
  }
}

// Every RTX packet counts in the process-wide rates with its whole size, the
// ones too short to forward included.
TEST(RtxReceiveStreamRateTest, CountsWholePacketsUnderAudioRtx) {
  RecordingSink sink;
  // Null statistics: only the process-wide rates see these packets.
  RtxReceiveStream rtx(&sink, {{kRtxPayloadType, kMediaPayloadType}}, kOriginalMediaSsrc,
                       /*is_audio=*/true, nullptr);
  const std::vector<uint8_t> one_byte = RtxBytes(kRtxPayloadType, false, 1, 0, kRtxSsrc, {0});
  // Each packet is 12 header bytes plus one payload byte, shorter than an OSN, so none is
  // forwarded. 400 x 13 = 5200 bytes is about 5.08 in those units. It is checked only as a lower
  // bound, since other packets in the process-wide window can only add to it.
  for (int i = 0; i < 400; ++i) rtx.OnRtpPacket(Parsed(one_byte));
  // 400 x 13 bytes within the one-second window, in units of 1024 B/s.
  EXPECT_GE(rtc::NetworkRateStats::GetInstance()->GetRecvRates().by_type[rtc::kPacketTypeAudioRtx],
            400 * 13 / 1024.0 - 0.01);
  EXPECT_TRUE(sink.packets.empty());
}

TEST(RtxReceiveStreamLogTest, EmptyMappingWarnsAndDrops) {
  // Captures down to the sensitive level so that the per-packet message, logged at that level, is
  // seen too.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  RecordingSink sink;
  // An empty mapping is accepted at construction with only a warning; every payload type is then
  // unknown.
  RtxReceiveStream rtx(&sink, {}, kOriginalMediaSsrc, /*is_audio=*/true, nullptr);
  EXPECT_TRUE(
      log.Contains("RtxReceiveStream created with empty payload type mapping.", rtc::LS_WARNING));
  rtx.OnRtpPacket(Parsed(RtxBytes(kRtxPayloadType, false, 1, 0, kRtxSsrc, {0, 1, 2})));
  EXPECT_TRUE(sink.packets.empty());
  // The RTX SSRC 0xAABBCCDD appears in decimal in the message.
  EXPECT_TRUE(log.Contains("Unknown payload type 97 on rtx ssrc 2864434397", rtc::LS_SENSITIVE));
}

}  // namespace
}  // namespace vrtc
