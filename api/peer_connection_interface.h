// The peer-connection API: the connection, its observer and its factory as
// abstract interfaces in table order, the records handed to them (ICE
// servers, the per-connection configuration with its defaults, the factory
// options, the move-only dependency records that pass owned components over)
// and the small observers of statistics and remote descriptions. Callers
// reach every connection and factory through a thread proxy.
//
//   vrtc::PeerConnectionInterface::RTCConfiguration config(
//       vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
//   vrtc::PeerConnectionInterface::IceServer server;
//   server.urls = {"turn:turn.example.net:3478?transport=udp"};
//   config.ice_servers.push_back(server);
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   auto connection = factory->CreatePeerConnection(config, std::move(dependencies));
#ifndef API_PEER_CONNECTION_INTERFACE_H_
#define API_PEER_CONNECTION_INTERFACE_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/async_resolver_factory.h"
#include "api/audio_options.h"
#include "api/call/call_factory_interface.h"
#include "api/call/multi_stream_adaptive_sub.h"
#include "api/crypto/crypto_options.h"
#include "api/data_channel_interface.h"
#include "api/dtls_transport_interface.h"
#include "api/fec_controller.h"
#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/media_transport_interface.h"
#include "api/media_types.h"
#include "api/network_state_predictor.h"
#include "api/rtc_error.h"
#include "api/rtc_event_log/rtc_event_log_factory_interface.h"
#include "api/rtc_event_log_output.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_init.h"
#include "api/rtp_transceiver_interface.h"
#include "api/scoped_refptr.h"
#include "api/sctp_transport_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats_types.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/transport/bitrate_settings.h"
#include "api/transport/network_control.h"
#include "api/video/video_bitrate_allocator_factory.h"
#include "media/base/media_engine.h"
#include "p2p/base/packet_socket_factory.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/ssl_certificate.h"

namespace rtc {
class Thread;
struct AdapterInfo;
struct NetWorkInfo;
}  // namespace rtc

namespace rtcmedia {
struct CandidatePairChangeEvent;
}  // namespace rtcmedia

namespace vrtc {

class AudioDeviceModule;
class AudioProcessing;
class PeerConnectionObserver;

// The remote streams of Plan B sessions, and the local ones added with
// AddStream.
class StreamCollectionInterface : public rtc::RefCountInterface {
 public:
  virtual size_t count() = 0;
  virtual MediaStreamInterface* at(size_t index) = 0;
  // Null when no stream has that id.
  virtual MediaStreamInterface* find(const std::string& id) = 0;
  virtual MediaStreamTrackInterface* FindAudioTrack(const std::string& id) = 0;
  virtual MediaStreamTrackInterface* FindVideoTrack(const std::string& id) = 0;

 protected:
  ~StreamCollectionInterface() override = default;
};

// Receives the reports of one legacy statistics request, on the signaling
// thread. The reports live only during the call.
class StatsObserver : public rtc::RefCountInterface {
 public:
  virtual void OnComplete(const StatsReports& reports) = 0;

 protected:
  ~StatsObserver() override = default;
};

// Told once applying a remote description finished, with the outcome.
class SetRemoteDescriptionObserverInterface : public rtc::RefCountInterface {
 public:
  virtual void OnSetRemoteDescriptionComplete(RTCError error) = 0;

 protected:
  ~SetRemoteDescriptionObserverInterface() override = default;
};

class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  struct IceServer {
    std::string uri;
    std::vector<std::string> urls;
    std::string username;
    std::string password;
    int32_t tls_cert_policy = 0;
    std::string hostname;
    std::vector<std::string> tls_alpn_protocols;
    std::vector<std::string> tls_elliptic_curves;

    // All eight fields, lists element by element.
    bool operator==(const IceServer& other) const;
    bool operator!=(const IceServer& other) const { return !(*this == other); }
  };
  using IceServers = std::vector<IceServer>;

