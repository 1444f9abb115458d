#include "pc/rtp_transceiver_direction.h"

#include <stdint.h>

namespace vrtc {

const char* DirectionName(RtpTransceiverDirection direction) {
  switch (static_cast<int32_t>(direction)) {
    case 0:
      return "kSendRecv";
    case 1:
      return "kSendOnly";
    case 2:
      return "kRecvOnly";
    case 3:
      return "kInactive";
    default:
      return "";
  }
}

RtpTransceiverDirection IntersectDirections(RtpTransceiverDirection a,
                                            RtpTransceiverDirection b) {
  // Unsigned, so that a negative value read off the wire counts as
  // out of range too.
  const uint32_t both = static_cast<uint32_t>(a) | static_cast<uint32_t>(b);
  if (both >= 3) return RtpTransceiverDirection::kInactive;
  return static_cast<RtpTransceiverDirection>(both);
}

}  // namespace vrtc
