/*
 * Tests the FlexFEC header writer and reader, the FlexFEC sender and receiver, and the two running
 * together. Finalize writes a header into a zeroed 40-byte packet and Read parses bytes back,
 * returning the mask in the engine's layout. The header tests therefore compare wire bytes against
 * the K-bit layout and check that reading undoes writing. The sender tests fix the clock to pin
 * down start values and overhead. The end-to-end test drops one media packet per frame across the
 * sequence-number wrap and expects each to be rebuilt and delivered once, even though the receiver
 * sees its own deliveries again.
 */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/flexfec_header_reader_writer.h"
#include "modules/rtp_rtcp/source/flexfec_receiver.h"
#include "modules/rtp_rtcp/source/flexfec_sender.h"
#include "modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using fec_test::MediaPacket;
using Fec = ForwardErrorCorrection;

constexpr uint32_t kMediaSsrc = 0x01010101;
constexpr uint32_t kFlexfecSsrc = 0x0F0F0F0F;
constexpr int kFlexfecPt = 118;

// The 40 zero bytes give zero recovery fields, so only the fields the writer sets are non-zero.
std::string Finalize(const uint8_t* mask, size_t mask_size, uint16_t base) {
  Fec::Packet packet;
  packet.data.SetSize(40);
  memset(packet.data.MutableData(), 0, 40);
  FlexfecHeaderWriter writer;
  writer.FinalizeFecHeader(kMediaSsrc, base, mask, mask_size, &packet);
  return std::string(packet.data.data<char>(), packet.data.size());
}

// Reads `wire` back; returns the engine mask (empty when refused).
std::string Read(const std::string& wire, size_t* header_size = nullptr) {
  Fec::ReceivedFecPacket fec;
  fec.pkt = new Fec::Packet();
  fec.pkt->data = rtc::CopyOnWriteBuffer(fec_test::Bytes(wire), wire.size());
  FlexfecHeaderReader reader;
  if (!reader.ReadFecHeader(&fec)) return "";
  if (header_size) *header_size = fec.fec_header_size;
  EXPECT_EQ(fec.protected_ssrc, kMediaSsrc);
  // Protection length is everything after the header: a 40-byte wire with a 24-byte header covers
  // 16 bytes.
  EXPECT_EQ(fec.protection_length, wire.size() - fec.fec_header_size);
  return std::string(fec.pkt->data.data<char>() + fec.packet_mask_offset, fec.packet_mask_size);
}


// The highest set bit picks the mask form. Bit 14 still fits the 2-byte form (20-byte header),
// bits 15 to 45 need 6 bytes (24), and bits 46 and 47 need 14 (32). The mask_size passed is the
// engine mask length, which need not match the wire size, as {0, 15} with 2 shows.
TEST(FlexfecHeaderTest, WriterSizesFollowTheKBits) {
  FlexfecHeaderWriter writer;
  struct Case {
    std::vector<int> bits;
    size_t mask_size;
    size_t min_mask_size;
    size_t header_size;
  } cases[] = {
      {{0, 14}, 2, 2, 20}, {{0, 15}, 2, 6, 24}, {{0, 45}, 6, 6, 24},
      {{0, 46}, 6, 14, 32}, {{47}, 6, 14, 32},
  };
  for (const Case& c : cases) {
    uint8_t mask[6] = {};
    for (int bit : c.bits) internal::SetMaskBit(mask, bit);
    const size_t min_size = writer.MinPacketMaskSize(mask, c.mask_size);
    EXPECT_EQ(min_size, c.min_mask_size) << c.bits.back();
    EXPECT_EQ(writer.FecHeaderSize(min_size), c.header_size) << c.bits.back();
  }
  // 32 is the largest header, and the writer adds no extension block.
  EXPECT_EQ(writer.MaxPacketOverhead(), 32u);
}

