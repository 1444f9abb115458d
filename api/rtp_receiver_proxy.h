// The thread proxy of an RTP receiver: every operation runs on the
// signaling thread, the caller waiting for its result.
//
//   auto receiver = vrtc::RtpReceiverProxy::Create(signaling_thread, audio_receiver.get());
#ifndef API_RTP_RECEIVER_PROXY_H_
#define API_RTP_RECEIVER_PROXY_H_

#include <string>
#include <vector>

#include "api/internal/proxy_macros.h"
#include "api/rtp_receiver_interface.h"

namespace vrtc {

// The macro is defined only around the proxy block and removed by the #undef after it, so the
// sender and transceiver proxy headers can each define their own value without a conflicting
// redefinition.
#define VRTC_PROXY_FILE "api/rtp_receiver_interface"

// Opens RtpReceiverProxyWithInternal, the class the alias at the end names; the three aliases
// inside it only shorten the return types written in the entries below.
VRTC_BEGIN_SIGNALING_PROXY(RtpReceiver, RtpReceiverInterface)
using StreamIds = std::vector<std::string>;
using Streams = std::vector<rtc::scoped_refptr<MediaStreamInterface>>;
using Sources = std::vector<RtpSource>;
// Each entry forwards one member of RtpReceiverInterface, the CONST form used exactly for members
// declared const there, so the non-const GetAudioLevel and GetE2EDelay use METHOD0; the members
// with empty default bodies, SetFrameDecodedObserver and SetDepacketizerToDecoderFrameTransformer,
// are forwarded too, so the wrapped receiver's own versions run.
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<MediaStreamTrackInterface>, track)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<DtlsTransportInterface>, dtls_transport)
VRTC_PROXY_CONSTMETHOD0(StreamIds, stream_ids)
VRTC_PROXY_CONSTMETHOD0(Streams, streams)
VRTC_PROXY_CONSTMETHOD0(rtcmedia::MediaType, media_type)
VRTC_PROXY_CONSTMETHOD0(std::string, id)
VRTC_PROXY_CONSTMETHOD0(RtpParameters, GetParameters)
VRTC_PROXY_METHOD1(bool, SetParameters, const RtpParameters&)
VRTC_PROXY_METHOD1(void, SetObserver, RtpReceiverObserverInterface*)
VRTC_PROXY_METHOD1(void, SetJitterBufferMinimumDelay, absl::optional<double>)
VRTC_PROXY_CONSTMETHOD0(Sources, GetSources)
VRTC_PROXY_METHOD1(void, SetFrameDecryptor, rtc::scoped_refptr<FrameDecryptorInterface>)
VRTC_PROXY_METHOD1(void, SetFrameDecodedObserver, rtc::scoped_refptr<DecoderStatsFeedback>)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<FrameDecryptorInterface>, GetFrameDecryptor)
VRTC_PROXY_METHOD1(void, SetDepacketizerToDecoderFrameTransformer, rtc::scoped_refptr<FrameTransformerInterface>)
VRTC_PROXY_METHOD1(void, ConsumerPauseOrResume, bool)
VRTC_PROXY_METHOD0(void, RequestKeyFrame)
VRTC_PROXY_METHOD0(void, SetConsumerIsScreen)
VRTC_PROXY_METHOD1(void, ChangeLayer, int)
VRTC_PROXY_METHOD0(VEXOAudioLevel, GetAudioLevel)
VRTC_PROXY_METHOD0(absl::optional<E2EDelayInfo>, GetE2EDelay)
VRTC_PROXY_METHOD1(void, SetStreamId, std::string)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using RtpReceiverProxy = RtpReceiverProxyWithInternal<RtpReceiverInterface>;

}  // namespace vrtc

#endif  // API_RTP_RECEIVER_PROXY_H_