  enum IceTransportsType : int32_t { kNone = 0, kRelay = 1, kNoHost = 2, kAll = 3 };
  enum BundlePolicy : int32_t { kBundlePolicyBalanced = 0, kBundlePolicyMaxBundle = 1,
                                kBundlePolicyMaxCompat = 2 };
  enum RtcpMuxPolicy : int32_t { kRtcpMuxPolicyNegotiate = 0, kRtcpMuxPolicyRequire = 1 };
  enum TcpCandidatePolicy : int32_t { kTcpCandidatePolicyEnabled = 0,
                                      kTcpCandidatePolicyDisabled = 1 };
  enum CandidateNetworkPolicy : int32_t { kCandidateNetworkPolicyAll = 0,
                                          kCandidateNetworkPolicyLowCost = 1 };
  enum ContinualGatheringPolicy : int32_t { GATHER_ONCE = 0, GATHER_CONTINUALLY = 1 };
  enum PortPrunePolicy : int32_t { NO_PRUNE = 0, PRUNE_BASED_ON_PRIORITY = 1, KEEP_FIRST_READY = 2 };
  enum class RTCConfigurationType : int32_t { kStandard = 0, kAggressive = 1 };
  enum class SdpSemantics : int32_t { kPlanB = 0, kUnifiedPlan = 1 };
  enum StatsOutputLevel : int32_t { kStatsOutputLevelStandard = 0, kStatsOutputLevelDebug = 1 };

  struct MediaConfig {
    bool enable_dscp = false;
    bool enable_cpu_adaptation = true;
    bool suspend_below_min_bitrate = false;
    bool enable_prerenderer_smoothing = true;
    bool periodic_alr_bandwidth_probing = false;
    bool experiment_cpu_load_estimator = false;
    int32_t video_rtcp_report_interval_ms = 1000;
    int32_t audio_rtcp_report_interval_ms = 1000;

    bool operator==(const MediaConfig& other) const;
    bool operator!=(const MediaConfig& other) const { return !(*this == other); }
  };

  // The range ICE regathering waits between, in milliseconds.
  struct IntervalRange {
    int32_t min = 0;
    int32_t max = 0;
    bool operator==(const IntervalRange& o) const { return min == o.min && max == o.max; }
    bool operator!=(const IntervalRange& o) const { return !(*this == o); }
  };

  struct RTCConfiguration {
    RTCConfiguration() = default;
    explicit RTCConfiguration(RTCConfigurationType type);

    // Every field; certificates by identity of the referenced objects.
    bool operator==(const RTCConfiguration& other) const;
    bool operator!=(const RTCConfiguration& other) const { return !(*this == other); }

    // The connection kind, the system's own: 1 for a new record; the room
    // client and the SFU transports write 0, 2, 3 or 4.
    int32_t adapter_callback_mode = 1;
    IceServers ice_servers;
    IceTransportsType ice_transports_type = kAll;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
    std::vector<rtc::scoped_refptr<rtc::RTCCertificate>> certificates;
    int32_t ice_candidate_pool_size = 0;
    bool disable_ipv6 = false;
    bool disable_ipv6_on_wifi = false;
    int32_t max_ipv6_networks = 5;
    bool exclude_link_local_networks = false;
    bool enable_rtp_data_channel = false;
    // The system's own SCTP variant: its negation is what offers and answers
    // ask for.
    bool disable_qz_sctp = true;
    bool optimize_sctp = true;
    absl::optional<int32_t> screencast_min_bitrate;
    absl::optional<bool> combined_audio_video_bwe;
    absl::optional<bool> enable_dtls_srtp;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyEnabled;
    CandidateNetworkPolicy candidate_network_policy = kCandidateNetworkPolicyAll;
    int32_t audio_jitter_buffer_max_packets = 200;
    bool audio_jitter_buffer_fast_accelerate = false;
    int32_t audio_jitter_buffer_min_delay_ms = 0;
    bool audio_jitter_buffer_enable_rtx_handling = false;
    // -1: unset.
    int32_t ice_connection_receiving_timeout = -1;
    int32_t ice_backup_candidate_pair_ping_interval = -1;
    ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
    bool prefer_likely_candidate_pairs = false;
    MediaConfig media_config;
    bool prune_turn_ports = false;
    PortPrunePolicy turn_port_prune_policy = NO_PRUNE;
    bool presume_writable_when_fully_relayed = false;
    bool enable_renomination = false;
    bool reselect_role_on_ice_restart = true;
    bool surface_ice_candidates_on_ice_transport_type_changed = false;
    absl::optional<int32_t> ice_check_interval_strong_connectivity;
    absl::optional<int32_t> ice_check_interval_weak_connectivity;
    absl::optional<int32_t> ice_check_min_interval;
    absl::optional<int32_t> ice_unwritable_timeout;
    absl::optional<int32_t> ice_unwritable_min_checks;
    absl::optional<int32_t> ice_inactive_timeout;
    absl::optional<int32_t> stun_candidate_keepalive_interval;
    absl::optional<IntervalRange> ice_regather_interval_range;
    TurnCustomizer* turn_customizer = nullptr;  // Not owned.
    absl::optional<rtc::AdapterType> network_preference;
    SdpSemantics sdp_semantics = SdpSemantics::kPlanB;
    bool active_reset_srtp_params = false;
    bool use_media_transport = false;
    bool use_media_transport_for_data_channels = false;
    absl::optional<bool> use_datagram_transport;
    absl::optional<bool> use_datagram_transport_for_data_channels;
    absl::optional<bool> use_datagram_transport_for_data_channels_receive_only;
    absl::optional<CryptoOptions> crypto_options;
    bool offer_extmap_allow_mixed = true;
    std::string turn_logging_id;
    bool implicit_rollback = false;
  };

