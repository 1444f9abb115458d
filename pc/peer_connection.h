// vrtc::PeerConnection: the object behind one peer connection. It owns the
// port allocator, the transport controller, the offer/answer factory, the
// call and the statistics collectors, and reports every change to the
// application's PeerConnectionObserver. The factory makes it, runs
// Initialize on the signalling thread and hands it out behind its thread
// proxy; nothing else creates or deletes it.
//
//   auto pc = rtc::scoped_refptr<vrtc::PeerConnection>(
//       new rtc::RefCountedObject<vrtc::PeerConnection>(factory, std::move(event_log), std::move(call)));
//   if (!pc->Initialize(configuration, std::move(dependencies))) return nullptr;  // dropped whole
//
// Operations whose behaviour is not built yet answer with a logged refusal
// ("<operation>: not supported by this build"), never with a fake success.
#ifndef PC_PEER_CONNECTION_H_
#define PC_PEER_CONNECTION_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_options.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/video_options.h"
#include "pc/jsep_transport_controller.h"
#include "pc/peer_connection_configuration.h"
#include "pc/peer_connection_internal.h"
#include "pc/peer_connection_message_handler.h"
#include "pc/session_description_factory.h"
#include "rtc_base/unique_id_generator.h"
#include "rtc_base/sigslot.h"

namespace rtcmedia {
class ChannelInterface;
class SctpTransportInternalFactory;
class VideoChannel;
class VoiceChannel;
}  // namespace rtcmedia