// Bit 15 is past what the 2-byte form holds, so a 2-byte engine mask still yields a 24-byte
// header; it reads back as 6 bytes with bits 0 and 15 set, that is 0x80 and 0x01.
TEST(FlexfecHeaderTest, TwoByteMaskWithPacketFifteenBecomesATwentyFourByteHeader) {
  uint8_t mask[2] = {};
  internal::SetMaskBit(mask, 0);
  internal::SetMaskBit(mask, 15);
  const std::string wire = Finalize(mask, 2, 0x1234);
  // Byte 8 SSRC count, 12-15 the media SSRC, 16-17 the base.
  EXPECT_EQ(fec_test::Hex(wire.substr(8, 16)), "01000000" "01010101" "1234" "4000" "c0000000");
  EXPECT_EQ(static_cast<uint8_t>(wire[8]), 1);
  size_t header_size = 0;
  EXPECT_EQ(fec_test::Hex(Read(wire, &header_size)), "800100000000");
  EXPECT_EQ(header_size, 24u);
}

TEST(FlexfecHeaderTest, SixByteMaskMatchesTheFlexibleMaskLayout) {
  // Packets 0, 14 | 15, 45 | 46, 47 land in the three K-bit parts: K0 and
  // 15 bits, K1 and 31 bits, K2 and 63 bits, each K bit ending the mask.
  uint8_t mask[6] = {};
  for (int bit : {0, 14, 15, 45, 46, 47}) internal::SetMaskBit(mask, bit);
  const std::string wire = Finalize(mask, 6, 7);
  // Mask bytes start at offset 18, and the three K-bit parts span 2, 4 and 8 bytes, the
  // differences of kFlexfecPacketMaskSizes.
  EXPECT_EQ(fec_test::Hex(wire.substr(18, 14)), "4001" "40000001" "e000000000000000");
  size_t header_size = 0;
  const std::string read = Read(wire, &header_size);
  EXPECT_EQ(header_size, 32u);
  ASSERT_EQ(read.size(), 14u);
  // All 112 bits of the 14-byte read mask are checked: exactly the six written bits come back.
  for (int bit = 0; bit < 112; ++bit) {
    const bool expected = bit == 0 || bit == 14 || bit == 15 || bit == 45 || bit == 46 || bit == 47;
    EXPECT_EQ(internal::MaskBit(fec_test::Bytes(read), bit), expected) << bit;
  }
  // Packet 47 alone: K2 with 0x20.
  uint8_t only47[6] = {};
  internal::SetMaskBit(only47, 47);
  // Byte 24 = 18 + 2 + 4 is the first byte of the K2 part.
  EXPECT_EQ(static_cast<uint8_t>(Finalize(only47, 6, 7)[24]), 0xA0);
  // Without 46 and 47: K1 ends the mask, 24 bytes.
  uint8_t short_mask[6] = {};
  internal::SetMaskBit(short_mask, 30);
  const std::string k1 = Finalize(short_mask, 6, 7);
  // Byte 20 opens the K1 part, and its top bit is the K bit.
  EXPECT_EQ(static_cast<uint8_t>(k1[20]) & 0x80, 0x80);
  // Cut to 24 bytes, so the reader must stop at the K1 bit and not need the K2 bytes.
  EXPECT_EQ(Read(k1.substr(0, 24), &header_size).size(), 6u);
  EXPECT_EQ(header_size, 24u);
}

// Each case changes one thing in a valid packet with a 20-byte header and must be refused with its
// own log line.
TEST(FlexfecHeaderTest, ReaderRefusesMalformedPackets) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  uint8_t mask[2] = {0x80, 0};
  const std::string good = Finalize(mask, 2, 1);
  // The untouched 20-byte prefix is accepted, so each refusal below comes from the change alone.
  ASSERT_FALSE(Read(good.substr(0, 20)).empty());
  struct Case {
    std::string wire;
    const char* log_text;
  } cases[] = {
      {good.substr(0, 18), "Discarding truncated FlexFEC packet."},
      {std::string(1, '\x80') + good.substr(1), "FlexFEC packet with retransmission bit set."},
      {std::string(1, '\x40') + good.substr(1), "FlexFEC packet with inflexible generator matrix."},
      {good.substr(0, 8) + '\x02' + good.substr(9), "FlexFEC packet protecting multiple media SSRCs."},
      {good.substr(0, 19), "Discarding truncated FlexFEC packet."},
      // K0 = K1 = K2 = 0.
      {good.substr(0, 18) + std::string(22, '\0'), "Discarding FlexFEC packet with malformed header."},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Read(c.wire).empty()) << c.log_text;
    EXPECT_TRUE(log.Contains(c.log_text)) << c.log_text;
  }
  // K0 = 0 and fewer than 24 bytes: refused without a line.
  EXPECT_TRUE(Read(good.substr(0, 18) + std::string(4, '\0')).empty());
}

