/*
 * Gives the out-of-line parts of the peer-connection API: the aggressive configuration preset,
 * field-by-field equality for the ICE server, media and connection records, the legacy bit-rate
 * setter and the move operations of the two dependency records. The setter only converts its
 * argument and hands it to the pure virtual overload, so the implementation decides the outcome.
 * Each move hands every member over and nulls the source's raw pointers, so the source ends empty.
 * A field added to a record in the header must also be added to its equality operator and, for
 * dependency records, to both move operations.
 */
#include "api/peer_connection_interface.h"

#include <utility>

namespace vrtc {

// The plain constructor and kStandard keep every in-class default.
PeerConnectionInterface::RTCConfiguration::RTCConfiguration(RTCConfigurationType type) {
  // Only kAggressive changes anything; any other value leaves the record as default-constructed.
  if (type == RTCConfigurationType::kAggressive) {
    // Favour a fast, single-transport connection.
    bundle_policy = kBundlePolicyMaxBundle;
    // This equals the member's default already, so the preset stays the same if that default is
    // ever changed.
    rtcp_mux_policy = kRtcpMuxPolicyRequire;
    // Replaces the unset marker -1: an aggressive record reads 1000 here, a standard one -1.
    ice_connection_receiving_timeout = 1000;
  }
}

// Lists compare by size and then element by element in order, so the same URLs in another order
// make two servers unequal.
bool PeerConnectionInterface::IceServer::operator==(const IceServer& o) const {
  return uri == o.uri && urls == o.urls && username == o.username && password == o.password &&
         tls_cert_policy == o.tls_cert_policy && hostname == o.hostname &&
         tls_alpn_protocols == o.tls_alpn_protocols && tls_elliptic_curves == o.tls_elliptic_curves;
}

// Compares the six flags and both report intervals; one differing interval, such as 500 against
// 1000, makes the whole config unequal.
bool PeerConnectionInterface::MediaConfig::operator==(const MediaConfig& o) const {
  return enable_dscp == o.enable_dscp && enable_cpu_adaptation == o.enable_cpu_adaptation &&
         suspend_below_min_bitrate == o.suspend_below_min_bitrate &&
         enable_prerenderer_smoothing == o.enable_prerenderer_smoothing &&
         periodic_alr_bandwidth_probing == o.periodic_alr_bandwidth_probing &&
         experiment_cpu_load_estimator == o.experiment_cpu_load_estimator &&
         video_rtcp_report_interval_ms == o.video_rtcp_report_interval_ms &&
         audio_rtcp_report_interval_ms == o.audio_rtcp_report_interval_ms;
}

// Nested records use their own operators above. Optional fields are equal when both are empty or
// both hold equal values. turn_customizer compares pointers, so two customizers count as equal
// only when they are the same object.
bool PeerConnectionInterface::RTCConfiguration::operator==(const RTCConfiguration& o) const {
  // scoped_refptr compares the referenced objects' addresses, which is the
  // identity comparison certificates need.
  return adapter_callback_mode == o.adapter_callback_mode && ice_servers == o.ice_servers &&
         ice_transports_type == o.ice_transports_type && bundle_policy == o.bundle_policy &&
         rtcp_mux_policy == o.rtcp_mux_policy && certificates == o.certificates &&
         ice_candidate_pool_size == o.ice_candidate_pool_size && disable_ipv6 == o.disable_ipv6 &&
         disable_ipv6_on_wifi == o.disable_ipv6_on_wifi && max_ipv6_networks == o.max_ipv6_networks &&
         exclude_link_local_networks == o.exclude_link_local_networks &&
         enable_rtp_data_channel == o.enable_rtp_data_channel && disable_qz_sctp == o.disable_qz_sctp &&
         optimize_sctp == o.optimize_sctp && screencast_min_bitrate == o.screencast_min_bitrate &&
         combined_audio_video_bwe == o.combined_audio_video_bwe && enable_dtls_srtp == o.enable_dtls_srtp &&
         tcp_candidate_policy == o.tcp_candidate_policy && candidate_network_policy == o.candidate_network_policy &&
         audio_jitter_buffer_max_packets == o.audio_jitter_buffer_max_packets &&
         audio_jitter_buffer_fast_accelerate == o.audio_jitter_buffer_fast_accelerate &&
         audio_jitter_buffer_min_delay_ms == o.audio_jitter_buffer_min_delay_ms &&
         audio_jitter_buffer_enable_rtx_handling == o.audio_jitter_buffer_enable_rtx_handling &&
         ice_connection_receiving_timeout == o.ice_connection_receiving_timeout &&
         ice_backup_candidate_pair_ping_interval == o.ice_backup_candidate_pair_ping_interval &&
         continual_gathering_policy == o.continual_gathering_policy &&
         prefer_likely_candidate_pairs == o.prefer_likely_candidate_pairs && media_config == o.media_config &&
         prune_turn_ports == o.prune_turn_ports && turn_port_prune_policy == o.turn_port_prune_policy &&
         presume_writable_when_fully_relayed == o.presume_writable_when_fully_relayed &&
         enable_renomination == o.enable_renomination &&
         reselect_role_on_ice_restart == o.reselect_role_on_ice_restart &&
         surface_ice_candidates_on_ice_transport_type_changed ==
             o.surface_ice_candidates_on_ice_transport_type_changed &&
         ice_check_interval_strong_connectivity == o.ice_check_interval_strong_connectivity &&
         ice_check_interval_weak_connectivity == o.ice_check_interval_weak_connectivity &&
         ice_check_min_interval == o.ice_check_min_interval && ice_unwritable_timeout == o.ice_unwritable_timeout &&
         ice_unwritable_min_checks == o.ice_unwritable_min_checks && ice_inactive_timeout == o.ice_inactive_timeout &&
         stun_candidate_keepalive_interval == o.stun_candidate_keepalive_interval &&
         ice_regather_interval_range == o.ice_regather_interval_range && turn_customizer == o.turn_customizer &&
         network_preference == o.network_preference && sdp_semantics == o.sdp_semantics &&
         active_reset_srtp_params == o.active_reset_srtp_params && use_media_transport == o.use_media_transport &&
         use_media_transport_for_data_channels == o.use_media_transport_for_data_channels &&
         use_datagram_transport == o.use_datagram_transport &&
         use_datagram_transport_for_data_channels == o.use_datagram_transport_for_data_channels &&
         use_datagram_transport_for_data_channels_receive_only ==
             o.use_datagram_transport_for_data_channels_receive_only &&
         crypto_options == o.crypto_options && offer_extmap_allow_mixed == o.offer_extmap_allow_mixed &&
         turn_logging_id == o.turn_logging_id && implicit_rollback == o.implicit_rollback;
}

// Unset values stay unset: {min 30000, current 300000, max unset} becomes min 30000, start 300000,
// max unset.
RTCError PeerConnectionInterface::SetBitrate(const BitrateParameters& bitrate_parameters) {
  BitrateSettings settings;
  settings.min_bitrate_bps = bitrate_parameters.min_bitrate_bps;
  // The legacy "current" rate becomes the start rate; the names differ but the meaning is carried
  // over.
  settings.start_bitrate_bps = bitrate_parameters.current_bitrate_bps;
  settings.max_bitrate_bps = bitrate_parameters.max_bitrate_bps;
  // The argument's type selects the pure virtual overload, so the implementation's setter runs and
  // its error is returned unchanged.
  return SetBitrate(settings);
}

// Only the observer is set; every owned component starts empty.
PeerConnectionDependencies::PeerConnectionDependencies(PeerConnectionObserver* observer_in)
    : observer(observer_in) {}

// std::exchange nulls the source's observer, and the moved unique_ptrs leave their sources null,
// so the source holds nothing afterwards.
PeerConnectionDependencies::PeerConnectionDependencies(
    PeerConnectionDependencies&& other) noexcept
    : observer(std::exchange(other.observer, nullptr)),
      allocator(std::move(other.allocator)),
      socket_factory(std::move(other.socket_factory)),
      async_resolver_factory(std::move(other.async_resolver_factory)),
      cert_generator(std::move(other.cert_generator)),
      tls_cert_verifier(std::move(other.tls_cert_verifier)),
      video_bitrate_allocator_factory(std::move(other.video_bitrate_allocator_factory)) {}

// The components held before the assignment are destroyed, not kept or swapped into `other`.
PeerConnectionDependencies& PeerConnectionDependencies::operator=(
    PeerConnectionDependencies&& other) noexcept {
  // Without this check, moving *this into `released` would empty the object and then refill it
  // from itself, losing every component.
  if (this != &other) {
    // The components held so far are released when `released` goes, last
    // declared first, as at destruction.
    PeerConnectionDependencies released(std::move(*this));
    // Nulling the source's observer keeps the moved-from record from still naming it.
    observer = std::exchange(other.observer, nullptr);
    allocator = std::move(other.allocator);
    socket_factory = std::move(other.socket_factory);
    async_resolver_factory = std::move(other.async_resolver_factory);
    cert_generator = std::move(other.cert_generator);
    tls_cert_verifier = std::move(other.tls_cert_verifier);
    video_bitrate_allocator_factory = std::move(other.video_bitrate_allocator_factory);
  }
  // On self-assignment nothing changes and the object is returned as it was.
  return *this;
}

// Destroys the owned components; the observer is only a pointer and is not deleted.
PeerConnectionDependencies::~PeerConnectionDependencies() = default;

// All three threads start null and every component empty, which lets the factory use its own.
PeerConnectionFactoryDependencies::PeerConnectionFactoryDependencies() = default;

// The three thread pointers are exchanged for null, and the owned sources are moved, so the source
// record ends as if default-constructed.
PeerConnectionFactoryDependencies::PeerConnectionFactoryDependencies(
    PeerConnectionFactoryDependencies&& other) noexcept
    : network_thread(std::exchange(other.network_thread, nullptr)),
      worker_thread(std::exchange(other.worker_thread, nullptr)),
      signaling_thread(std::exchange(other.signaling_thread, nullptr)),
      task_queues(std::move(other.task_queues)),
      media_engine(std::move(other.media_engine)),
      call_factory(std::move(other.call_factory)),
      event_log_source(std::move(other.event_log_source)),
      fec_controller_source(std::move(other.fec_controller_source)),
      network_state_predictor_source(std::move(other.network_state_predictor_source)),
      network_controller_source(std::move(other.network_controller_source)),
      media_transport_source(std::move(other.media_transport_source)) {}

PeerConnectionFactoryDependencies& PeerConnectionFactoryDependencies::operator=(
    PeerConnectionFactoryDependencies&& other) noexcept {
  if (this != &other) {
    // Takes the current contents out first. They are released at the end of the if block, after
    // the new members are in place.
    PeerConnectionFactoryDependencies released(std::move(*this));
    // Exchanging rather than copying leaves `other` without threads, matching the move
    // constructor.
    network_thread = std::exchange(other.network_thread, nullptr);
    worker_thread = std::exchange(other.worker_thread, nullptr);
    signaling_thread = std::exchange(other.signaling_thread, nullptr);
    task_queues = std::move(other.task_queues);
    media_engine = std::move(other.media_engine);
    call_factory = std::move(other.call_factory);
    event_log_source = std::move(other.event_log_source);
    fec_controller_source = std::move(other.fec_controller_source);
    network_state_predictor_source = std::move(other.network_state_predictor_source);
    network_controller_source = std::move(other.network_controller_source);
    media_transport_source = std::move(other.media_transport_source);
  }
  // A self-assignment returns the record untouched.
  return *this;
}

// Releases the owned components in reverse order of declaration; the thread pointers are not owned
// and are left alone.
PeerConnectionFactoryDependencies::~PeerConnectionFactoryDependencies() = default;

}  // namespace vrtc
