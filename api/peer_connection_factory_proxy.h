// The thread proxy of a peer-connection factory: every operation runs on
// the factory's signaling thread and the caller waits for its result.
// StartAecDump is not forwarded: through the proxy it answers false and
// leaves the file with the caller.
//
//   rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> proxy =
//       vrtc::PeerConnectionFactoryProxy::Create(signaling_thread, factory.get());
#ifndef API_PEER_CONNECTION_FACTORY_PROXY_H_
#define API_PEER_CONNECTION_FACTORY_PROXY_H_

#include <stdio.h>

#include <memory>
#include <string>

#include "api/internal/proxy_macros.h"
#include "api/peer_connection_interface.h"

namespace vrtc {

// Defined only for the macro block below and undefined right after VRTC_END_PROXY, so the name
// does not stay defined in files that include this header.
#define VRTC_PROXY_FILE "api/peer_connection_factory_proxy"

// Opens the class that the alias at the end names
// PeerConnectionFactoryProxyWithInternal<PeerConnectionFactoryInterface>. The three aliases are
// declared inside that class and stand in for the longer parameter types in the macro lines. Each
// entry must keep the return type, parameter types and constness of the interface method it
// overrides.
VRTC_BEGIN_SIGNALING_PROXY(PeerConnectionFactory, PeerConnectionFactoryInterface)
using Configuration = PeerConnectionInterface::RTCConfiguration;
using Allocator = std::unique_ptr<rtcmedia::PortAllocator>;
using CertGenerator = std::unique_ptr<rtc::RTCCertificateGeneratorInterface>;

// The digit in each macro name equals the number of parameter types listed after the method name.
// The CONSTMETHOD forms are used for exactly the interface's const methods.
VRTC_PROXY_METHOD1(void, SetOptions, const Options&)
VRTC_PROXY_METHOD2(rtc::scoped_refptr<PeerConnectionInterface>, CreatePeerConnection, const Configuration&,
                   PeerConnectionDependencies)
VRTC_PROXY_METHOD4(rtc::scoped_refptr<PeerConnectionInterface>, CreatePeerConnection, const Configuration&,
                   Allocator, CertGenerator, PeerConnectionObserver*)
VRTC_PROXY_CONSTMETHOD1(RtpCapabilities, GetRtpSenderCapabilities, rtcmedia::MediaType)
VRTC_PROXY_CONSTMETHOD1(RtpCapabilities, GetRtpReceiverCapabilities, rtcmedia::MediaType)
VRTC_PROXY_METHOD1(rtc::scoped_refptr<MediaStreamInterface>, CreateLocalMediaStream, const std::string&)
VRTC_PROXY_METHOD1(rtc::scoped_refptr<AudioSourceInterface>, CreateAudioSource, const rtcmedia::AudioOptions&)
VRTC_PROXY_METHOD2(rtc::scoped_refptr<VideoTrackInterface>, CreateVideoTrack, const std::string&,
                   VideoTrackSourceInterface*)
VRTC_PROXY_METHOD2(rtc::scoped_refptr<AudioTrackInterface>, CreateAudioTrack, const std::string&,
                   AudioSourceInterface*)
VRTC_PROXY_METHOD0(rtc::scoped_refptr<AVSyncControllerInterface>, CreateAVSync)
VRTC_PROXY_METHOD0(rtc::scoped_refptr<MultiStreamAdaptiveSubInterface>, CreateMASManager)
bool StartAecDump(FILE*, int64_t) override { return false; }
// Forwarded like the other operations, even though StartAecDump just above is answered by the
// proxy itself, so a stop request still reaches the underlying factory.
VRTC_PROXY_METHOD0(void, StopAecDump)
VRTC_PROXY_CONSTMETHOD0(AudioProcessing*, GetAudioProcessing)
VRTC_PROXY_CONSTMETHOD0(AudioDeviceModule*, GetAudioDeviceModule)
VRTC_PROXY_METHOD1(void, SetMASObserver, MultiStreamAdaptiveSubObserver*)
VRTC_PROXY_METHOD2(void, OnUserPreferredLayersChanged, uint32_t, MultiStreamInfo)
VRTC_PROXY_METHOD1(void, OnUserPauseRemoteStream, uint32_t)
VRTC_PROXY_METHOD1(void, OnUserResumeRemoteStream, uint32_t)
VRTC_PROXY_METHOD3(void, OnVideoSsrc2StreamIdNotify, uint32_t, MultiStreamInfo, bool)
VRTC_PROXY_METHOD2(void, OnUpdateViewPriority, const std::string&, int)
VRTC_PROXY_METHOD3(void, OnNotifyPeerPriority, uint32_t, int, int)
VRTC_PROXY_METHOD0(int64_t, GetWorkerThreadDispathcTime)
VRTC_PROXY_METHOD0(int64_t, GetNetworkThreadDispathcTime)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using PeerConnectionFactoryProxy = PeerConnectionFactoryProxyWithInternal<PeerConnectionFactoryInterface>;

}  // namespace vrtc

#endif  // API_PEER_CONNECTION_FACTORY_PROXY_H_
