// vrtc::NetworkControllerInterface: the send-side congestion controller of a
// call, fed one event record at a time, and the factory a call's send
// transport controller makes it with (optionally injected).
//
// Every event returns the changes it causes; the caller applies them to the
// pacer and the target-rate observers.
//
//   vrtc::NetworkControllerConfig config;
//   config.constraints.starting_rate = vrtc::DataRate::KilobitsPerSec(300);
//   auto controller = factory->Create(config);
//   vrtc::NetworkControlUpdate update = controller->OnProcessInterval(interval);
//   if (update.target_rate) observer->OnTargetTransferRate(*update.target_rate);
#ifndef API_TRANSPORT_NETWORK_CONTROL_H_
#define API_TRANSPORT_NETWORK_CONTROL_H_

#include <stdint.h>

#include <memory>

#include "api/transport/network_types.h"
#include "api/units/time_delta.h"

namespace vrtc {

struct NetworkStateEstimate;
class RtcEventLog;
class VrtcKeyValueConfig;

struct NetworkControllerConfig {
  TargetRateConstraints constraints;
  StreamsConfig stream_based_config;
  // Copied along with the rest; the send transport controller puts 40000 here.
  int64_t reserved_value = 0;
  // Field-trial lookup for the controller's parts; not owned.
  const VrtcKeyValueConfig* key_value_config = nullptr;
  // Not owned; may be null.
  RtcEventLog* event_log = nullptr;
};

class NetworkControllerInterface {
 public:
  virtual ~NetworkControllerInterface() = default;

  virtual NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) = 0;
  virtual NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) = 0;
  // `adapter_type` is an rtc::AdapterType value.
  virtual NetworkControlUpdate OnAdapterType(int adapter_type) = 0;
  virtual NetworkControlUpdate OnProcessInterval(ProcessInterval msg) = 0;
  virtual NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) = 0;
  virtual NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) = 0;
  virtual NetworkControlUpdate OnSentPacket(SentPacket msg) = 0;
  virtual NetworkControlUpdate OnReceivedPacket(ReceivedPacket msg) = 0;
  virtual NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) = 0;
  virtual NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) = 0;
  virtual NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) = 0;
  virtual NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) = 0;
  virtual NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) = 0;
  virtual NetworkControlUpdate OnStreamProbe(StreamProbeRequest msg) = 0;
};

// Owned through this base, so deleting a derived factory here is safe.
class NetworkControllerFactoryInterface {
 public:
  virtual ~NetworkControllerFactoryInterface() = default;
  virtual std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) = 0;
  // How often the controller wants OnProcessInterval.
  virtual TimeDelta GetProcessInterval() const = 0;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_NETWORK_CONTROL_H_
