#include "modules/rtp_rtcp/source/rtp_util.h"

namespace vrtc {

bool LooksLikeRtcp(absl::Span<const uint8_t> packet) {
  if (packet.size() < 4 || (packet[0] >> 6) != 2) return false;
  switch (packet[1]) {
    case 192:  // FIR (RFC 2032)
    case 195:  // NACK (RFC 2032)
    case 200:  // sender report
    case 201:  // receiver report
    case 202:  // SDES
    case 203:  // BYE
    case 204:  // APP
    case 205:  // transport feedback
    case 206:  // payload-specific feedback
    case 207:  // extended report
    case 220:  // remote simulcast control
    case 221:  // user request
      return true;
    default:
      return false;
  }
}

}  // namespace vrtc
