// One temporary maximum media bitrate entry of a TMMBR or TMMBN packet
// (RFC 5104): the SSRC it is about, the bitrate limit and the measured
// per-packet overhead. On the wire it is 8 bytes: the SSRC, then a 6-bit
// exponent, a 17-bit mantissa and a 9-bit overhead.
//
//   vrtc::rtcp::TmmbItem item(ssrc, /*bitrate_bps=*/300000, /*overhead=*/40);
//   item.Create(buffer);                 // 8 bytes
//   bool ok = parsed.Parse(buffer);      // false for a bitrate past 64 bits
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace rtcp {

class TmmbItem {
 public:
  static constexpr size_t kLength = 8;
  static constexpr uint16_t kMaxPacketOverhead = 0x1ff;

  TmmbItem() = default;
  // `overhead` is at most 511; larger values are clamped.
  TmmbItem(uint32_t ssrc, uint64_t bitrate_bps, uint16_t overhead);

  // Reads kLength bytes. False when mantissa * 2^exponent overflows 64 bits.
  bool Parse(const uint8_t* buffer);
  // Writes kLength bytes.
  void Create(uint8_t* buffer) const;

  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }
  void set_bitrate_bps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }
  void set_packet_overhead(uint16_t overhead);

  uint32_t ssrc() const { return ssrc_; }
  uint64_t bitrate_bps() const { return bitrate_bps_; }
  uint16_t packet_overhead() const { return packet_overhead_; }

  bool operator==(const TmmbItem& o) const {
    return ssrc_ == o.ssrc_ && bitrate_bps_ == o.bitrate_bps_ &&
           packet_overhead_ == o.packet_overhead_;
  }

 private:
  uint32_t ssrc_ = 0;
  uint64_t bitrate_bps_ = 0;
  uint16_t packet_overhead_ = 0;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_
