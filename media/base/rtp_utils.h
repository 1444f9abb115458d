// Reading and writing the fixed RTP header, and telling what a received
// datagram is: RTP, RTCP, a crypto-transport packet or unknown.
//
//   rtcmedia::RtpHeader header;
//   if (rtcmedia::GetRtpHeader(data, len, &header)) {
//     RTC_LOG(LS_VERBOSE) << "ssrc=" << header.ssrc << " seq=" << header.seq_num;
//   }
//   switch (rtcmedia::InferRtpPacketType(data, len)) {
//     case rtcmedia::RtpPacketType::kRtcp: ...
//   }
//
// Every function takes bytes straight off the network and reads only inside
// [data, data + len). All header fields are big-endian.
#ifndef MEDIA_BASE_RTP_UTILS_H_
#define MEDIA_BASE_RTP_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#include "p2p/base/crypto_session.h"  // rtcmedia::IsCryptoPacket

namespace rtcmedia {

constexpr size_t kMinRtpPacketLen = 12;
constexpr size_t kMinRtcpPacketLen = 4;

// The fields of the fixed RTP header the media channels use.
struct RtpHeader {
  int payload_type = 0;
  int seq_num = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

enum class RtpPacketType : int32_t { kRtp = 0, kRtcp = 1, kCrypto = 2, kUnknown = 3 };

// The low 7 bits of byte 1; false below 12 bytes or without data.
bool GetRtpPayloadType(const void* data, size_t len, int* value);
// Payload type, sequence number, timestamp and SSRC; false below 12 bytes.
bool GetRtpHeader(const void* data, size_t len, RtpHeader* header);
// 12 + 4 per CSRC + the header extension when the X bit is set; false when
// the packet is shorter than the header it announces.
bool GetRtpHeaderLen(const void* data, size_t len, size_t* value);
// Writes a 12-byte version-2 header without padding, extension, CSRCs or
// marker. False, writing nothing, for a payload type above 127, a sequence
// number outside 0..65535 or a buffer shorter than 12 bytes.
bool SetRtpHeader(void* data, size_t len, const RtpHeader& header);

// Version 2 and a packet type of 64..95 or 192..223 in byte 1 (RFC 5761
// section 4): an RTP packet with payload type 72..76 and the marker bit looks
// the same and is taken for RTCP.
bool IsRtcpPacket(const void* data, size_t len);

// RTCP first, then the crypto transport's marker, then a plausible RTP
// header; anything else is unknown.
RtpPacketType InferRtpPacketType(const void* data, size_t len);

// "RTP", "RTCP", "Crypto" or "Unknown"; a value outside the enumeration
// prints as "RTP".
const char* RtpPacketTypeToString(RtpPacketType type);

}  // namespace rtcmedia

#endif  // MEDIA_BASE_RTP_UTILS_H_
