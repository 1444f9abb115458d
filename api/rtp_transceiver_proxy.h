// The thread proxy of a transceiver: every operation runs on the signaling
// thread. The peer connection holds the concrete transceiver through
// wrapped_object().
//
//   auto transceiver = vrtc::RtpTransceiverProxyWithInternal<MyTransceiver>::Create(signaling_thread, t.get());
#ifndef API_RTP_TRANSCEIVER_PROXY_H_
#define API_RTP_TRANSCEIVER_PROXY_H_

#include <string>
#include <vector>

#include "api/internal/proxy_macros.h"
#include "api/rtp_transceiver_interface.h"

namespace vrtc {

#define VRTC_PROXY_FILE "pc/rtp_transceiver"

VRTC_BEGIN_SIGNALING_PROXY(RtpTransceiver, RtpTransceiverInterface)
using Direction = absl::optional<RtpTransceiverDirection>;
using Capabilities = std::vector<RtpCodecCapability>;
using CapabilityView = rtc::ArrayView<RtpCodecCapability>;
VRTC_PROXY_CONSTMETHOD0(rtcmedia::MediaType, media_type)
VRTC_PROXY_CONSTMETHOD0(absl::optional<std::string>, mid)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<RtpSenderInterface>, sender)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<RtpReceiverInterface>, receiver)
VRTC_PROXY_CONSTMETHOD0(bool, stopped)
VRTC_PROXY_CONSTMETHOD0(RtpTransceiverDirection, direction)
VRTC_PROXY_METHOD1(void, SetDirection, RtpTransceiverDirection)
VRTC_PROXY_CONSTMETHOD0(Direction, current_direction)
VRTC_PROXY_CONSTMETHOD0(Direction, fired_direction)
VRTC_PROXY_METHOD0(void, Stop)
VRTC_PROXY_METHOD1(RTCError, SetCodecPreferences, CapabilityView)
VRTC_PROXY_CONSTMETHOD0(Capabilities, codec_preferences)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

}  // namespace vrtc

#endif  // API_RTP_TRANSCEIVER_PROXY_H_
