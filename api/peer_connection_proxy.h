// The thread proxy of a peer connection: every operation runs on the
// signaling thread and the caller waits for its result; a call made on the
// signaling thread runs inline. Releasing the last reference releases the
// connection on the signaling thread.
//
//   rtc::scoped_refptr<vrtc::PeerConnectionInterface> proxy =
//       vrtc::PeerConnectionProxy::Create(signaling_thread, connection.get());
//   proxy->CreateOffer(observer, options);  // runs on signaling_thread
#ifndef API_PEER_CONNECTION_PROXY_H_
#define API_PEER_CONNECTION_PROXY_H_

#include <memory>
#include <string>
#include <vector>

#include "api/internal/proxy_macros.h"
#include "api/peer_connection_interface.h"

namespace vrtc {

// Defined only for the span of the proxy definition below and undefined right after
// VRTC_END_PROXY, so the name never leaks into files that include this header.
#define VRTC_PROXY_FILE "api/peer_connection_proxy"

// Opens the class that the alias at the bottom names
// PeerConnectionProxyWithInternal<PeerConnectionInterface>; its members use c_, the wrapped
// connection, and signaling_thread_, both supplied by the macro. The aliases that follow are
// declared inside that class, so they shorten the long result types in the macro lines without
// adding names to vrtc.
VRTC_BEGIN_SIGNALING_PROXY(PeerConnection, PeerConnectionInterface)
using SenderOrError = RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>>;
using TransceiverOrError = RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>>;
using Senders = std::vector<rtc::scoped_refptr<RtpSenderInterface>>;
using Receivers = std::vector<rtc::scoped_refptr<RtpReceiverInterface>>;
using Transceivers = std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>;
using StreamIds = std::vector<std::string>;
using Candidates = std::vector<rtcmedia::Candidate>;

// The digit in each macro name is the number of parameter types listed after the method name, and
// the CONSTMETHOD forms forward const methods. Overloads such as AddTransceiver and GetStats each
// take a line of their own. Because the caller blocks until the signaling thread has run the call,
// arguments passed by reference, such as the StreamIds, Candidates and offer/answer options, stay
// alive for as long as the call needs them there.
VRTC_PROXY_METHOD1(void, set_defalut_sctp_type, bool)
VRTC_PROXY_METHOD0(rtc::scoped_refptr<StreamCollectionInterface>, local_streams)
VRTC_PROXY_METHOD0(rtc::scoped_refptr<StreamCollectionInterface>, remote_streams)
VRTC_PROXY_METHOD1(bool, AddStream, MediaStreamInterface*)
VRTC_PROXY_METHOD1(void, RemoveStream, MediaStreamInterface*)
VRTC_PROXY_METHOD2(SenderOrError, AddTrack, rtc::scoped_refptr<MediaStreamTrackInterface>, const StreamIds&)
VRTC_PROXY_METHOD1(bool, RemoveTrack, RtpSenderInterface*)
VRTC_PROXY_METHOD1(RTCError, RemoveTrackNew, rtc::scoped_refptr<RtpSenderInterface>)
VRTC_PROXY_METHOD1(TransceiverOrError, AddTransceiver, rtc::scoped_refptr<MediaStreamTrackInterface>)
VRTC_PROXY_METHOD2(TransceiverOrError, AddTransceiver, rtc::scoped_refptr<MediaStreamTrackInterface>,
                   const RtpTransceiverInit&)
VRTC_PROXY_METHOD1(TransceiverOrError, AddTransceiver, rtcmedia::MediaType)
VRTC_PROXY_METHOD2(TransceiverOrError, AddTransceiver, rtcmedia::MediaType, const RtpTransceiverInit&)
VRTC_PROXY_METHOD2(rtc::scoped_refptr<RtpSenderInterface>, CreateSender, const std::string&, const std::string&)
VRTC_PROXY_CONSTMETHOD0(Senders, GetSenders)
VRTC_PROXY_CONSTMETHOD0(Receivers, GetReceivers)
VRTC_PROXY_CONSTMETHOD0(Transceivers, GetTransceivers)
VRTC_PROXY_METHOD3(bool, GetStats, StatsObserver*, MediaStreamTrackInterface*, StatsOutputLevel)
VRTC_PROXY_METHOD1(void, GetStats, RTCStatsCollectorCallback*)
VRTC_PROXY_METHOD2(void, GetStats, rtc::scoped_refptr<RtpSenderInterface>, rtc::scoped_refptr<RTCStatsCollectorCallback>)
VRTC_PROXY_METHOD2(void, GetStats, rtc::scoped_refptr<RtpReceiverInterface>,
                   rtc::scoped_refptr<RTCStatsCollectorCallback>)
VRTC_PROXY_METHOD0(void, ClearStatsCache)
VRTC_PROXY_METHOD2(rtc::scoped_refptr<DataChannelInterface>, CreateDataChannel, const std::string&,
                   const DataChannelInit*)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, local_description)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, remote_description)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, current_local_description)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, current_remote_description)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, pending_local_description)