  struct RTCOfferAnswerOptions {
    static constexpr int32_t kUndefined = -1;
    static constexpr int32_t kMaxOfferToReceiveMedia = 1;
    int32_t offer_to_receive_video = kUndefined;
    int32_t offer_to_receive_audio = kUndefined;
    bool voice_activity_detection = true;
    bool ice_restart = false;
    bool use_rtp_mux = true;
    bool raw_packetization_for_video = false;
    int32_t num_simulcast_layers = 1;
    bool use_obsolete_sctp_sdp = false;
  };

  // The older form of the bit-rate settings: the same three values, in the
  // same order.
  struct BitrateParameters {
    absl::optional<int32_t> min_bitrate_bps;
    absl::optional<int32_t> current_bitrate_bps;
    absl::optional<int32_t> max_bitrate_bps;
  };

  enum SignalingState : int32_t {
    kStable = 0,
    kHaveLocalOffer = 1,
    kHaveLocalPrAnswer = 2,
    kHaveRemoteOffer = 3,
    kHaveRemotePrAnswer = 4,
    kClosed = 5,
  };
  enum IceGatheringState : int32_t { kIceGatheringNew = 0, kIceGatheringGathering = 1, kIceGatheringComplete = 2 };
  enum IceConnectionState : int32_t {
    kIceConnectionNew = 0,
    kIceConnectionChecking = 1,
    kIceConnectionConnected = 2,
    kIceConnectionCompleted = 3,
    kIceConnectionFailed = 4,
    kIceConnectionDisconnected = 5,
    kIceConnectionClosed = 6,
  };
  enum class PeerConnectionState : int32_t { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };

  // The operations in table order. A thread proxy runs each on the
  // signaling thread; observers are called there.

  // True makes the connection's data channels use the system's own SCTP
  // variant.
  virtual void set_defalut_sctp_type(bool use_qz_sctp) = 0;

