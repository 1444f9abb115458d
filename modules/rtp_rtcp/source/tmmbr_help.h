// The bounding set of temporary maximum media bitrate requests (RFC 5104
// section 3.5.4.2): the requests that actually limit the sender once packet
// overhead is taken into account.
//
//   std::vector<vrtc::rtcp::TmmbItem> bounding =
//       vrtc::TmmbrHelp::FindBoundingSet(std::move(requests));
//   uint64_t limit = vrtc::TmmbrHelp::MinBitrateBps(bounding);
#ifndef MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
#define MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_

#include <stdint.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

namespace vrtc {

class TmmbrHelp {
 public:
  // Never empty when some candidate has a non-zero bitrate.
  static std::vector<rtcp::TmmbItem> FindBoundingSet(std::vector<rtcp::TmmbItem> candidates);
  static bool IsOwner(const std::vector<rtcp::TmmbItem>& bounding, uint32_t ssrc);
  // The smallest bitrate; the largest 64-bit value for an empty list.
  static uint64_t MinBitrateBps(const std::vector<rtcp::TmmbItem>& candidates);
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
