/*
 * Checks the byte layout and parsing rules of QZSctp::Packet against hand-built byte vectors.
 * Builders and setters are compared byte by byte with the expected wire image, then read back
 * through the accessors. Untrusted input goes through Assign and then IsWellFormed, and only
 * packets that pass both have their extension area walked. The wrapping comparisons of 16-bit and
 * 32-bit numbers are checked at their edges.
 */
#include "media/sctp/qzsctp/qzsctp_packet.h"

#include <vector>

#include "gtest/gtest.h"

namespace QZSctp {
namespace {

// Only the first length() bytes belong to the packet; the rest of the fixed-capacity buffer is
// left out.
std::vector<uint8_t> Bytes(const Packet& packet) {
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.length());
}

TEST(QzSctpPacketTest, DataFragmentHeaderLayout) {
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  Packet packet = Packet::MakeDataFragment(0x1234, 0x01020304, kFirstFragment | kLastFragment,
                                           /*message_type=*/3, 0xDEADBEEF, payload, 3);
  packet.set_global_seq(0x0A0B0C0D);
  // Byte 0 is 0xF0: message type 3 in the top two bits (0xC0) plus the first (0x10) and last
  // (0x20) fragment flags, version 0. Then come the type, extension length 0, a 2-byte sequence,
  // and 4-byte stream id, global sequence and timestamp, each most significant byte first, then
  // the payload.
  const std::vector<uint8_t> expected = {0xF0, 0x00, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04,
                                         0x0A, 0x0B, 0x0C, 0x0D, 0xDE, 0xAD, 0xBE, 0xEF,
                                         0xAA, 0xBB, 0xCC};
  EXPECT_EQ(Bytes(packet), expected);
  EXPECT_EQ(packet.message_type(), 3);
  EXPECT_TRUE(packet.first_fragment());
  EXPECT_TRUE(packet.last_fragment());
  EXPECT_EQ(packet.session_seq(), 0x1234);
  EXPECT_EQ(packet.stream_id(), 0x01020304u);
  EXPECT_EQ(packet.global_seq(), 0x0A0B0C0Du);
  EXPECT_EQ(packet.timestamp(), 0xDEADBEEFu);
  EXPECT_EQ(packet.body_size(), 3u);
}

TEST(QzSctpPacketTest, HeartbeatCarriesLowTimestampBitsAndStream255) {
  // Only the low 32 bits survive the cast, so the timestamp field reads 5.
  const int64_t now = (int64_t{1} << 32) + 5;
  Packet packet = Packet::MakeAssociationPacket(kPacketHeartbeat, static_cast<uint32_t>(now));
  const std::vector<uint8_t> bytes = Bytes(packet);
  ASSERT_EQ(bytes.size(), kHeaderSize);
  EXPECT_EQ(bytes[1], kPacketHeartbeat);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + 9),
            (std::vector<uint8_t>{0, 0, 0, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 17),
            (std::vector<uint8_t>{0, 0, 0, 5}));
}

TEST(QzSctpPacketTest, SessionConfigEntryIsInsertedBeforeThePayload) {
  const uint8_t payload[2] = {0x55, 0x66};
  Packet packet = Packet::MakeDataFragment(0, 7, kFirstFragment, 2, 0, payload, 2);
  packet.SetSessionConfig(/*ordered=*/true, /*reliable=*/true, false);
  const std::vector<uint8_t> bytes = Bytes(packet);
  // The 6-byte entry counts its own type and length bytes: type, length, flag byte and three
  // reserved zero bytes, so the payload moves from offset 17 to 23.
  ASSERT_EQ(bytes.size(), kHeaderSize + 6 + 2);
  EXPECT_EQ(bytes[2], 6);
  EXPECT_EQ(bytes[17], 0x00);
  EXPECT_EQ(bytes[18], 0x06);
  EXPECT_EQ(bytes[19], kConfigOrdered | kConfigReliable);
  EXPECT_EQ(bytes[23], 0x55);
  EXPECT_EQ(bytes[24], 0x66);
  // Present: only the flag byte changes.
  packet.SetSessionConfig(false, true, false);
  EXPECT_EQ(packet.length(), bytes.size());
  EXPECT_EQ(packet.data()[19], kConfigReliable);
  EXPECT_EQ(*packet.SessionConfigFlags(), kConfigReliable);
}

TEST(QzSctpPacketTest, LossReportIsAppendedOnceThenOverwritten) {
  Packet packet = Packet::MakeAssociationPacket(kPacketHeartbeatAck, 9);
  EXPECT_FALSE(packet.LossReport());
  packet.SetLossReport(0x1234);
  EXPECT_EQ(packet.extension_length(), 4);
  EXPECT_EQ(packet.length(), kHeaderSize + 4);
  EXPECT_EQ(packet.data()[17], kExtensionLossReport);
  EXPECT_EQ(packet.data()[18], 4);
  // The entry is 4 bytes (type, length and a 2-byte figure); the second call finds it and rewrites
  // the value in place, so the length stays 21.
  packet.SetLossReport(0xFFFF);
  EXPECT_EQ(packet.length(), kHeaderSize + 4);
  EXPECT_EQ(*packet.LossReport(), 0xFFFF);
}