  virtual rtc::scoped_refptr<StreamCollectionInterface> local_streams() = 0;
  virtual rtc::scoped_refptr<StreamCollectionInterface> remote_streams() = 0;
  virtual bool AddStream(MediaStreamInterface* stream) = 0;
  virtual void RemoveStream(MediaStreamInterface* stream) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const std::vector<std::string>& stream_ids) = 0;
  virtual bool RemoveTrack(RtpSenderInterface* sender) = 0;
  virtual RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType media_type) = 0;
  virtual RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtcmedia::MediaType media_type, const RtpTransceiverInit& init) = 0;
  virtual rtc::scoped_refptr<RtpSenderInterface> CreateSender(const std::string& kind,
                                                              const std::string& stream_id) = 0;
  virtual std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const = 0;

  // Legacy statistics: true when the request was accepted; `observer` hears
  // the reports later.
  virtual bool GetStats(StatsObserver* observer, MediaStreamTrackInterface* track, StatsOutputLevel level) = 0;
  virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;
  virtual void GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                        rtc::scoped_refptr<RTCStatsCollectorCallback> callback) = 0;
  virtual void GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                        rtc::scoped_refptr<RTCStatsCollectorCallback> callback) = 0;
  virtual void ClearStatsCache() = 0;

  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                                     const DataChannelInit* config) = 0;

  // Not owned; valid until the next description is applied.
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;
  virtual const SessionDescriptionInterface* current_local_description() const = 0;
  virtual const SessionDescriptionInterface* current_remote_description() const = 0;
  virtual const SessionDescriptionInterface* pending_local_description() const = 0;
  virtual const SessionDescriptionInterface* pending_remote_description() const = 0;

  virtual void RestartIce() = 0;

  virtual void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
  // Both take `desc` over.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                    rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> observer) = 0;

  virtual RTCConfiguration GetConfiguration() = 0;
  virtual RTCError SetConfiguration(const RTCConfiguration& config) = 0;

  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual bool RemoveIceCandidates(const std::vector<rtcmedia::Candidate>& candidates) = 0;

  virtual RTCError SetBitrate(const BitrateSettings& bitrate) = 0;
  // Copies the three values into the form above and calls it.
  virtual RTCError SetBitrate(const BitrateParameters& bitrate_parameters);

  virtual void SetAudioPlayout(bool playout) = 0;
  virtual void SetAudioRecording(bool recording) = 0;

  virtual rtc::scoped_refptr<DtlsTransportInterface> LookupDtlsTransportByMid(const std::string& mid) = 0;
  virtual rtc::scoped_refptr<SctpTransportInterface> GetSctpTransport() const = 0;

  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceConnectionState standardized_ice_connection_state() = 0;
  virtual PeerConnectionState peer_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;

  virtual bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output, int64_t output_period_ms) = 0;
  virtual bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output) = 0;
  virtual void StopRtcEventLog() = 0;

  virtual void Close() = 0;

  // Tells the connection the room's number of users.
  virtual void NotifyRoomUserChange(uint64_t user_count) = 0;

  // The factory's threads. Reading them never marshals: a proxy answers with
  // the threads it was made with.
  virtual rtc::Thread* network_thread() const = 0;
  virtual rtc::Thread* worker_thread() const = 0;
  // The thread that runs the operations and calls the observers.
  virtual rtc::Thread* signaling_thread() const = 0;

 protected:
  ~PeerConnectionInterface() override = default;
};

// Receives every event of one connection, on the connection's signaling
// thread.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) = 0;
  virtual void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> /*stream*/) {}
  virtual void OnRemoveStream(rtc::scoped_refptr<MediaStreamInterface> /*stream*/) {}
  virtual void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> data_channel) = 0;
  virtual void OnRenegotiationNeeded() = 0;
  virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState /*new_state*/) {}
  virtual void OnStandardizedIceConnectionChange(PeerConnectionInterface::IceConnectionState /*new_state*/) {}
  virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState /*new_state*/) {}
  virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
  // `candidate` is valid only during the call.
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
  // The system's own: the media network became (un)available.
  virtual void OnMediaNetWorkChange(bool /*available*/) {}
  virtual void OnSelectAdapterChange(const rtc::AdapterInfo& /*adapter*/) {}
  virtual void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& /*adapters*/) {}
  virtual void OnCandidateGatheringError(const std::string& /*address*/, const std::string& /*url*/,
                                         int /*error_code*/, const std::string& /*error_text*/) {}
  virtual void OnIceCandidatesRemoved(const std::vector<rtcmedia::Candidate>& /*candidates*/) {}
  virtual void OnIceConnectionReceivingChange(bool /*receiving*/) {}
  virtual void OnSelectedCandidatePairChanged(const rtcmedia::CandidatePairChangeEvent& /*event*/) {}
  virtual void OnAddTrack(rtc::scoped_refptr<RtpReceiverInterface> /*receiver*/,
                          const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& /*streams*/) {}
  virtual void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> /*transceiver*/) {}
  virtual void OnRemoveTrack(rtc::scoped_refptr<RtpReceiverInterface> /*receiver*/) {}
  virtual void OnInterestingUsage(int /*usage_pattern*/) {}
  virtual void OnRtpReceiveTimeOut() {}
};

// What a new peer connection is built from: the application's observer and
// the components the connection takes over. Moving passes every member on
// and leaves the source empty; destruction releases the owned components in
// reverse order of declaration.
struct PeerConnectionDependencies final {
  explicit PeerConnectionDependencies(PeerConnectionObserver* observer_in);
  PeerConnectionDependencies(PeerConnectionDependencies&& other) noexcept;
  PeerConnectionDependencies& operator=(PeerConnectionDependencies&& other) noexcept;
  PeerConnectionDependencies(const PeerConnectionDependencies&) = delete;
  PeerConnectionDependencies& operator=(const PeerConnectionDependencies&) = delete;
  ~PeerConnectionDependencies();

