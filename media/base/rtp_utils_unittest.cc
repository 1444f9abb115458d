// The RTP header helpers and the classification of received datagrams. The
// RTP/RTCP split follows RFC 5761 section 4: RTCP packet types 64..95 and
// 192..223 (byte 1 & 0x60 == 0x40) collide only with RTP payload types
// 64..95 with the marker bit, which the demultiplexer takes for RTCP.
#include "media/base/rtp_utils.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtcmedia {
namespace {

// Builds a version-2 packet with byte 1 at 0x7F. Since 0x7F & 0x60 = 0x60, it is never taken for
// RTCP, which leaves only the crypto check and the RTP test to decide it. The marker fills bytes
// 4..11, so `len` must be at least 12.
std::vector<uint8_t> CryptoMarkerPacket(size_t len) {
  std::vector<uint8_t> packet(len, 0);
  packet[0] = 0x80;
  packet[1] = 0x7F;
  const uint8_t marker[8] = {0x87, 0x65, 0x43, 0x21, 0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 8; ++i) packet[4 + i] = marker[i];
  return packet;
}

struct ClassifyCase {
  const char* name;
  std::vector<uint8_t> packet;
  RtpPacketType expected;
};

// Each case is a name, the bytes and the expected class; the name is printed when an expectation
// fails.
TEST(RtpUtilsTest, ClassifiesPackets) {
  const std::vector<ClassifyCase> cases = {
      {"8-byte receiver report", {0x80, 201, 0x00, 0x01, 0, 0, 0, 1}, RtpPacketType::kRtcp},
      {"sender report", {0x80, 200, 0x00, 0x06, 0, 0, 0, 1}, RtpPacketType::kRtcp},
      {"RTP pt 72 with marker looks like RTCP",
       {0x80, 0xC8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
       RtpPacketType::kRtcp},
      {"3 bytes are too few for RTCP", {0x80, 201, 0x00}, RtpPacketType::kUnknown},
      {"RTCP type with version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}, RtpPacketType::kUnknown},
      {"12-byte packet with the crypto marker", CryptoMarkerPacket(12), RtpPacketType::kRtp},
      {"13-byte packet with the crypto marker", CryptoMarkerPacket(13), RtpPacketType::kCrypto},
      {"minimal RTP", {0x80, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, RtpPacketType::kRtp},
      {"RTP with marker and pt 96", {0x80, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
       RtpPacketType::kRtp},
      {"11 bytes are too few for RTP", {0x80, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       RtpPacketType::kUnknown},
      {"bad version", {0x00, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, RtpPacketType::kUnknown},
      {"version 3", {0xC0, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, RtpPacketType::kUnknown},
      {"empty", {}, RtpPacketType::kUnknown},
  };
  for (const ClassifyCase& c : cases) {
    // An empty vector's data() is turned into nullptr explicitly, so the empty case always passes
    // a null pointer.
    const uint8_t* data = c.packet.empty() ? nullptr : c.packet.data();
    EXPECT_EQ(c.expected, InferRtpPacketType(data, c.packet.size())) << c.name;
  }
  // A non-null pointer with no bytes is no packet either.
  const uint8_t byte = 0x80;
  // This relies on InferRtpPacketType resetting the pointer to null when the length is zero.
  EXPECT_EQ(RtpPacketType::kUnknown, InferRtpPacketType(&byte, 0));
}

// Every value of byte 1 for a version-2 packet long enough for both: the
// RTCP range is exactly 64..95 and 192..223 (RFC 5761 section 4).
TEST(RtpUtilsTest, RtcpRangeOfSecondByteMatchesRfc5761) {
  // Twelve bytes meet both the 4-byte RTCP minimum and the 12-byte RTP minimum, so only byte 1
  // decides. For example, 95 (0x5F) gives & 0x60 = 0x40 and counts as RTCP, while 96 (0x60) does
  // not. Likewise 223 (0xDF) counts as RTCP and 224 (0xE0) does not.
  for (int b1 = 0; b1 < 256; ++b1) {
    const uint8_t packet[12] = {0x80, static_cast<uint8_t>(b1), 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool rtcp_range = (b1 >= 64 && b1 <= 95) || (b1 >= 192 && b1 <= 223);
    EXPECT_EQ(rtcp_range, IsRtcpPacket(packet, sizeof(packet))) << b1;
    // Every value outside the RTCP ranges is expected to fall through to plain RTP.
    EXPECT_EQ(rtcp_range ? RtpPacketType::kRtcp : RtpPacketType::kRtp,
              InferRtpPacketType(packet, sizeof(packet)))
        << b1;
  }
}

TEST(RtpUtilsTest, TextForms) {
  EXPECT_STREQ("RTP", RtpPacketTypeToString(RtpPacketType::kRtp));
  EXPECT_STREQ("RTCP", RtpPacketTypeToString(RtpPacketType::kRtcp));
  EXPECT_STREQ("Crypto", RtpPacketTypeToString(RtpPacketType::kCrypto));
  EXPECT_STREQ("Unknown", RtpPacketTypeToString(RtpPacketType::kUnknown));
  // Seven lies outside the enumeration and reaches the default branch.
  EXPECT_STREQ("RTP", RtpPacketTypeToString(static_cast<RtpPacketType>(7)));
}

TEST(RtpUtilsTest, ReadsHeaderFields) {
  // The 13th byte lies past the fixed header and must not affect any field.
  const uint8_t packet[] = {0x80, 0xEF, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF,
                            0x01, 0x02, 0x03, 0x04, 0xAA};
  RtpHeader header;
  ASSERT_TRUE(GetRtpHeader(packet, sizeof(packet), &header));
  // 0xEF & 0x7F = 0x6F, because the top bit is the marker.
  EXPECT_EQ(0x6F, header.payload_type);  // marker bit dropped
  EXPECT_EQ(0x1234, header.seq_num);
  EXPECT_EQ(0xDEADBEEFu, header.timestamp);
  EXPECT_EQ(0x01020304u, header.ssrc);

  int payload_type = -1;
  // Eleven bytes fall one short of the 12-byte minimum.
  EXPECT_FALSE(GetRtpPayloadType(packet, 11, &payload_type));
  EXPECT_FALSE(GetRtpPayloadType(nullptr, 12, &payload_type));
  EXPECT_FALSE(GetRtpPayloadType(packet, 12, nullptr));
  // GetRtpHeader fails through its call to GetRtpPayloadType, before any field is read.
  EXPECT_FALSE(GetRtpHeader(packet, 11, &header));
}

struct HeaderLenCase {
  const char* name;
  std::vector<uint8_t> packet;
  bool ok;
  size_t expected;
};

TEST(RtpUtilsTest, HeaderLength) {
  // 0x82 is version 2 with 2 CSRCs, so 12 + 2 × 4 = 20 bytes. The 19-byte copy below is one byte
  // short.
  std::vector<uint8_t> two_csrcs(20, 0);
  two_csrcs[0] = 0x82;
  std::vector<uint8_t> short_csrcs(19, 0);
  short_csrcs[0] = 0x82;
  // One CSRC, then an extension of 2 words: 12 + 4 + 4 + 8.
  std::vector<uint8_t> csrc_and_extension(28, 0);
  // 0x91 sets the X bit and one CSRC, so the extension header starts at byte 16. Bytes 16..17 are
  // the profile field, which the length code does not read. Bytes 18..19 give 2 words.
  csrc_and_extension[0] = 0x91;
  csrc_and_extension[16] = 0xBE;
  csrc_and_extension[17] = 0xDE;
  csrc_and_extension[19] = 2;
  // Twenty-seven bytes pass the check for the extension header but fail the check on the full
  // announced length.
  std::vector<uint8_t> truncated_extension(csrc_and_extension.begin(),
                                           csrc_and_extension.end() - 1);
  // The X bit is set but there are no bytes for the extension header, so the check for 16 bytes
  // fails.
  std::vector<uint8_t> x_bit_only(12, 0);
  x_bit_only[0] = 0x90;
  // A zero-length extension still adds its 4-byte header: 12 + 4 = 16.
  std::vector<uint8_t> empty_extension(16, 0);
  empty_extension[0] = 0x90;
  const std::vector<HeaderLenCase> cases = {
      {"plain", std::vector<uint8_t>(12, 0x80), true, 12},
      {"11 bytes", std::vector<uint8_t>(11, 0x80), false, 0},
      {"two CSRCs", two_csrcs, true, 20},
      {"CSRCs beyond the packet", short_csrcs, false, 0},
      {"CSRC and extension", csrc_and_extension, true, 28},
      {"extension beyond the packet", truncated_extension, false, 0},
      {"X bit without extension bytes", x_bit_only, false, 0},
      {"extension header of zero length", empty_extension, true, 16},
  };
  for (const HeaderLenCase& c : cases) {
    size_t len = 0;
    // The returned length is compared only when success is expected; on failure `len` is not
    // examined.
    EXPECT_EQ(c.ok, GetRtpHeaderLen(c.packet.data(), c.packet.size(), &len)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.expected, len) << c.name;
    }
  }
}

TEST(RtpUtilsTest, WritesHeader) {
  uint8_t buffer[16];
  // The 0xAB fill shows any byte written beyond the 12-byte header.
  memset(buffer, 0xAB, sizeof(buffer));
  RtpHeader header;
  header.payload_type = 127;
  header.seq_num = 65535;
  header.timestamp = 0x01020304;
  header.ssrc = 0xA0B0C0D0;
  ASSERT_TRUE(SetRtpHeader(buffer, sizeof(buffer), header));
  // 0x80 is version 2 with no flags; 0x7F is payload type 127 without the marker; 0xFFFF is
  // sequence number 65535.
  const uint8_t expected[12] = {0x80, 0x7F, 0xFF, 0xFF, 0x01, 0x02,
                                0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(0, memcmp(expected, buffer, sizeof(expected)));
  EXPECT_EQ(0xAB, buffer[12]);  // nothing after the header

  RtpHeader read;
  ASSERT_TRUE(GetRtpHeader(buffer, sizeof(buffer), &read));
  EXPECT_EQ(127, read.payload_type);
  EXPECT_EQ(65535, read.seq_num);
}

// Each case is refused by one of the checks that run before the first write, so the whole buffer
// must keep its fill.
TEST(RtpUtilsTest, RefusedHeaderWritesNothing) {
  struct Case {
    const char* name;
    int payload_type;
    int seq_num;
    size_t len;
  };
  const Case cases[] = {
      {"payload type 128", 128, 1, 16},
      {"negative payload type", -1, 1, 16},
      {"sequence number 65536", 96, 65536, 16},
      {"negative sequence number", 96, -1, 16},
      {"buffer of 11 bytes", 96, 1, 11},
  };
  for (const Case& c : cases) {
    uint8_t buffer[16];
    memset(buffer, 0xAB, sizeof(buffer));
    RtpHeader header;
    header.payload_type = c.payload_type;
    header.seq_num = c.seq_num;
    EXPECT_FALSE(SetRtpHeader(buffer, c.len, header)) << c.name;
    // ASSERT stops at the first changed byte rather than reporting all 16.
    for (uint8_t b : buffer) ASSERT_EQ(0xAB, b) << c.name;
  }
}

}  // namespace
}  // namespace rtcmedia
