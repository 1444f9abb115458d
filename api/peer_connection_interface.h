// The records handed to a peer connection and to its factory: the ICE
// servers and the per-connection configuration with its defaults, and the
// move-only dependency records that pass the owned components over. The
// connection's own operations are declared by the peer-connection core, which
// also names the settings that only it and the transports read.
//
//   vrtc::PeerConnectionInterface::RTCConfiguration config(
//       vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
//   vrtc::PeerConnectionInterface::IceServer server;
//   server.urls = {"turn:turn.example.net:3478?transport=udp"};
//   config.servers.push_back(server);
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.network_thread = network_thread;
//   dependencies.task_queues = vrtc::CreateDefaultTaskQueueFactory();
//   Consume(std::move(dependencies));  // `dependencies` is empty afterwards
#ifndef API_PEER_CONNECTION_INTERFACE_H_
#define API_PEER_CONNECTION_INTERFACE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/async_resolver_factory.h"
#include "api/call/call_factory_interface.h"
#include "api/crypto/crypto_options.h"
#include "api/fec_controller.h"
#include "api/media_transport_interface.h"
#include "api/network_state_predictor.h"
#include "api/rtc_event_log/rtc_event_log_factory_interface.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/transport/network_control.h"
#include "api/video/video_bitrate_allocator_factory.h"
#include "media/base/media_engine.h"
#include "p2p/base/packet_socket_factory.h"
#include "p2p/base/port_allocator.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/ssl_certificate.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

class PeerConnectionObserver;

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
  };

  enum IceTransportsType : int32_t { kNone = 0, kRelay = 1, kNoHost = 2, kAll = 3 };
  enum BundlePolicy : int32_t { kBundlePolicyBalanced = 0, kBundlePolicyMaxBundle = 1,
                                kBundlePolicyMaxCompat = 2 };
  enum RtcpMuxPolicy : int32_t { kRtcpMuxPolicyNegotiate = 0, kRtcpMuxPolicyRequire = 1 };
  enum TcpCandidatePolicy : int32_t { kTcpCandidatePolicyEnabled = 0,
                                      kTcpCandidatePolicyDisabled = 1 };
  enum CandidateNetworkPolicy : int32_t { kCandidateNetworkPolicyAll = 0,
                                          kCandidateNetworkPolicyLowCost = 1 };
  enum ContinualGatheringPolicy : int32_t { GATHER_ONCE = 0, GATHER_CONTINUALLY = 1 };
  enum class RTCConfigurationType : int32_t { kStandard = 0, kAggressive = 1 };
  enum class SdpSemantics : int32_t { kPlanB = 0, kUnifiedPlan = 1 };

  struct MediaConfig {
    bool enable_dscp = false;
    bool enable_cpu_adaptation = true;
    bool suspend_below_min_bitrate = false;
  };

  struct RTCConfiguration {
    RTCConfiguration() = default;
    explicit RTCConfiguration(RTCConfigurationType type);

    std::vector<IceServer> servers;
    IceTransportsType type = kAll;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
    std::vector<rtc::scoped_refptr<rtc::RTCCertificate>> certificates;
    int32_t ice_candidate_pool_size = 0;
    bool disable_ipv6 = false;
    bool disable_ipv6_on_wifi = false;
    int32_t max_ipv6_networks = 5;
    bool enable_rtp_data_channel = false;
    absl::optional<int32_t> screencast_min_bitrate;
    absl::optional<bool> combined_audio_video_bwe;
    absl::optional<bool> enable_dtls_srtp;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyEnabled;
    CandidateNetworkPolicy candidate_network_policy = kCandidateNetworkPolicyAll;
    int32_t audio_jitter_buffer_max_packets = 200;
    bool audio_jitter_buffer_fast_accelerate = false;
    // -1: unset.
    int32_t ice_connection_receiving_timeout = -1;
    int32_t ice_backup_candidate_pair_ping_interval = -1;
    ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
    MediaConfig media_config;
    bool prune_turn_ports = false;
    int32_t turn_port_prune_policy = 0;
    bool presume_writable_when_fully_relayed = false;
    bool surface_ice_candidates_on_ice_transport_type_changed = false;
    absl::optional<int32_t> ice_check_interval_strong_connectivity;
    absl::optional<int32_t> ice_check_interval_weak_connectivity;
    absl::optional<int32_t> ice_check_min_interval;
    absl::optional<int32_t> ice_unwritable_timeout;
    absl::optional<int32_t> ice_unwritable_min_checks;
    absl::optional<int32_t> stun_candidate_keepalive_interval;
    absl::optional<int32_t> ice_regather_interval_min;
    absl::optional<int32_t> ice_regather_interval_max;
    SdpSemantics sdp_semantics = SdpSemantics::kPlanB;
    bool active_reset_srtp_params = false;
    bool use_media_transport = false;
    bool use_media_transport_for_data_channels = false;
    absl::optional<CryptoOptions> crypto_options;
    std::string turn_logging_id;
  };

 protected:
  ~PeerConnectionInterface() override = default;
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