TEST(QzSctpPacketTest, SackLayoutAndBitmapMeaning) {
  // 0xA0 is 10100000: bits 0 and 2 are set, so with base 100 the received numbers are 101 and 103.
  const uint8_t bitmap[1] = {0xA0};
  Packet sack = Packet::MakeSack(3, 100, 0x11223344, 0x55667788, bitmap, 1);
  const std::vector<uint8_t> bytes = Bytes(sack);
  // The body is the 4-byte jitter timestamp followed by the bitmap.
  ASSERT_EQ(bytes.size(), kHeaderSize + 4 + 1);
  EXPECT_EQ(bytes[1], kPacketSack);
  EXPECT_EQ(sack.session_seq(), 100);
  EXPECT_EQ(sack.timestamp(), 0x11223344u);
  EXPECT_EQ(sack.sack_jitter_timestamp(), 0x55667788u);
  // Bit k (from the top of byte 0) stands for base + 1 + k: 101 and 103.
  std::vector<int> received;
  for (size_t k = 0; k < sack.sack_bitmap_size() * 8; ++k) {
    if ((sack.sack_bitmap()[k / 8] >> (7 - k % 8)) & 1) received.push_back(100 + 1 + int(k));
  }
  EXPECT_EQ(received, (std::vector<int>{101, 103}));
  // A bitmap over 1000 bytes is cut.
  std::vector<uint8_t> big(1500, 0xFF);
  EXPECT_EQ(Packet::MakeSack(3, 0, 0, 0, big.data(), big.size()).sack_bitmap_size(), 1000u);
}

TEST(QzSctpPacketTest, SequenceOrderWraps) {
  // 0 - 65535 wraps to 1, below 0x8000, so 0 is newer; the reverse difference is 65535, so 65535
  // is not newer.
  EXPECT_TRUE(IsNewerSeq(0, 65535));
  EXPECT_FALSE(IsNewerSeq(65535, 0));
  EXPECT_TRUE(IsNewerSeq(100, 99));
  EXPECT_FALSE(IsNewerSeq(5, 5));
  // Exactly half-way: the numerically larger is newer.
  EXPECT_TRUE(IsNewerSeq(32768, 0));
  EXPECT_FALSE(IsNewerSeq(0, 32768));
  EXPECT_EQ(SeqDistance(0, 65535), 1);
  // 0xFFFFFFF0 - 5 read as int32 is -21, so the first is before the second across the wrap.
  EXPECT_TRUE(IsBefore32(0xFFFFFFF0u, 5));
}

TEST(QzSctpPacketTest, UntrustedBytesAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool assigned;
    bool well_formed;
  };
  std::vector<uint8_t> header(kHeaderSize, 0);
  std::vector<uint8_t> area_too_long = header;
  area_too_long[2] = 10;  // declares 10 bytes, none follow
  std::vector<uint8_t> sack_short = header;
  sack_short[1] = kPacketSack;
  sack_short.push_back(1);  // 1 of 4 jitter bytes
  std::vector<uint8_t> sack_ok = sack_short;
  // Three more bytes complete the 4 jitter bytes; an empty bitmap is still well formed.
  sack_ok.insert(sack_ok.end(), {2, 3, 4});
  const Case cases[] = {
      {"short", std::vector<uint8_t>(16, 0), false, false},
      {"too long", std::vector<uint8_t>(kPacketCapacity + 1, 0), false, false},
      {"header only", header, true, true},
      {"area beyond end", area_too_long, true, false},
      {"sack without jitter", sack_short, true, false},
      {"sack", sack_ok, true, true},
  };
  for (const Case& c : cases) {
    Packet packet;
    EXPECT_EQ(packet.Assign(c.bytes.data(), c.bytes.size()), c.assigned) << c.name;
    // A refused Assign leaves the packet as constructed, so IsWellFormed would say nothing about
    // the case.
    if (c.assigned) {
      EXPECT_EQ(packet.IsWellFormed(), c.well_formed) << c.name;
    }
  }
}

TEST(QzSctpPacketTest, ExtensionWalkStopsAtBrokenEntries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    bool config_found;
    bool loss_found;
  };
  // In the first case the config entry (0, 6) carries flag byte 1 and the loss entry (1, 4)
  // carries figure 9. A length below 2 or an entry crossing the area stops the walk and hides what
  // follows, an unknown type 7 is stepped over by its length, and entries too short for their
  // value are not reported.
  const Case cases[] = {
      {"config then loss", {0, 6, 1, 0, 0, 0, 1, 4, 0, 9}, true, true},
      {"zero-length entry ends the walk", {0, 0, 1, 4, 0, 9}, false, false},
      {"one-byte entry ends the walk", {0, 1, 1, 4, 0, 9}, false, false},
      {"entry crossing the area", {1, 9, 0, 9}, false, false},
      {"short loss entry is ignored", {1, 3, 0}, false, false},
      {"short config entry", {0, 2}, false, false},
      {"unknown entry is skipped", {7, 3, 0, 1, 4, 0, 2}, false, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(kHeaderSize, 0);
    // The whole area is declared in byte 2 and nothing follows it, so every case is well formed
    // with an empty body.
    bytes[2] = static_cast<uint8_t>(c.area.size());
    bytes.insert(bytes.end(), c.area.begin(), c.area.end());
    Packet packet;
    ASSERT_TRUE(packet.Assign(bytes.data(), bytes.size())) << c.name;
    ASSERT_TRUE(packet.IsWellFormed()) << c.name;
    EXPECT_EQ(packet.SessionConfigFlags().has_value(), c.config_found) << c.name;
    EXPECT_EQ(packet.LossReport().has_value(), c.loss_found) << c.name;
  }
}

}  // namespace
}  // namespace QZSctp
