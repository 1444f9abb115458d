// The thread proxy of an RTP sender: every operation runs on the signaling
// thread. SetFirstPacketSentObserver is not forwarded: through the proxy it
// does nothing.
//
//   auto sender = vrtc::RtpSenderProxy::Create(signaling_thread, audio_sender.get());
#ifndef API_RTP_SENDER_PROXY_H_
#define API_RTP_SENDER_PROXY_H_

#include <string>
#include <vector>

#include "api/internal/proxy_macros.h"
#include "api/rtp_sender_interface.h"

namespace vrtc {

// Defined only for this proxy block and removed right after it, so other proxy headers may define
// their own value without a conflicting redefinition.
#define VRTC_PROXY_FILE "api/rtp_sender_interface"

// Opens RtpSenderProxyWithInternal, named by the alias below; each entry's CONST or plain form
// follows the member's const-ness in RtpSenderInterface, and its digit matches the member's
// argument count.
VRTC_BEGIN_SIGNALING_PROXY(RtpSender, RtpSenderInterface)
using StreamIds = std::vector<std::string>;
using Encodings = std::vector<RtpEncodingParameters>;
// The bool comes back from the wrapped sender once the call has finished on the signaling thread,
// so a false result is that sender's own refusal of the track.
VRTC_PROXY_METHOD1(bool, SetTrack, MediaStreamTrackInterface*)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<MediaStreamTrackInterface>, track)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<DtlsTransportInterface>, dtls_transport)
VRTC_PROXY_CONSTMETHOD0(uint32_t, ssrc)
VRTC_PROXY_CONSTMETHOD0(rtcmedia::MediaType, media_type)
VRTC_PROXY_CONSTMETHOD0(std::string, id)
VRTC_PROXY_CONSTMETHOD0(StreamIds, stream_ids)
VRTC_PROXY_METHOD1(void, SetStreams, const StreamIds&)
VRTC_PROXY_CONSTMETHOD0(Encodings, init_send_encodings)
VRTC_PROXY_CONSTMETHOD0(RtpParameters, GetParameters)
VRTC_PROXY_METHOD1(RTCError, SetParameters, const RtpParameters&)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<DtmfSenderInterface>, GetDtmfSender)
VRTC_PROXY_METHOD1(void, SetFrameEncryptor, rtc::scoped_refptr<FrameEncryptorInterface>)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<FrameEncryptorInterface>, GetFrameEncryptor)
VRTC_PROXY_METHOD0(VEXOAudioLevel, GetAudioLevel)
VRTC_PROXY_METHOD1(void, SetEncoderStatsObserver, rtc::scoped_refptr<EncoderStatsFeedback>)
VRTC_PROXY_METHOD1(void, SetSceneChangeObserver, rtc::scoped_refptr<SceneChangeFeedback>)
VRTC_PROXY_METHOD1(void, SetEncoderToPacketizerFrameTransformer, rtc::scoped_refptr<FrameTransformerInterface>)
void SetFirstPacketSentObserver(FirstPacketSentObserver*) override {}
// Forwarded, so the wrapped sender's answer reaches the caller instead of the interface's default
// nullptr.
VRTC_PROXY_METHOD0(RtpVideoSenderInterface*, GetRtpVideoSender)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using RtpSenderProxy = RtpSenderProxyWithInternal<RtpSenderInterface>;

}  // namespace vrtc

#endif  // API_RTP_SENDER_PROXY_H_