namespace vrtc {

class Call;
class PeerConnectionFactory;
class RTCStatsCollector;
class RtcEventLog;
class RtcpPacketForwarder;
class StatsCollector;

// The sample the pair-type histograms get for a selected pair: 15 to 23 for
// two host candidates (by whether each side is an unresolved host name, a
// private IP or a public one), 1 to 14 for the other combinations of
// "local", "stun", "relay" and "prflx", 24 for anything else.
int CandidatePairTypeSample(const rtcmedia::Candidate& local, const rtcmedia::Candidate& remote);

class PeerConnection : public PeerConnectionInternal,
                       public JsepTransportController::Observer,
                       public SessionDescriptionFactoryHost,
                       public sigslot::has_slots<> {
 public:
  enum Error { ERROR_NONE = 0, ERROR_CONTENT = 1, ERROR_TRANSPORT = 2 };

  // `event_log` and `call` are taken over; `call` may be null (then the
  // connection carries data only).
  PeerConnection(PeerConnectionFactory* factory, std::unique_ptr<RtcEventLog> event_log,
                 std::unique_ptr<Call> call);

  // Signalling thread, once. False (after an error log) leaves an object
  // that can only be released.
  bool Initialize(const RTCConfiguration& configuration, PeerConnectionDependencies dependencies);

  // PeerConnectionInterface, in table order.
  void set_defalut_sctp_type(bool use_qz_sctp) override;
  rtc::scoped_refptr<StreamCollectionInterface> local_streams() override;
  rtc::scoped_refptr<StreamCollectionInterface> remote_streams() override;
  bool AddStream(MediaStreamInterface* stream) override;
  void RemoveStream(MediaStreamInterface* stream) override;
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack( rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) override;
  bool RemoveTrack(RtpSenderInterface* sender) override;
  RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver( rtc::scoped_refptr<MediaStreamTrackInterface> track) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver( rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType media_type) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver( rtcmedia::MediaType media_type, const RtpTransceiverInit& init) override;
  rtc::scoped_refptr<RtpSenderInterface> CreateSender(const std::string& kind, const std::string& stream_id) override;
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const override;
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const override;
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override;
  bool GetStats(StatsObserver* observer, MediaStreamTrackInterface* track, StatsOutputLevel level) override;
  void GetStats(RTCStatsCollectorCallback* callback) override;
  void GetStats(rtc::scoped_refptr<RtpSenderInterface> selector, rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;
  void GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector, rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;
  void ClearStatsCache() override;
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label, const DataChannelInit* config) override;
  const SessionDescriptionInterface* local_description() const override;
  const SessionDescriptionInterface* remote_description() const override;
  const SessionDescriptionInterface* current_local_description() const override;
  const SessionDescriptionInterface* current_remote_description() const override;
  const SessionDescriptionInterface* pending_local_description() const override;
  const SessionDescriptionInterface* pending_remote_description() const override;
  void RestartIce() override;
  void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc, rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> observer) override;
  RTCConfiguration GetConfiguration() override;
  RTCError SetConfiguration(const RTCConfiguration& config) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  bool RemoveIceCandidates(const std::vector<rtcmedia::Candidate>& candidates) override;
  RTCError SetBitrate(const BitrateSettings& bitrate) override;
  void SetAudioPlayout(bool playout) override;
  void SetAudioRecording(bool recording) override;
  rtc::scoped_refptr<DtlsTransportInterface> LookupDtlsTransportByMid(const std::string& mid) override;
  rtc::scoped_refptr<SctpTransportInterface> GetSctpTransport() const override;
  SignalingState signaling_state() override;
  IceConnectionState ice_connection_state() override;
  IceConnectionState standardized_ice_connection_state() override;
  PeerConnectionState peer_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output, int64_t output_period_ms) override;
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output) override;
  void StopRtcEventLog() override;
  void Close() override;
  void NotifyRoomUserChange(uint64_t user_count) override;
  rtc::Thread* network_thread() const override;
  rtc::Thread* worker_thread() const override;
  rtc::Thread* signaling_thread() const override;

  // PeerConnectionInternal.
  std::string session_identifier() const override;
  bool was_initial_offerer() const override;
  std::vector<rtc::scoped_refptr<TransceiverProxy>> TransceiverList() const override;
  sigslot::signal<DataChannel*>& DataChannelCreatedSignal() override;
  rtcmedia::RtpDataChannel* rtp_data_channel() const override;
  std::vector<rtc::scoped_refptr<DataChannel>> sctp_channel_list() const override;
  absl::optional<std::string> sctp_content_mid() const override;
  absl::optional<std::string> data_transport_name() const override;
  std::vector<rtcmedia::CandidateStats> GetPooledCandidateStats() const override;
  std::map<std::string, std::string> TransportNamesPerMid() const override;
  std::map<std::string, rtcmedia::TransportStats> GetTransportStatsByNames(
      const std::set<std::string>& transport_names) override;
  CallStats GetCallStats(bool with_round_trip_fields) override;
  bool GetLocalCertificate(const std::string& transport_name,
                           rtc::scoped_refptr<rtc::RTCCertificate>* certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(const std::string& transport_name) override;
  bool IsIceRestartPending(const std::string& content_name) const override;
  bool ContentNeedsIceRestart(const std::string& content_name) const override;
  bool QuerySslRole(const std::string& content_name, rtc::SSLRole* role) override;

  // JsepTransportController::Observer.
  bool OnTransportChanged(const std::string& mid, RtpTransportInternal* rtp_transport,
                          rtc::scoped_refptr<DtlsTransport> dtls_transport, MediaTransportInterface* media_transport,
                          DataChannelTransportInterface* data_channel_transport) override;

  // SessionDescriptionFactoryHost (the rest is shared with the interface).
  bool IsIceRestartNeeded(const std::string& mid) const override;
  bool GetSslRoleForMid(const std::string& mid, rtc::SSLRole* role) const override;

  // The configuration's crypto options when it has some, else the factory's.
  CryptoOptions GetCryptoOptions();

  // Setters shared with the offer/answer code: each reports a change to the
  // observer.
  void SetIceConnectionState(IceConnectionState new_state);
  void SetSessionError(Error error, const std::string& error_desc);
  // Gathering went to `new_state` (gathering or complete).
  void OnIceGatheringChange(IceGatheringState new_state);

  // What Initialize chose; for the owner's checks.
  rtcmedia::DataChannelKind data_channel_type() const { return data_channel_kind_; }
  bool dtls_enabled() const { return dtls_enabled_; }
  bool has_sdes_crypto_store() const { return sdes_crypto_params_ != nullptr; }
  Error session_error() const { return session_error_; }
  int usage_event_bits() const { return usage_event_bits_; }
  // How many usage-pattern reports ran (one, a minute after Initialize).
  int usage_pattern_reports() const { return usage_pattern_reports_; }
  JsepTransportController* transport_controller() const { return transport_controller_.get(); }
  rtcmedia::PortAllocator* port_allocator() const { return port_allocator_.get(); }
  // What every new voice or video channel starts from.
  const rtcmedia::AudioOptions& audio_options() const { return audio_options_; }
  const rtcmedia::VideoOptions& video_options() const { return video_options_; }

 protected:
  ~PeerConnection() override;

 private:
  // The transport controller's signals (signalling thread).
  void OnTransportControllerConnectionState(rtcmedia::IceConnectionState state);
  void OnTransportControllerStandardizedState(IceConnectionState state);
  void OnTransportControllerPeerConnectionState(PeerConnectionState state);
  void OnTransportControllerGatheringState(rtcmedia::IceGatheringState state);
  void OnTransportControllerCandidatesGathered(const std::string& transport_name,
                                               const std::vector<rtcmedia::Candidate>& candidates);
  void OnTransportControllerCandidateError(const rtcmedia::IceCandidateErrorEvent& event);
  void OnTransportControllerAdapterChanged(const rtc::AdapterInfo& adapter);
  void OnTransportControllerAdapterInfo(const std::vector<rtc::NetWorkInfo>& adapters);
  void OnTransportControllerCandidatesRemoved(const std::vector<rtcmedia::Candidate>& candidates);
  void OnTransportControllerDtlsHandshakeError(int error);
  void OnTransportControllerCandidatePairChanged(const rtcmedia::CandidatePairChangeEvent& event);
  // The offer/answer factory made or was given the local certificate.
  void OnCertificateReady(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);
  // Hands the adapter's network type to the call on the worker thread.
  void PassAdapterTypeToCall(int network_type);

  // On ICE completed: the selected pair, address family and ciphers of
  // every transport in use, as histograms.
  void ReportTransportStats();
  void ReportBestConnection(const rtcmedia::TransportStats& stats);
  // Records the usage bits and tells the observer of an interesting mix.
  void ReportUsagePattern();
  bool IsClosed() const { return signaling_state_ == kClosed; }
  PeerConnectionObserver* Observer() const;
  void NoteUsageEvent(int bits) { usage_event_bits_ |= bits; }

  // ---- Offers, answers and applied descriptions (peer_connection_sdp.cc).
  enum class DescriptionSource { kLocal, kRemote };
  // Where a transceiver stood before the first offer of a negotiation; a
  // rollback puts it back there.
  struct TransceiverStableState {
    RtpTransceiverDirection direction = RtpTransceiverDirection::kInactive;
    absl::optional<std::string> mid;
    absl::optional<size_t> mline_index;
    bool newly_created = false;
  };
  bool IsUnifiedPlan() const { return configuration_.sdp_semantics == SdpSemantics::kUnifiedPlan; }
  std::string SessionErrorText() const;
  RTCError ValidateSessionDescription(const SessionDescriptionInterface* description, DescriptionSource source);
  RTCError ApplyLocalDescription(std::unique_ptr<SessionDescriptionInterface> description);
  RTCError ApplyRemoteDescription(std::unique_ptr<SessionDescriptionInterface> description);
  RTCError Rollback();
  RTCError PushdownTransportDescription(DescriptionSource source, SdpType type);
  RTCError UpdateSessionState(SdpType type, DescriptionSource source);
  bool UseCandidatesInSessionDescription(const SessionDescriptionInterface* remote);
  void FillInMissingRemoteMids(rtcmedia::SessionDescription* description);
  void ReportRemoteIceRestarts(const SessionDescriptionInterface* old_remote, SessionDescriptionInterface* new_remote,
                               SdpType type);
  RTCError GetOptionsForOffer(const RTCOfferAnswerOptions& options, rtcmedia::OfferAnswerOptions* session_options);
  RTCError GetOptionsForAnswer(const RTCOfferAnswerOptions& options, rtcmedia::OfferAnswerOptions* session_options);
  RTCError GetUnifiedPlanOfferSections(rtcmedia::OfferAnswerOptions* session_options);
  void ApplyOfferToReceive(const RTCOfferAnswerOptions& options);
  void FillCommonSessionOptions(rtcmedia::OfferAnswerOptions* session_options, const char* call_site);
  void FinishSetDescription(DescriptionSource source, SdpType type);
  rtc::scoped_refptr<TransceiverProxy> FindTransceiverByMid(const std::string& mid) const;
  void RemoveTransceiver(const rtc::scoped_refptr<TransceiverProxy>& transceiver);
  // A local or remote description whose pending version takes precedence.
  SessionDescriptionInterface* mutable_local_description();
  SessionDescriptionInterface* mutable_remote_description();

  // ---- Transceivers and channels for applied descriptions
  // (peer_connection_channels.cc).
  RTCError UpdateTransceiversAndDataChannels(DescriptionSource source, const SessionDescriptionInterface& description,
                                             const SessionDescriptionInterface* old_local,
                                             const SessionDescriptionInterface* old_remote);
  RTCError UpdateTransceiverForSection(DescriptionSource source, SdpType type, size_t index,
                                       const rtcmedia::ContentInfo& content, const rtcmedia::ContentInfo* old_local,
                                       const rtcmedia::ContentInfo* old_remote);
  RTCError UpdateTransceiverChannel(const rtc::scoped_refptr<TransceiverProxy>& transceiver,
                                    const rtcmedia::ContentInfo& content);
  RTCError UpdateDataSection(DescriptionSource source, const rtcmedia::ContentInfo& content);
  RTCError CreatePlanBChannels(const rtcmedia::SessionDescription* description);
  void RemoveUnusedPlanBChannels(const rtcmedia::SessionDescription* description);
  RTCError PushdownMediaDescription(SdpType type, DescriptionSource source);
  rtcmedia::VoiceChannel* CreateVoiceChannel(const std::string& mid);
  rtcmedia::VideoChannel* CreateVideoChannel(const std::string& mid);
  bool CreateDataChannelFor(const std::string& mid);
  void DestroyChannelInterface(rtcmedia::ChannelInterface* channel);
  void DestroyTransceiverChannel(const rtc::scoped_refptr<TransceiverProxy>& transceiver);
  void DestroyAllChannels();
  const rtcmedia::ContentInfo* FindMediaSectionForTransceiver(const rtc::scoped_refptr<TransceiverProxy>& transceiver,
                                                              const SessionDescriptionInterface* description) const;
  // The data section's mid in the description's sense: the SCTP mid for the
  // SCTP kinds, the RTP data channel's content for the RTP kind.
  absl::optional<std::string> GetDataMid() const;

  // ---- ICE candidates, transports and signalling state
  // (peer_connection_ice.cc).
  void ChangeSignalingState(SignalingState new_state);
  bool ReadyToUseRemoteCandidate(const IceCandidateInterface* candidate, const SessionDescriptionInterface* remote,
                                 bool* valid);
  bool UseCandidate(const IceCandidateInterface* candidate);
  rtcmedia::ChannelInterface* GetChannel(const std::string& content_name) const;
  std::string GetTransportName(const std::string& content_name) const;
  RtpTransportInternal* GetRtpTransport(const std::string& mid) const;
  bool SrtpRequired() const;

  // TEMPORARY until the transceiver and data-channel work merges.
  bool is_negotiation_needed_ = false;
  void UpdateNegotiationNeeded();
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType, rtc::scoped_refptr<MediaStreamTrackInterface>, const RtpTransceiverInit&, bool);
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForTransceiver(const rtc::scoped_refptr<TransceiverProxy>&, const std::string&);
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForActiveData(const std::string&);
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForRejectedData(const std::string&);
  void GetPlanBOfferSections(const RTCOfferAnswerOptions&, rtcmedia::OfferAnswerOptions*);
  void GetPlanBAnswerSections(const RTCOfferAnswerOptions&, rtcmedia::OfferAnswerOptions*);
  void ProcessRemovalOfRemoteTrack(const rtc::scoped_refptr<TransceiverProxy>&, std::vector<rtc::scoped_refptr<TransceiverProxy>>*, std::vector<rtc::scoped_refptr<MediaStreamInterface>>*);
  bool GetSctpSslRole(rtc::SSLRole*);
  void AllocateSctpSids(rtc::SSLRole);
  void UpdateLocalSendersUnifiedPlan();
  void UpdateLocalSendersPlanB();
  void ApplyRemoteMediaUnifiedPlan(SdpType);
  void ApplyRemoteMediaPlanB(SdpType);
  std::vector<rtcmedia::StreamParams> GetActiveStreams(const rtcmedia::MediaContentDescription*);
  void UpdateRemoteRtpDataChannels(const std::vector<rtcmedia::StreamParams>&);
  rtc::scoped_refptr<TransceiverProxy> CreateRemoteTransceiver(rtcmedia::MediaType, const std::string&, const std::string&, const std::vector<RtpEncodingParameters>&);
  void SetRtpDataChannel(rtcmedia::RtpDataChannel*);
  bool SetupDataChannelTransport_n(const std::string&);
  void DestroyDataChannel();
  void NotifySctpDataChannelsTransportCreated();
  rtc::scoped_refptr<TransceiverProxy> GetAudioTransceiver() const;
  rtc::scoped_refptr<TransceiverProxy> GetVideoTransceiver() const;

  // ---- Statistics, bitrate, event log, RTP watchdog and close
  // (peer_connection_stats.cc).
  void StartRtpReceiveChecker();
  void OnAudioRtpPacketReceived();
  void OnRtpWatchdogCheck();
  void OnRtpReceiveTimeout();

  rtc::scoped_refptr<PeerConnectionFactory> factory_;
  PeerConnectionObserver* observer_ = nullptr;
  std::unique_ptr<RtcEventLog> event_log_;
  RtcEventLog* const event_log_ptr_;
  std::unique_ptr<Call> call_;
  Call* const call_ptr_;

  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_connection_state_ = kIceConnectionNew;
  IceConnectionState standardized_ice_connection_state_ = kIceConnectionNew;
  PeerConnectionState connection_state_ = PeerConnectionState::kNew;
  IceGatheringState ice_gathering_state_ = kIceGatheringNew;
  RTCConfiguration configuration_;
  DatagramTransportTrials datagram_trials_;
  TransportChoices transport_choices_;
  bool use_media_transport_ = false;

  // Kept only with DTLS off: the SDES keys every offer and answer reuses,
  // so that a new offer does not re-key a session nobody applied.
  using SdesCryptoStore = rtcmedia::CryptoGeneratorSession;
  std::unique_ptr<SdesCryptoStore> sdes_crypto_params_;
  std::unique_ptr<AsyncResolverFactory> async_resolver_factory_;
  std::unique_ptr<rtcmedia::PortAllocator> port_allocator_;
  std::unique_ptr<rtc::SSLCertificateVerifier> tls_cert_verifier_;
  // Released on the network thread right after the allocator that uses it.
  std::unique_ptr<rtc::PacketSocketFactory> packet_socket_factory_;
  std::unique_ptr<VideoBitrateAllocatorFactory> video_bitrate_allocator_factory_;
  std::string rtcp_cname_;

  std::unique_ptr<StatsCollector> stats_;
  rtc::scoped_refptr<RTCStatsCollector> stats_collector_;
  std::vector<rtc::scoped_refptr<TransceiverProxy>> transceivers_;
  sigslot::signal<DataChannel*> data_channel_created_;

  Error session_error_ = ERROR_NONE;
  std::string session_error_desc_;
  std::string session_id_;
  rtcmedia::DataChannelKind data_channel_kind_ = rtcmedia::DCT_NONE;
  bool dtls_enabled_ = false;
  int usage_event_bits_ = 0;
  rtcmedia::AudioOptions audio_options_;
  rtcmedia::VideoOptions video_options_;
  int usage_pattern_reports_ = 0;

  std::unique_ptr<rtcmedia::SctpTransportInternalFactory> sctp_factory_;
  std::unique_ptr<RtcpPacketForwarder> rtcp_forwarder_;
  std::unique_ptr<JsepTransportController> transport_controller_;
  std::unique_ptr<VrtcSessionDescriptionFactory> offer_answer_factory_;
  rtc::UniqueRandomIdGenerator ssrc_generator_;

  // Offer/answer state.
  std::unique_ptr<SessionDescriptionInterface> current_local_description_;
  std::unique_ptr<SessionDescriptionInterface> pending_local_description_;
  std::unique_ptr<SessionDescriptionInterface> current_remote_description_;
  std::unique_ptr<SessionDescriptionInterface> pending_remote_description_;
  absl::optional<bool> is_caller_;
  std::map<rtc::scoped_refptr<TransceiverProxy>, TransceiverStableState> transceiver_stable_states_;
  std::set<std::string> pending_ice_restarts_;
  // (ufrag, password) of the local transports an ICE restart replaces.
  std::set<std::pair<std::string, std::string>> ice_credentials_to_replace_;
  rtc::UniqueStringGenerator mid_generator_;
  bool remote_peer_supports_msid_ = false;

  // RTP receive watchdog: the receive time is written on the network thread
  // and read on the signalling thread.
  bool rtp_receive_checker_started_ = false;
  std::mutex rtp_receive_mutex_;
  int64_t last_audio_rtp_receive_ms_ = 0;
  // Last member: its queued messages are dropped before anything they use.
  std::unique_ptr<PeerConnectionMessageHandler> message_handler_;
};

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_H_
