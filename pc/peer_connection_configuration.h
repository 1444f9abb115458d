// What a peer connection makes of its RTCConfiguration: the checks applied
// before a configuration is taken, the ICE settings derived from it, the
// changes SetConfiguration accepts once a connection runs, and the port
// allocator's set-up from it (flags, candidate filter, servers, pool).
//
//   RTCError error = vrtc::ValidateConfiguration(config);
//   // Later, for SetConfiguration:
//   RTCErrorOr<RTCConfiguration> merged = vrtc::MergeConfigurationChange(
//       stored, requested, has_local_description, has_remote_description);
//   // On the network thread:
//   bool ipv6 = vrtc::InitializePortAllocator(allocator, stun, &turn, config, verifier);
#ifndef PC_PEER_CONNECTION_CONFIGURATION_H_
#define PC_PEER_CONNECTION_CONFIGURATION_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"

#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port_allocator.h"
#include "pc/media_session.h"

namespace vrtc {

// The candidate-gathering step delay of the port allocator, in ms: the
// process-wide configuration's default, below the allocator's own 1000.
constexpr uint32_t kCandidateGatherStepDelayMs = 500;

rtcmedia::IceConfig IceConfigFromConfiguration(const PeerConnectionInterface::RTCConfiguration& config);

// INVALID_PARAMETER when a regather interval range comes with GATHER_ONCE.
RTCError ValidateConfiguration(const PeerConnectionInterface::RTCConfiguration& config);

// The stored configuration with the fields a running connection may change
// taken from `requested`; an INVALID_MODIFICATION (changes refused after a
// local or remote description, media or datagram transport without
// max-bundle, any other field changed), a validation error or INVALID_RANGE
// (pool size outside 0..65535) otherwise. Each refusal is logged.
RTCErrorOr<PeerConnectionInterface::RTCConfiguration> MergeConfigurationChange(
    const PeerConnectionInterface::RTCConfiguration& stored,
    const PeerConnectionInterface::RTCConfiguration& requested, bool has_local_description,
    bool has_remote_description);

// Whether going from `before` to `after` changes what ICE gathers: the
// servers, the transport type or the pruning.
bool ConfigurationNeedsIceRestart(const PeerConnectionInterface::RTCConfiguration& before,
                                  const PeerConnectionInterface::RTCConfiguration& after);

// relay 4, no-host 6, all 7; none (or anything else) 0.
uint32_t CandidateFilterFor(PeerConnectionInterface::IceTransportsType type);

// Network thread. Initialises `allocator` and sets its flags, filter, step
// delay, IPv6 network limit and servers (each TURN server gets `verifier`)
// from `config`; true when IPv6 candidates stay enabled.
bool InitializePortAllocator(rtcmedia::PortAllocator* allocator, const rtcmedia::ServerAddresses& stun_servers,
                             std::vector<rtcmedia::RelayServerConfig>* turn_servers,
                             const PeerConnectionInterface::RTCConfiguration& config,
                             rtc::SSLCertificateVerifier* verifier);

// Network thread. The filter, the frozen pool once a local description
// exists, and the new servers and pool; false when the allocator refuses.
bool ReconfigurePortAllocator(rtcmedia::PortAllocator* allocator, const rtcmedia::ServerAddresses& stun_servers,
                              std::vector<rtcmedia::RelayServerConfig>* turn_servers,
                              const PeerConnectionInterface::RTCConfiguration& config,
                              bool has_local_description, rtc::SSLCertificateVerifier* verifier);

// The crypto options a connection uses: the configuration's when it brings
// some, else the factory's. Logs the GM-security flag after `log_prefix`
// with where the options came from ("from_config=1" or 0).
CryptoOptions ChooseCryptoOptions(const PeerConnectionInterface::RTCConfiguration& config,
                                  const PeerConnectionFactoryInterface::Options& factory_options,
                                  const char* log_prefix);

// The two datagram-transport trials' flags as a connection reads them.
struct DatagramTransportTrials {
  bool enabled = true;
  bool default_value = false;
  bool data_channels_enabled = true;
  bool data_channels_default_value = false;
  bool data_channels_receive_only = false;
};
// From the parameter texts of "VRTC-DatagramTransport" and
// "VRTC-DatagramTransportDataChannels" ("enabled:true,default_value:false").
DatagramTransportTrials ParseDatagramTransportTrials(const std::string& media_trial,
                                                     const std::string& data_channel_trial);

// What Initialize chooses for the transports and data channels.
struct TransportChoices {
  bool use_datagram_transport = false;
  bool use_datagram_transport_for_data_channels = false;
  bool use_datagram_transport_for_data_channels_receive_only = false;
  bool dtls_enabled = false;
  rtcmedia::DataChannelKind data_channel_kind = rtcmedia::DCT_NONE;
  // Whether the transport controller gets the SCTP transport factory.
  bool uses_sctp_factory = false;
};

// The datagram switches, DTLS and the data channel kind; empty (with an
// error or warning log) for a combination a connection refuses.
absl::optional<TransportChoices> ChooseTransports(const PeerConnectionInterface::RTCConfiguration& config,
                                                  const PeerConnectionFactoryInterface::Options& factory_options,
                                                  const DatagramTransportTrials& trials,
                                                  bool has_media_transport_factory, bool has_certificate_source);

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_CONFIGURATION_H_