VRTC_PROXY_CONSTMETHOD0(const SessionDescriptionInterface*, pending_remote_description)
VRTC_PROXY_METHOD0(void, RestartIce)
VRTC_PROXY_METHOD2(void, CreateOffer, CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&)
VRTC_PROXY_METHOD2(void, CreateAnswer, CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&)
VRTC_PROXY_METHOD2(void, SetLocalDescription, SetSessionDescriptionObserver*, SessionDescriptionInterface*)
VRTC_PROXY_METHOD2(void, SetRemoteDescription, SetSessionDescriptionObserver*, SessionDescriptionInterface*)
VRTC_PROXY_METHOD2(void, SetRemoteDescription, std::unique_ptr<SessionDescriptionInterface>,
                   rtc::scoped_refptr<SetRemoteDescriptionObserverInterface>)
VRTC_PROXY_METHOD0(RTCConfiguration, GetConfiguration)
VRTC_PROXY_METHOD1(RTCError, SetConfiguration, const RTCConfiguration&)
VRTC_PROXY_METHOD1(bool, AddIceCandidate, const IceCandidateInterface*)
VRTC_PROXY_METHOD1(bool, RemoveIceCandidates, const Candidates&)
// The older SetBitrate form is not marshalled: the interface converts its
// values and calls this one, which is.
using PeerConnectionInterface::SetBitrate;
// Without the using-declaration above, declaring this SetBitrate in the proxy class would hide
// every other SetBitrate overload of PeerConnectionInterface, so callers holding the proxy type
// could not reach the older form.
VRTC_PROXY_METHOD1(RTCError, SetBitrate, const BitrateSettings&)
VRTC_PROXY_METHOD1(void, SetAudioPlayout, bool)
VRTC_PROXY_METHOD1(void, SetAudioRecording, bool)
VRTC_PROXY_METHOD1(rtc::scoped_refptr<DtlsTransportInterface>, LookupDtlsTransportByMid, const std::string&)
VRTC_PROXY_CONSTMETHOD0(rtc::scoped_refptr<SctpTransportInterface>, GetSctpTransport)
VRTC_PROXY_METHOD0(SignalingState, signaling_state)
VRTC_PROXY_METHOD0(IceConnectionState, ice_connection_state)
VRTC_PROXY_METHOD0(IceConnectionState, standardized_ice_connection_state)
VRTC_PROXY_METHOD0(PeerConnectionState, peer_connection_state)
VRTC_PROXY_METHOD0(IceGatheringState, ice_gathering_state)
VRTC_PROXY_METHOD2(bool, StartRtcEventLog, std::unique_ptr<RtcEventLogOutput>, int64_t)
VRTC_PROXY_METHOD1(bool, StartRtcEventLog, std::unique_ptr<RtcEventLogOutput>)
VRTC_PROXY_METHOD0(void, StopRtcEventLog)
VRTC_PROXY_METHOD0(void, Close)
VRTC_PROXY_METHOD1(void, NotifyRoomUserChange, uint64_t)
// The threads never change, so reading them needs no hop.
rtc::Thread* network_thread() const override { return c_->network_thread(); }
// worker_thread is read through c_ directly on the calling thread, like network_thread above, with
// no marshalling onto the signaling thread.
rtc::Thread* worker_thread() const override { return c_->worker_thread(); }
// Answers from the thread the proxy was created with rather than asking c_; it is the thread every
// marshalled call above is sent to, as the Create example at the top shows.
rtc::Thread* signaling_thread() const override { return signaling_thread_; }
// Closes the proxy class; the alias PeerConnectionProxy below is the name callers use for it, as
// in the example at the top.
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using PeerConnectionProxy = PeerConnectionProxyWithInternal<PeerConnectionInterface>;

}  // namespace vrtc

#endif  // API_PEER_CONNECTION_PROXY_H_
