// Classifies the transport protocol of an SDP media section ("UDP/TLS/RTP/SAVPF",
// "UDP/DTLS/SCTP", the system's own "SRTP/SCTP", ...).
//
//   if (rtcmedia::IsRtpProtocol(protocol)) ... else if (rtcmedia::IsSctpProtocol(protocol)) ...
#ifndef MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_PROTOCOL_NAMES_H_
#define MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_PROTOCOL_NAMES_H_

#include "absl/strings/string_view.h"

namespace rtcmedia {

// Exactly "DTLS/SCTP", "UDP/DTLS/SCTP", "SRTP/SCTP" or "TCP/DTLS/SCTP".
bool IsDtlsSctp(absl::string_view protocol);
// Exactly "SRTP/SCTP" or "SCTP".
bool IsPlainSctp(absl::string_view protocol);
bool IsSctpProtocol(absl::string_view protocol);
// Empty, or "RTP/" first found at the start or after a non-letter.
bool IsRtpProtocol(absl::string_view protocol);

}  // namespace rtcmedia

#endif  // MODULES_RTP_RTCP_RTC_EVENT_LOG_MEDIA_PROTOCOL_NAMES_H_
