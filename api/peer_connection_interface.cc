#include "api/peer_connection_interface.h"

#include <utility>

namespace vrtc {

PeerConnectionInterface::RTCConfiguration::RTCConfiguration(RTCConfigurationType type) {
  if (type == RTCConfigurationType::kAggressive) {
    // Favour a fast, single-transport connection.
    bundle_policy = kBundlePolicyMaxBundle;
    rtcp_mux_policy = kRtcpMuxPolicyRequire;
    ice_connection_receiving_timeout = 1000;
  }
}

PeerConnectionDependencies::PeerConnectionDependencies(PeerConnectionObserver* observer_in)
    : observer(observer_in) {}

PeerConnectionDependencies::PeerConnectionDependencies(
    PeerConnectionDependencies&& other) noexcept
    : observer(std::exchange(other.observer, nullptr)),
      allocator(std::move(other.allocator)),
      socket_factory(std::move(other.socket_factory)),
      async_resolver_factory(std::move(other.async_resolver_factory)),
      cert_generator(std::move(other.cert_generator)),
      tls_cert_verifier(std::move(other.tls_cert_verifier)),
      video_bitrate_allocator_factory(std::move(other.video_bitrate_allocator_factory)) {}

PeerConnectionDependencies& PeerConnectionDependencies::operator=(
    PeerConnectionDependencies&& other) noexcept {
  if (this != &other) {
    // The components held so far are released when `released` goes, last
    // declared first, as at destruction.
    PeerConnectionDependencies released(std::move(*this));
    observer = std::exchange(other.observer, nullptr);
    allocator = std::move(other.allocator);
    socket_factory = std::move(other.socket_factory);
    async_resolver_factory = std::move(other.async_resolver_factory);
    cert_generator = std::move(other.cert_generator);
    tls_cert_verifier = std::move(other.tls_cert_verifier);
    video_bitrate_allocator_factory = std::move(other.video_bitrate_allocator_factory);
  }
  return *this;
}

PeerConnectionDependencies::~PeerConnectionDependencies() = default;

PeerConnectionFactoryDependencies::PeerConnectionFactoryDependencies() = default;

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
    PeerConnectionFactoryDependencies released(std::move(*this));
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
  return *this;
}

PeerConnectionFactoryDependencies::~PeerConnectionFactoryDependencies() = default;

}  // namespace vrtc
