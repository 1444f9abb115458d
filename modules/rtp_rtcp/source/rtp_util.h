// Telling RTCP from RTP in a datagram that may be either (RTP and RTCP share
// one transport): version 2 and an RTCP packet type in the second byte.
//
//   if (vrtc::LooksLikeRtcp(packet)) DeliverRtcp(packet); else DeliverRtp(packet);
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_UTIL_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_UTIL_H_

#include <stdint.h>

#include "absl/types/span.h"

namespace vrtc {

// At least 4 bytes, version 2 and a second byte of 192, 195, 200 to 207, or
// the system's own 220 and 221.
bool LooksLikeRtcp(absl::Span<const uint8_t> packet);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_UTIL_H_