// The sender sums these sizes into its extension block, but only for extensions it registered.
const RtpExtensionSize kExtensionSizes[] = {{kRtpExtensionAbsoluteSendTime, 3},
                                            {kRtpExtensionTransportSequenceNumber, 2},
                                            {kRtpExtensionMid, 16}};

// Clocks seeded from 299 values each give a start in 1..32767; a saved state of 60000, outside
// that range, is then taken as is.
TEST(FlexfecSenderTest, StartsAtANonZeroSequenceNumberBelowTheWrap) {
  for (int seed = 1; seed < 300; ++seed) {
    rtp_test::SimulatedClock clock(seed * 7919);
    FlexfecSender sender(kFlexfecPt, kFlexfecSsrc, kMediaSsrc, "", {}, kExtensionSizes, nullptr,
                         &clock);
    EXPECT_GE(sender.next_sequence_number_for_testing(), 1);
    EXPECT_LE(sender.next_sequence_number_for_testing(), 32767);
  }
  RtpState state;
  state.sequence_number = 60000;
  rtp_test::SimulatedClock clock(1);
  FlexfecSender sender(kFlexfecPt, kFlexfecSsrc, kMediaSsrc, "", {}, kExtensionSizes, &state,
                       &clock);
  EXPECT_EQ(sender.next_sequence_number_for_testing(), 60000);
}

