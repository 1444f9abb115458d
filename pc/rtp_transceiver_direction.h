// Helpers over vrtc::RtpTransceiverDirection for logs and negotiation.
//
//   RTC_LOG(LS_INFO) << vrtc::DirectionName(direction);            // "kSendOnly"
//   auto both = vrtc::IntersectDirections(kSendOnly, kRecvOnly);    // kInactive
#ifndef PC_RTP_TRANSCEIVER_DIRECTION_H_
#define PC_RTP_TRANSCEIVER_DIRECTION_H_

#include "api/rtp_transceiver_init.h"

namespace vrtc {

// "kSendRecv", "kSendOnly", "kRecvOnly" or "kInactive"; "" for other values.
const char* DirectionName(RtpTransceiverDirection direction);

// The direction both sides allow. In the enumeration's encoding bit 0 means
// "does not receive" and bit 1 "does not send", so it is the bitwise OR;
// anything beyond inactive (stopped, out-of-range values) is inactive.
RtpTransceiverDirection IntersectDirections(RtpTransceiverDirection a,
                                            RtpTransceiverDirection b);

}  // namespace vrtc

#endif  // PC_RTP_TRANSCEIVER_DIRECTION_H_
