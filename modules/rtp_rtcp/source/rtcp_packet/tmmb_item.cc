/*
 * Converts one TMMB entry between its fields and 8 wire bytes. The bitrate is carried as a 17-bit
 * mantissa times 2 to a 6-bit exponent. Create searches for the smallest exponent that fits, and
 * Parse rebuilds the bitrate and rejects values that do not fit in 64 bits.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

constexpr size_t TmmbItem::kLength;
constexpr uint16_t TmmbItem::kMaxPacketOverhead;

TmmbItem::TmmbItem(uint32_t ssrc, uint64_t bitrate_bps, uint16_t overhead)
    : ssrc_(ssrc), bitrate_bps_(bitrate_bps) {
  set_packet_overhead(overhead);
}

void TmmbItem::set_packet_overhead(uint16_t overhead) {
  RTC_DCHECK_LE(overhead, kMaxPacketOverhead);
  // RTC_DCHECK only stops debug builds, so other builds clamp here instead. This keeps the value
  // inside the 9 bits that Create ORs in.
  packet_overhead_ = overhead > kMaxPacketOverhead ? kMaxPacketOverhead : overhead;
}

bool TmmbItem::Parse(const uint8_t* buffer) {
  ssrc_ = ReadBigEndian32(&buffer[0]);
  const uint32_t compact = ReadBigEndian32(&buffer[4]);
  const uint8_t exponent = compact >> 26;        // 6 bits
  const uint64_t mantissa = (compact >> 9) & 0x1ffff;  // 17 bits
  const uint16_t overhead = compact & 0x1ff;    // 9 bits
  const uint64_t bitrate = mantissa << exponent;
  // Shifting back recovers the mantissa only if no bits fell off the top of 64 bits. For example,
  // mantissa 3 with exponent 63 loses its high bit and fails the check.
  if ((bitrate >> exponent) != mantissa) {
    RTC_LOG(LS_ERROR) << "Invalid tmmb bitrate value : " << mantissa << "*2^"
                      << static_cast<int>(exponent);
    return false;
  }
  bitrate_bps_ = bitrate;
  packet_overhead_ = overhead;
  return true;
}

void TmmbItem::Create(uint8_t* buffer) const {
  constexpr uint64_t kMaxMantissa = 0x1ffff;  // 17 bits
  uint64_t mantissa = bitrate_bps_;
  uint32_t exponent = 0;
  // Halve until the mantissa fits in 17 bits, dropping low bits, so the encoded rate rounds down.
  // For example, 300000 becomes 150000 and then 75000 with exponent 2, which decodes back to
  // exactly 300000.
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponent;
  }
  WriteBigEndian32(&buffer[0], ssrc_);
  WriteBigEndian32(&buffer[4], (exponent << 26) | (static_cast<uint32_t>(mantissa) << 9) |
                                   packet_overhead_);
}

}  // namespace rtcp
}  // namespace vrtc
