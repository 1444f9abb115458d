// One temporary maximum media bitrate entry (TMMBR/TMMBN, RFC 5104): the
// SSRC it is about, the bitrate limit and the per-packet overhead.
//
//   vrtc::rtcp::TmmbItem item(ssrc, /*bitrate_bps=*/300000, /*overhead=*/40);
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_TMMB_ITEM_H_

#include <stdint.h>

namespace vrtc {
namespace rtcp {

class TmmbItem {
 public:
  TmmbItem() = default;
  TmmbItem(uint32_t ssrc, uint64_t bitrate_bps, uint16_t overhead)
      : ssrc_(ssrc), bitrate_bps_(bitrate_bps), packet_overhead_(overhead) {}

  uint32_t ssrc() const { return ssrc_; }
  void set_ssrc(uint32_t ssrc) { ssrc_ = ssrc; }
  uint64_t bitrate_bps() const { return bitrate_bps_; }
  void set_bitrate_bps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }
  uint16_t packet_overhead() const { return packet_overhead_; }
  void set_packet_overhead(uint16_t overhead) { packet_overhead_ = overhead; }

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
