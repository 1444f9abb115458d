// Orders of 16-bit RTP sequence numbers across the wrap, for the ordered
// containers of the receive path (missing packets, NACK lists).
#ifndef MODULES_VIDEO_CODING_INTERNAL_SEQUENCE_NUMBER_ORDER_H_
#define MODULES_VIDEO_CODING_INTERNAL_SEQUENCE_NUMBER_ORDER_H_

#include <stdint.h>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace video_coding_internal {

// Oldest first: `a` sorts before `b` when `b` is ahead of `a`. A strict weak
// order only while the entries span less than half the number space; the
// containers using it age their entries out well before that.
struct SeqNumOlderFirst {
  bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};

}  // namespace video_coding_internal
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_INTERNAL_SEQUENCE_NUMBER_ORDER_H_
