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

#include "absl/types/optional.h"
#include "api/audio_options.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_receiver_proxy.h"
#include "api/rtp_sender_proxy.h"
#include "api/scoped_refptr.h"
#include "api/transport/data_channel_transport_interface.h"
#include "call/bitrate_allocator.h"
#include "media/base/video_options.h"
#include "pc/data_channel.h"
#include "pc/jsep_transport_controller.h"
#include "pc/media_session.h"
#include "pc/peer_connection_configuration.h"
#include "pc/peer_connection_internal.h"
#include "pc/media_stream_observer.h"
#include "pc/peer_connection_message_handler.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"
#include "pc/session_description_factory.h"
#include "pc/stream_collection.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/unique_id_generator.h"
#include "rtc_base/sigslot.h"

namespace rtcmedia {
class ChannelInterface;
class MediaChannel;
class SctpTransportInternalFactory;
class VideoChannel;
class VideoMediaChannel;
class VoiceChannel;
class VoiceMediaChannel;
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

// "kStable", "kHaveLocalOffer", "kHavePrAnswer", "kHaveRemoteOffer",
// "kHaveRemotePrAnswer", "kClosed"; "" for any other value.
const char* PeerConnectionSignalingStateName(PeerConnectionInterface::SignalingState state);

class PeerConnection : public PeerConnectionInternal,
                       public JsepTransportController::Observer,
                       public SessionDescriptionFactoryHost,
                       public DataChannelProviderInterface,
                       public DataChannelSink,
                       public RtpSenderBase::SetStreamsObserver,
                       public MediaNetworkObserver,
                       public sigslot::has_slots<> {
 public:
  using SenderProxy = RtpSenderProxyWithInternal<RtpSenderInternal>;
  using ReceiverProxy = RtpReceiverProxyWithInternal<RtpReceiverInternal>;

  // One sender a Plan B description names: the stream it belongs to, its
  // track (sender) id and its first SSRC.
  struct RtpSenderInfo {
    RtpSenderInfo() = default;
    RtpSenderInfo(const std::string& stream_id, const std::string& sender_id, uint32_t ssrc)
        : stream_id(stream_id), sender_id(sender_id), first_ssrc(ssrc) {}
    bool operator==(const RtpSenderInfo& o) const {
      return stream_id == o.stream_id && sender_id == o.sender_id && first_ssrc == o.first_ssrc;
    }
    std::string stream_id;
    std::string sender_id;
    uint32_t first_ssrc = 0;
  };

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
  Call::Stats GetCallStats(bool with_round_trip_fields) override;
  bool GetLocalCertificate(const std::string& transport_name,
                           rtc::scoped_refptr<rtc::RTCCertificate>* certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(const std::string& transport_name) override;
  bool IsIceRestartPending(const std::string& content_name) const override;
  bool ContentNeedsIceRestart(const std::string& content_name) const override;
  bool QuerySslRole(const std::string& content_name, rtc::SSLRole* role) override;

  // DataChannelProviderInterface (signalling thread).
  bool SendData(const rtcmedia::SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                rtcmedia::SendDataResult* result) override;
  bool AttachDataChannel(DataChannel* channel) override;
  void DisconnectDataChannel(DataChannel* channel) override;
  void AddSctpDataStream(int sid) override;
  void RemoveSctpDataStream(int sid) override;
  bool CanSendData() const override;

  // DataChannelSink (network thread): each event is posted to the
  // signalling thread and handled there.
  void OnDataReceived(int channel_id, DataMessageType type, const rtc::CopyOnWriteBuffer& buffer) override;
  void OnChannelClosing(int channel_id) override;
  void OnChannelClosed(int channel_id) override;
  void OnReadyToSend() override;

  // RtpSenderBase::SetStreamsObserver.
  void OnSenderStreamsSet() override;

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
  // Tests reach the steps the offer/answer code calls through it.
  friend class PeerConnectionTestAccess;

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
  // Plan B sections from the descriptions and the two transceivers' senders.
  void GetPlanBSections(const RTCOfferAnswerOptions& options, bool for_offer,
                        rtcmedia::OfferAnswerOptions* session_options);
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

  // ---- Statistics, bitrate, event log, RTP watchdog and close
  // (peer_connection_stats.cc).
  void StartRtpReceiveChecker();
  void OnAudioRtpPacketReceived();
  void OnRtpWatchdogCheck();
  void OnRtpReceiveTimeout();
  // From the call's bitrate allocator, on its queue: handed to the observer
  // on the signalling thread.
  void OnMediaNetworkAvailable(bool available) override;
  // Stops the call's media-network notices: no later one reaches the
  // observer. Signalling thread.
  void StopMediaNetworkNotices();

  bool IsUnifiedPlan() const { return configuration_.sdp_semantics == SdpSemantics::kUnifiedPlan; }
  // Logs `message` with the type's name and returns the error.
  static RTCError LogError(RTCErrorType type, const std::string& message);

  // --- Streams, tracks, senders, receivers, transceivers -------------------
  // (peer_connection_tracks.cc)
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrackPlanB(rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                                                   const std::vector<std::string>& stream_ids);
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrackUnifiedPlan(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids);
  // The common step of every AddTransceiver form; `track` may be null.
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtcmedia::MediaType media_type, rtc::scoped_refptr<MediaStreamTrackInterface> track,
      const RtpTransceiverInit& init, bool update_negotiation_needed);
  // The first transceiver AddTrack may take over for a track of `kind`.
  rtc::scoped_refptr<TransceiverProxy> FindFirstTransceiverForAddedTrack(const std::string& kind) const;
  rtc::scoped_refptr<SenderProxy> CreateSender(rtcmedia::MediaType media_type, const std::string& id,
                                               rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                               const std::vector<std::string>& stream_ids,
                                               const std::vector<RtpEncodingParameters>& send_encodings);
  rtc::scoped_refptr<ReceiverProxy> CreateReceiver(rtcmedia::MediaType media_type, const std::string& receiver_id);
  // Appends the new transceiver to the list.
  rtc::scoped_refptr<TransceiverProxy> CreateAndAddTransceiver(rtc::scoped_refptr<SenderProxy> sender,
                                                               rtc::scoped_refptr<ReceiverProxy> receiver);
  // Plan B: a track of a stream added with AddStream came or went.
  void AddAudioTrack(AudioTrackInterface* track, MediaStreamInterface* stream);
  void RemoveAudioTrack(AudioTrackInterface* track, MediaStreamInterface* stream);
  void AddVideoTrack(VideoTrackInterface* track, MediaStreamInterface* stream);
  void RemoveVideoTrack(VideoTrackInterface* track, MediaStreamInterface* stream);
  // The stream observers' handlers: the change above plus negotiation.
  void OnAudioTrackAdded(AudioTrackInterface* track, MediaStreamInterface* stream);
  void OnAudioTrackRemoved(AudioTrackInterface* track, MediaStreamInterface* stream);
  void OnVideoTrackAdded(VideoTrackInterface* track, MediaStreamInterface* stream);
  void OnVideoTrackRemoved(VideoTrackInterface* track, MediaStreamInterface* stream);
  // Plan B: a receiver for a remote track of `stream`, told to the observer.
  void CreateAudioReceiver(MediaStreamInterface* stream, const RtpSenderInfo& remote_sender_info);
  void CreateVideoReceiver(MediaStreamInterface* stream, const RtpSenderInfo& remote_sender_info);
  // Null (after a warning) when no receiver has the info's sender id.
  rtc::scoped_refptr<RtpReceiverInterface> RemoveAndStopReceiver(const RtpSenderInfo& remote_sender_info);

  rtc::scoped_refptr<SenderProxy> FindSenderForTrack(MediaStreamTrackInterface* track) const;
  rtc::scoped_refptr<SenderProxy> FindSenderById(const std::string& sender_id) const;
  rtc::scoped_refptr<ReceiverProxy> FindReceiverById(const std::string& receiver_id) const;
  std::vector<RtpSenderInfo>* GetRemoteSenderInfos(rtcmedia::MediaType media_type);
  std::vector<RtpSenderInfo>* GetLocalSenderInfos(rtcmedia::MediaType media_type);
  static const RtpSenderInfo* FindSenderInfo(const std::vector<RtpSenderInfo>& infos, const std::string& stream_id,
                                             const std::string& sender_id);
  // The Plan B pair (null under Unified Plan when none of the type exists).
  rtc::scoped_refptr<TransceiverProxy> GetAudioTransceiver() const;
  rtc::scoped_refptr<TransceiverProxy> GetVideoTransceiver() const;
  rtcmedia::VoiceMediaChannel* voice_media_channel() const;
  rtcmedia::VideoMediaChannel* video_media_channel() const;

  // Tells the observer (once per change under Unified Plan) that an offer
  // is needed.
  void UpdateNegotiationNeeded();
  bool CheckIfNegotiationIsNeeded();

  // --- Senders, receivers and remote streams of applied descriptions ------
  // (peer_connection_remote_streams.cc; called by the offer/answer code)
  // After a local description of `type` was applied.
  void UpdateLocalSenders(SdpType type, const rtcmedia::SessionDescription* local_description);
  // After a remote description of `type` was applied and pushed into the
  // channels.
  void ApplyRemoteMedia(SdpType type, const rtcmedia::SessionDescription* remote_description);
  void ProcessRemovalOfRemoteTrack(rtc::scoped_refptr<TransceiverProxy> transceiver,
                                   std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>* remove_list,
                                   std::vector<rtc::scoped_refptr<MediaStreamInterface>>* removed_streams);
  void RemoveRemoteStreamsIfEmpty(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& remote_streams,
                                  std::vector<rtc::scoped_refptr<MediaStreamInterface>>* removed_streams);
  // Plan B local sender infos of `media_type` follow `streams`.
  void UpdateLocalSenderInfos(const std::vector<rtcmedia::StreamParams>& streams, rtcmedia::MediaType media_type);
  // Plan B: a rejected or missing section drops every sender info of the type.
  void RemoveSenders(rtcmedia::MediaType media_type);
  void UpdateRemoteSendersList(const std::vector<rtcmedia::StreamParams>& streams, bool default_track_needed,
                               rtcmedia::MediaType media_type, StreamCollection* new_streams);
  void UpdateLocalRtpDataChannels(const std::vector<rtcmedia::StreamParams>& streams);
  void UpdateRemoteRtpDataChannels(const std::vector<rtcmedia::StreamParams>& streams);
  // The streams of `description` when it sends, else none.
  static std::vector<rtcmedia::StreamParams> GetActiveStreams(const rtcmedia::MediaContentDescription* description);
  // The remote stream `stream_id`, made (and added to the remote streams and
  // `new_streams`) when missing.
  rtc::scoped_refptr<MediaStreamInterface> FindOrCreateRemoteStream(const std::string& stream_id,
                                                                    StreamCollection* new_streams);

  // --- Media description options for offers and answers --------------------
  // (peer_connection_media_options.cc; called by the offer/answer code)
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForTransceiver(rtc::scoped_refptr<TransceiverProxy> transceiver,
                                                                    const std::string& mid) const;
  void GenerateMediaDescriptionOptions(const SessionDescriptionInterface* session_desc,
                                       RtpTransceiverDirection audio_direction,
                                       RtpTransceiverDirection video_direction,
                                       absl::optional<size_t>* audio_index, absl::optional<size_t>* video_index,
                                       absl::optional<size_t>* data_index,
                                       rtcmedia::OfferAnswerOptions* session_options) const;
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForActiveData(const std::string& mid) const;
  rtcmedia::SectionOptions GetMediaDescriptionOptionsForRejectedData(const std::string& mid) const;
  void AddRtpDataChannelOptions(rtcmedia::SectionOptions* data_options) const;
  // Plan B: one sender entry per sender whose section options are given.
  static void AddPlanBRtpSenderOptions(const std::vector<rtc::scoped_refptr<SenderProxy>>& senders,
                                       rtcmedia::SectionOptions* audio_options,
                                       rtcmedia::SectionOptions* video_options, int num_sim_layers);
  // Whether the Plan B transceiver of `type` has a sender.
  bool HasRtpSender(rtcmedia::MediaType type) const;
  static const rtcmedia::ContentInfo* GetContentByIndex(const SessionDescriptionInterface* sdesc, size_t i);
  // False when `new_desc` reorders or drops a section of `current_desc`
  // that is not being recycled.
  static bool MediaSectionsInSameOrder(const rtcmedia::SessionDescription& current_desc,
                                       const rtcmedia::SessionDescription* secondary_current_desc,
                                       const rtcmedia::SessionDescription& new_desc, SdpType type);

  // --- Data channels ---------------------------------------------------------
  // (peer_connection_data_channels.cc)
  // Null (after an error log) when no channel can be made; `config` may be
  // null.
  rtc::scoped_refptr<DataChannel> InternalCreateDataChannel(const std::string& label,
                                                            const InternalDataChannelInit* config);
  void OnSctpDataChannelClosed(DataChannel* channel);
  void HandleOpenMessage_s(int stream_id, const rtc::CopyOnWriteBuffer& buffer);
  void OnDataReceived_s(int channel_id, rtcmedia::DataMessageType type, const rtc::CopyOnWriteBuffer& buffer);
  // Network thread: takes the data channel transport of `mid`; false when
  // the controller has none.
  bool SetupDataChannelTransport_n(const std::string& mid);
  void TeardownDataChannelTransport_n();
  // Closes every data channel, then drops the RTP data channel or the data
  // channel transport.
  void DestroyDataChannel();
  // Every channel's transport is gone: each closes at once.
  void CloseAllDataChannelsAbruptly();
  // RTP data channels whose label is not in `active_channels` lose their
  // send SSRC (local) or are closed by the peer (remote).
  void UpdateClosingRtpDataChannels(const std::vector<std::string>& active_channels, bool is_local_update);
  // The DTLS role of the SCTP transport; false while it cannot be known.
  bool GetSctpSslRole(rtc::SSLRole* role);
  // Gives every SCTP channel still without a stream id one for `role`;
  // those that cannot get one are closed.
  void AllocateSctpSids(rtc::SSLRole role);
  void FreeDataChannels() { sctp_data_channels_to_free_.clear(); }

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


  // Streams, tracks and transceivers.
  rtc::scoped_refptr<StreamCollection> local_streams_ = StreamCollection::Create();
  rtc::scoped_refptr<StreamCollection> remote_streams_ = StreamCollection::Create();
  std::vector<std::unique_ptr<MediaStreamObserver>> stream_observers_;
  std::vector<RtpSenderInfo> local_audio_sender_infos_;
  std::vector<RtpSenderInfo> local_video_sender_infos_;
  std::vector<RtpSenderInfo> remote_audio_sender_infos_;
  std::vector<RtpSenderInfo> remote_video_sender_infos_;
  bool is_negotiation_needed_ = false;
  bool remote_peer_supports_msid_ = false;
  // Unified Plan: the one stream every sending section without MSID joins.
  rtc::scoped_refptr<MediaStreamInterface> missing_msid_default_stream_;
  // Whether this side made the offer of the current negotiation; unset
  // before the first description. Written by the offer/answer code.
  absl::optional<bool> is_caller_;
  // (ICE user fragment, password) pairs an ICE restart replaces; written by
  // RestartIce and the offer/answer code, read by the negotiation check.
  std::set<std::pair<std::string, std::string>> ice_credentials_to_replace_;

  // Data channels.
  rtcmedia::RtpDataChannel* rtp_data_channel_ = nullptr;
  std::map<std::string, rtc::scoped_refptr<DataChannel>> rtp_data_channels_;
  std::vector<rtc::scoped_refptr<DataChannel>> sctp_data_channels_;
  // Closed channels wait here for MSG_FREE_DATACHANNELS: they are closed
  // from inside their own signal.
  std::vector<rtc::scoped_refptr<DataChannel>> sctp_data_channels_to_free_;
  StreamIdAllocator sid_allocator_;
  absl::optional<std::string> sctp_mid_;
  DataChannelTransportInterface* data_channel_transport_ = nullptr;
  // Carries the sink's events from the network thread; exists exactly while
  // a data channel transport is set up.
  std::unique_ptr<rtc::AsyncInvoker> data_channel_transport_invoker_;
  bool data_channel_transport_ready_to_send_ = false;
  sigslot::signal<bool> SignalDataChannelTransportWritable_s;
  sigslot::signal<const rtcmedia::InboundDataParams&, const rtc::CopyOnWriteBuffer&>
      SignalDataChannelTransportReceivedData_s;
  sigslot::signal<int> SignalDataChannelTransportChannelClosing_s;
  sigslot::signal<int> SignalDataChannelTransportChannelClosed_s;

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
  // What a rollback dropped, kept while the transport controller may still
  // read it (it borrows the last descriptions pushed to it).
  std::unique_ptr<SessionDescriptionInterface> rolled_back_local_description_;
  std::unique_ptr<SessionDescriptionInterface> rolled_back_remote_description_;
  std::map<rtc::scoped_refptr<TransceiverProxy>, TransceiverStableState> transceiver_stable_states_;
  std::set<std::string> pending_ice_restarts_;
  rtc::UniqueStringGenerator mid_generator_;

  // RTP receive watchdog: the receive time is written on the network thread
  // and read on the signalling thread.
  bool rtp_receive_checker_started_ = false;
  std::mutex rtp_receive_mutex_;
  int64_t last_audio_rtp_receive_ms_ = 0;

  // The allocator's notices arrive on its own queue and may race with Close
  // and destruction; they are posted only while this flag is set.
  std::mutex media_network_mutex_;
  bool media_network_notices_ = false;

  // Last member: its queued messages are dropped before anything they use.
  std::unique_ptr<PeerConnectionMessageHandler> message_handler_;
};

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_H_
