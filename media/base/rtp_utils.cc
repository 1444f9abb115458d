/*
 * Reads and writes the fixed 12-byte RTP header and sorts a received datagram into RTP, RTCP,
 * crypto or unknown. Every reader first checks the pointer and the 12-byte minimum before touching
 * any byte. GetRtpHeader builds on GetRtpPayloadType, so the bounds check is made once.
 * InferRtpPacketType tries RTCP first, then the crypto check, then the RTP version test, and the
 * first one that matches wins.
 */
#include "media/base/rtp_utils.h"

namespace rtcmedia {
namespace {

// The header extension starts with a 4-byte header: a 16-bit profile field, then a 16-bit length
// counted in 32-bit words.
constexpr size_t kRtpExtensionHeaderLen = 4;
// The version sits in the top two bits of byte 0.
constexpr uint8_t kRtpVersionMask = 0xC0;
constexpr uint8_t kRtpVersion2 = 0x80;
constexpr uint8_t kRtpExtensionBit = 0x10;
// The low nibble of byte 0 is the CSRC count, so at most 15 CSRCs of 4 bytes each.
constexpr uint8_t kRtpCsrcCountMask = 0x0F;
// The payload type has 7 bits; the eighth bit of byte 1 is the marker.
constexpr int kMaxPayloadType = 127;
constexpr int kMaxSequenceNumber = 0xFFFF;

uint16_t ReadBigEndian16(const uint8_t* p) {
  // Each byte is promoted to int before the shift, so p[0] << 8 does not lose its bits.
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// 0x80 means version 2; for example 0x40 is version 1 and 0xC0 is version 3, and both fail.
bool HasVersion2(const uint8_t* p) { return (p[0] & kRtpVersionMask) == kRtpVersion2; }

}  // namespace

bool GetRtpPayloadType(const void* data, size_t len, int* value) {
  if (data == nullptr || value == nullptr || len < kMinRtpPacketLen) return false;
  *value = static_cast<const uint8_t*>(data)[1] & 0x7F;
  return true;
}

bool GetRtpHeader(const void* data, size_t len, RtpHeader* header) {
  // The null and 12-byte checks in GetRtpPayloadType cover the reads of bytes 2..11 below.
  if (header == nullptr || !GetRtpPayloadType(data, len, &header->payload_type)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  header->seq_num = ReadBigEndian16(p + 2);
  header->timestamp = ReadBigEndian32(p + 4);
  header->ssrc = ReadBigEndian32(p + 8);
  return true;
}

bool GetRtpHeaderLen(const void* data, size_t len, size_t* value) {
  if (data == nullptr || value == nullptr || len < kMinRtpPacketLen) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // For example, byte 0 of 0x93 gives 3 CSRCs, so 12 + 12 = 24 bytes before any extension.
  size_t header_len = kMinRtpPacketLen + 4 * static_cast<size_t>(p[0] & kRtpCsrcCountMask);
  if (len < header_len) return false;
  if (p[0] & kRtpExtensionBit) {
    // Four more bytes are needed to read the extension length at all.
    if (len < header_len + kRtpExtensionHeaderLen) return false;
    // The extension's length in 32-bit words sits in the second half of its
    // 4-byte header, after the profile-defined field.
    header_len += kRtpExtensionHeaderLen + 4 * static_cast<size_t>(ReadBigEndian16(p + header_len + 2));
    // The announced extension must fit too; otherwise no length is reported.
    if (len < header_len) return false;
  }
  *value = header_len;
  return true;
}

bool SetRtpHeader(void* data, size_t len, const RtpHeader& header) {
  if (data == nullptr || len < kMinRtpPacketLen) return false;
  // Both ranges are checked before any byte is written, so a refused header leaves the buffer
  // untouched.
  if (header.payload_type < 0 || header.payload_type > kMaxPayloadType) return false;
  if (header.seq_num < 0 || header.seq_num > kMaxSequenceNumber) return false;
  uint8_t* p = static_cast<uint8_t*>(data);
  // This gives version 2 with padding, extension and CSRC count all zero.
  p[0] = kRtpVersion2;
  // A payload type of at most 127 leaves the marker bit clear.
  p[1] = static_cast<uint8_t>(header.payload_type);
  WriteBigEndian16(p + 2, static_cast<uint16_t>(header.seq_num));
  WriteBigEndian32(p + 4, header.timestamp);
  WriteBigEndian32(p + 8, header.ssrc);
  return true;
}

bool IsRtcpPacket(const void* data, size_t len) {
  if (data == nullptr || len < kMinRtcpPacketLen) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The mask picks byte 1 values 64..95 and 192..223. For example, 201 is 0xC9 and 0xC9 & 0x60 =
  // 0x40, so it counts as RTCP, while 0xE0 & 0x60 = 0x60 does not.
  return HasVersion2(p) && (p[1] & 0x60) == 0x40;
}

RtpPacketType InferRtpPacketType(const void* data, size_t len) {
  // A non-null pointer with zero length is treated like no data for every check below.
  if (len == 0) data = nullptr;
  // RTCP must be tested first: a version-2 RTCP packet of 12 bytes or more would also pass the RTP
  // test below.
  if (IsRtcpPacket(data, len)) return RtpPacketType::kRtcp;
  // This check comes before the RTP test because the unit tests expect a 13-byte version-2 packet
  // with the marker to be classed as crypto, not RTP.
  if (IsCryptoPacket(data, len)) return RtpPacketType::kCrypto;
  if (data == nullptr || len < kMinRtpPacketLen || !HasVersion2(static_cast<const uint8_t*>(data))) {
    return RtpPacketType::kUnknown;
  }
  return RtpPacketType::kRtp;
}

const char* RtpPacketTypeToString(RtpPacketType type) {
  switch (type) {
    case RtpPacketType::kRtcp:
      return "RTCP";
    case RtpPacketType::kCrypto:
      return "Crypto";
    case RtpPacketType::kUnknown:
      return "Unknown";
    case RtpPacketType::kRtp:
    // Any value outside the enumeration also prints as "RTP".
    default:
      return "RTP";
  }
}

}  // namespace rtcmedia
