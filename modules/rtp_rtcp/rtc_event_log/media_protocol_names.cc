/*
 * Classifies an SDP media-section protocol string. The SCTP checks are exact, case-sensitive
 * matches, so "SRTP/SCTP" counts as both DTLS and plain SCTP. RTP is found by searching for
 * "RTP/".
 */
#include "modules/rtp_rtcp/rtc_event_log/media_protocol_names.h"

#include <ctype.h>

namespace rtcmedia {

bool IsDtlsSctp(absl::string_view protocol) {
  return protocol == "DTLS/SCTP" || protocol == "UDP/DTLS/SCTP" || protocol == "SRTP/SCTP" ||
         protocol == "TCP/DTLS/SCTP";
}

bool IsPlainSctp(absl::string_view protocol) {
  return protocol == "SRTP/SCTP" || protocol == "SCTP";
}

bool IsSctpProtocol(absl::string_view protocol) {
  return IsPlainSctp(protocol) || IsDtlsSctp(protocol);
}

bool IsRtpProtocol(absl::string_view protocol) {
  // Empty counts as RTP and never as SCTP. Only the first "RTP/" is judged, so "XRTP/RTP/AVP" is
  // rejected.
  if (protocol.empty()) return true;
  const size_t pos = protocol.find("RTP/");
  if (pos == absl::string_view::npos) return false;
  // "RTP/" at the start or after a separator; "XRTP/" is something else.
  return pos == 0 || !isalpha(static_cast<unsigned char>(protocol[pos - 1]));
}

}  // namespace rtcmedia