// Video rotation is refused with one log line while transport sequence number and MID are
// registered. One protected media packet then yields one parity packet with the FEC SSRC, payload
// type, MID and a reserved transport sequence number.
TEST(FlexfecSenderTest, RegistersOnlyBandwidthAndMidExtensions) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  rtp_test::SimulatedClock clock(1000);
  const std::vector<RtpExtension> extensions = {
      RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
      RtpExtension(RtpExtension::kVideoRotationUri, 4), RtpExtension(RtpExtension::kMidUri, 5)};
  FlexfecSender sender(kFlexfecPt, kFlexfecSsrc, kMediaSsrc, "video", extensions,
                       kExtensionSizes, nullptr, &clock);
  int lines = 0;
  for (const auto& text : log.texts()) {
    if (text.find("FlexfecSender only supports RTP header extensions for BWE and MID, so the "
                  "extension {uri: urn:3gpp:video-orientation, id: 4} will not be used.") !=
        std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
  // Block header 4, transport sequence number 1 + 2, MID 1 + 16: 24 bytes.
  EXPECT_EQ(sender.MaxPacketOverhead(), 24u + 32u);

  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  sender.SetFecParameters(params);
  RtpPacketToSend media(nullptr);
  const std::string bytes = MediaPacket(kMediaSsrc, 4, true, 100, 1);
  ASSERT_TRUE(media.Parse(fec_test::Bytes(bytes), bytes.size()));
  EXPECT_TRUE(sender.AddRtpPacketAndGenerateFec(media));
  ASSERT_TRUE(sender.FecAvailable());
  // Read before GetFecPackets, so it is the number the first parity packet takes.
  const uint16_t first_seq = sender.next_sequence_number_for_testing();
  clock.AdvanceMs(10);
  auto packets = sender.GetFecPackets("");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(sender.FecAvailable());
  const RtpPacketToSend& fec = *packets[0];
  EXPECT_EQ(fec.Ssrc(), kFlexfecSsrc);
  EXPECT_EQ(fec.PayloadType(), kFlexfecPt);
  EXPECT_EQ(fec.SequenceNumber(), first_seq);
  EXPECT_FALSE(fec.Marker());
  EXPECT_EQ(fec.GetExtension<RtpMid>(), "video");
  EXPECT_TRUE(fec.IsExtensionReserved<TransportSequenceNumber>());
  EXPECT_FALSE(fec.IsExtensionReserved<VideoOrientation>());
  // 20 + 100: the smallest header, since the mask covers only packet 0, then parity as long as the
  // one protected payload.
  EXPECT_EQ(fec.payload_size(), 20u + 100u);
  EXPECT_EQ(*fec.packet_type(), RtpPacketToSend::Type::kVideoForwardErrorCorrection);
}

// FlexFEC sender to receiver over a lossy link, with the call's
// re-delivery of rebuilt packets.
TEST(FlexfecEndToEndTest, RebuildsLostPacketsAndIgnoresItsOwnReDeliveries) {
  // Sequence numbers run from 65500 to 65699, so frames cross the 16-bit wrap; payloads grow from
  // 200 to 650 bytes, so the recovered length field decides each rebuilt size.
  rtp_test::SimulatedClock clock(5000);
  FlexfecSender sender(kFlexfecPt, kFlexfecSsrc, kMediaSsrc, "", {}, kExtensionSizes, nullptr,
                       &clock);
  FecProtectionParams params;
  params.fec_rate = 80;
  params.max_fec_frames = 1;
  sender.SetFecParameters(params);
  fec_test::RecordingRecoveredPacketReceiver call;
  FlexfecReceiver receiver(&clock, kFlexfecSsrc, kMediaSsrc, &call);
  int redelivered = 0;
  // Each delivery goes straight back into the receiver, as the call does; the counter checks this
  // happens once per rebuilt packet.
  call.set_redeliver([&](const RtpPacketReceived& packet) {
    ++redelivered;
    receiver.OnRtpPacket(packet);
  });

  int lost = 0;
  for (int frame = 0; frame < 20; ++frame) {
    std::vector<std::string> media;
    for (int i = 0; i < 10; ++i) {
      media.push_back(MediaPacket(kMediaSsrc, static_cast<uint16_t>(65500 + frame * 10 + i),
                                  i == 9, 200 + 50 * i, frame));
    }
    for (const auto& m : media) {
      RtpPacketToSend packet(nullptr);
      ASSERT_TRUE(packet.Parse(fec_test::Bytes(m), m.size()));
      sender.AddRtpPacketAndGenerateFec(packet);
    }
    ASSERT_TRUE(sender.FecAvailable());
    // A different index each frame, so over ten frames every position in the block, first and last
    // included, is lost once.
    const size_t lost_index = frame % 10;
    // Media first, then parity: the lost packet can only be rebuilt once parity arrives.
    for (size_t i = 0; i < media.size(); ++i) {
      if (i == lost_index) continue;
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(fec_test::Bytes(media[i]), media[i].size()));
      receiver.OnRtpPacket(packet);
    }
    for (const auto& fec : sender.GetFecPackets("")) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(fec->data(), fec->size()));
      receiver.OnRtpPacket(packet);
    }
    ++lost;
    // Exactly one new delivery per frame, and its bytes must equal the lost packet's.
    ASSERT_EQ(call.packets().size(), static_cast<size_t>(lost)) << "frame " << frame;
    EXPECT_EQ(call.packets().back(), media[lost_index]) << "frame " << frame;
  }
  EXPECT_EQ(redelivered, lost);
  EXPECT_EQ(receiver.GetPacketCounter().num_recovered_packets, lost);
}

// A 19-byte payload on the FEC SSRC is one byte short of the smallest header, and an unknown SSRC
// is dropped without a log; neither reaches the counters or the call.
TEST(FlexfecReceiverTest, DropsShortPayloadsAndOtherSsrcs) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  rtp_test::SimulatedClock clock(1);
  fec_test::RecordingRecoveredPacketReceiver call;
  FlexfecReceiver receiver(&clock, kFlexfecSsrc, kMediaSsrc, &call);
  RtpPacketReceived packet;
  const std::string short_fec = MediaPacket(kFlexfecSsrc, 1, false, 19, 1, kFlexfecPt);
  ASSERT_TRUE(packet.Parse(fec_test::Bytes(short_fec), short_fec.size()));
  receiver.OnRtpPacket(packet);
  EXPECT_TRUE(log.Contains("Truncated FlexFEC packet, discarding."));
  const std::string other = MediaPacket(0x5555, 1, false, 40, 1);
  ASSERT_TRUE(packet.Parse(fec_test::Bytes(other), other.size()));
  receiver.OnRtpPacket(packet);
  EXPECT_EQ(receiver.GetPacketCounter().num_packets, 0);
  EXPECT_TRUE(call.packets().empty());
}

}  // namespace
}  // namespace vrtc