  // Not owned; outlives the connection.
  PeerConnectionObserver* observer = nullptr;
  std::unique_ptr<rtcmedia::PortAllocator> allocator;
  // Read only when the factory builds the default port allocator, which uses
  // it for its sockets.
  std::unique_ptr<rtc::PacketSocketFactory> socket_factory;
  std::unique_ptr<AsyncResolverFactory> async_resolver_factory;
  std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator;
  std::unique_ptr<rtc::SSLCertificateVerifier> tls_cert_verifier;
  std::unique_ptr<VideoBitrateAllocatorFactory> video_bitrate_allocator_factory;
};

// Makes peer connections, local streams, sources and tracks on its three
// threads, and carries the multi-stream subscription calls.
class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  struct Options {
    bool disable_encryption = false;
    bool disable_sctp_data_channels = false;
    bool disable_network_monitor = false;
    // Adapter kinds every new connection's port allocator leaves out.
    int32_t network_ignore_mask = 16;
    int32_t ssl_max_version = 2;
    CryptoOptions crypto_options = CryptoOptions::NoGcm();
  };

  virtual void SetOptions(const Options& options) = 0;
  // Null on failure.
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) = 0;
  // Null on failure; `observer` receives every event of the connection.
  virtual rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<rtcmedia::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, PeerConnectionObserver* observer) = 0;
  virtual RtpCapabilities GetRtpSenderCapabilities(rtcmedia::MediaType kind) const = 0;
  virtual RtpCapabilities GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const = 0;
  virtual rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& stream_id) = 0;
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(const rtcmedia::AudioOptions& options) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& track_id,
                                                                   VideoTrackSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& track_id,
                                                                   AudioSourceInterface* source) = 0;
  virtual rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync() = 0;
  virtual rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager() = 0;
  // Records the audio processing's input into `file` (taken over) up to
  // `max_size_bytes`.
  virtual bool StartAecDump(FILE* file, int64_t max_size_bytes) = 0;
  virtual void StopAecDump() = 0;
  // Borrowed; null when the factory has no voice engine.
  virtual AudioProcessing* GetAudioProcessing() const = 0;
  virtual AudioDeviceModule* GetAudioDeviceModule() const = 0;
  virtual void SetMASObserver(MultiStreamAdaptiveSubObserver* observer) = 0;
  virtual void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) = 0;
  virtual void OnUserPauseRemoteStream(uint32_t ssrc) = 0;
  virtual void OnUserResumeRemoteStream(uint32_t ssrc) = 0;
  virtual void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) = 0;
  virtual void OnUpdateViewPriority(const std::string& stream_id, int view_priority) = 0;
  virtual void OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) = 0;
  // The longest wait of a message on that thread in the last measuring
  // window, in milliseconds; 0 before the first window closed.
  virtual int64_t GetWorkerThreadDispathcTime() = 0;
  virtual int64_t GetNetworkThreadDispathcTime() = 0;

 protected:
  ~PeerConnectionFactoryInterface() override = default;
};

// What a peer-connection factory is built from: its three threads and the
// components it takes over. Empty when constructed; an empty thread or
// optional component lets the factory use its own. Moving passes every member
// on and leaves the source empty; destruction releases the owned components
// in reverse order of declaration.
struct PeerConnectionFactoryDependencies final {
  PeerConnectionFactoryDependencies();
  PeerConnectionFactoryDependencies(PeerConnectionFactoryDependencies&& other) noexcept;
  PeerConnectionFactoryDependencies& operator=(PeerConnectionFactoryDependencies&& other) noexcept;
  PeerConnectionFactoryDependencies(const PeerConnectionFactoryDependencies&) = delete;
  PeerConnectionFactoryDependencies& operator=(const PeerConnectionFactoryDependencies&) = delete;
  ~PeerConnectionFactoryDependencies();

  // Not owned.
  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
  std::unique_ptr<TaskQueueFactory> task_queues;
  std::unique_ptr<rtcmedia::MediaEngineInterface> media_engine;
  std::unique_ptr<CallFactoryInterface> call_factory;
  std::unique_ptr<RtcEventLogFactoryInterface> event_log_source;
  // Optional.
  std::unique_ptr<FecControllerFactoryInterface> fec_controller_source;
  std::unique_ptr<NetworkStatePredictorFactoryInterface> network_state_predictor_source;
  std::unique_ptr<NetworkControllerFactoryInterface> network_controller_source;
  std::unique_ptr<MediaTransportFactory> media_transport_source;
};

}  // namespace vrtc

#endif  // API_PEER_CONNECTION_INTERFACE_H_
