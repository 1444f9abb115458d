/*
 * Turns a peer connection configuration into the settings its parts use, and polices later changes
 * to it. MergeConfigurationChange first refuses edits to fields that are frozen once descriptions
 * are set. It then copies only the changeable fields onto the stored configuration and refuses the
 * request if anything else differs, before validating the result. IceConfigFromConfiguration and
 * the two port allocator functions derive ICE and candidate-gathering settings:
 * InitializePortAllocator for first set-up, ReconfigurePortAllocator for later changes.
 * ChooseTransports combines the configuration, factory options and the trials parsed by
 * ParseDatagramTransportTrials into transport, DTLS and data channel choices, or nullopt when they
 * conflict.
 */
#include "pc/peer_connection_configuration.h"

#include <string>
#include <utility>

#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;

// Inclusive upper bound on ice_candidate_pool_size, enforced in MergeConfigurationChange.
constexpr int kMaxCandidatePoolSize = 65535;

// PORTALLOCATOR_* flags this set-up touches.
constexpr uint32_t kUseIpv6 = 0x40;
constexpr uint32_t kUseIpv6OnWifi = 0x4000;
constexpr uint32_t kOmitTcp = 0x8;
constexpr uint32_t kOmitCostlyNetworks = 0x2000;
constexpr uint32_t kOmitLinkLocal = 0x10000;

// Logs the message at error level and returns it as the error.
RTCError Refuse(RTCErrorType type, const char* message) {
  RTC_LOG(LS_ERROR) << message;
  return RTCError(type, message);
}

// Pruning is on with either the boolean flag or the priority-based prune policy.
bool PruneTurnPorts(const Configuration& config) {
  return config.prune_turn_ports || config.turn_port_prune_policy == PeerConnectionInterface::PRUNE_BASED_ON_PRIORITY;
}

// Unset datagram options count as false.
bool AsksForTransportExtension(const Configuration& config) {
  return config.use_media_transport || config.use_media_transport_for_data_channels ||
         config.use_datagram_transport.value_or(false) ||
         config.use_datagram_transport_for_data_channels.value_or(false);
}

// A field a running connection may not change: refused after the local
// description with `after_local`, after the remote one with `after_remote`
// (when given).
template <typename T>
RTCError CheckFrozen(const T& stored, const T& requested, bool has_local, bool has_remote,
                     const char* after_local, const char* after_remote) {
  // Equal values always pass. A change fails once a local description exists, and with only a
  // remote one just when after_remote is given. Example: changing pool size with only a remote
  // description passes.
  if (stored == requested) return RTCError::OK();
  if (has_local) return Refuse(RTCErrorType::INVALID_MODIFICATION, after_local);
  if (has_remote && after_remote) return Refuse(RTCErrorType::INVALID_MODIFICATION, after_remote);
  return RTCError::OK();
}

// Overwrites the verifier on every TURN server in the caller's vector.
void GiveVerifier(std::vector<rtcmedia::RelayServerConfig>* turn_servers, rtc::SSLCertificateVerifier* verifier) {
  for (rtcmedia::RelayServerConfig& server : *turn_servers) server.tls_cert_verifier = verifier;
}

}  // namespace

rtcmedia::IceConfig IceConfigFromConfiguration(const Configuration& config) {
  rtcmedia::IceConfig ice;
  // A value of -1 leaves the IceConfig default in place, for both the receiving timeout and the
  // backup ping interval.
  if (config.ice_connection_receiving_timeout != -1) ice.receiving_timeout = config.ice_connection_receiving_timeout;
  if (config.ice_backup_candidate_pair_ping_interval != -1) {
    ice.backup_connection_ping_interval = config.ice_backup_candidate_pair_ping_interval;
  }
  // Only GATHER_CONTINUALLY gathers continually; any other policy gathers once.
  ice.continual_gathering_policy = config.continual_gathering_policy == PeerConnectionInterface::GATHER_CONTINUALLY
                                       ? rtcmedia::GATHER_CONTINUALLY
                                       : rtcmedia::GATHER_ONCE;
  ice.prioritize_most_likely_candidate_pairs = config.prefer_likely_candidate_pairs;
  ice.presume_writable_when_fully_relayed = config.presume_writable_when_fully_relayed;
  ice.surface_ice_candidates_on_ice_transport_type_changed =
      config.surface_ice_candidates_on_ice_transport_type_changed;
  // The regather range is copied as a (min, max) pair only when set.
  if (config.ice_regather_interval_range) {
    ice.regather_all_networks_interval_range =
        std::make_pair(config.ice_regather_interval_range->min, config.ice_regather_interval_range->max);
  }
  ice.ice_check_interval_strong_connectivity = config.ice_check_interval_strong_connectivity;
  ice.ice_check_interval_weak_connectivity = config.ice_check_interval_weak_connectivity;
  ice.ice_check_min_interval = config.ice_check_min_interval;
  ice.ice_unwritable_timeout = config.ice_unwritable_timeout;
  ice.ice_unwritable_min_checks = config.ice_unwritable_min_checks;
  ice.ice_inactive_timeout = config.ice_inactive_timeout;
  ice.stun_keepalive_interval = config.stun_candidate_keepalive_interval;
  ice.network_preference = config.network_preference;
  return ice;
}

RTCError ValidateConfiguration(const Configuration& config) {
  // A regather interval range is useless with one-time gathering, so the pair is refused.
  if (config.ice_regather_interval_range && config.continual_gathering_policy == PeerConnectionInterface::GATHER_ONCE) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "ice_regather_interval_range specified but continual gathering policy is GATHER_ONCE");
  }
  return RTCError::OK();
}

RTCErrorOr<Configuration> MergeConfigurationChange(const Configuration& stored, const Configuration& requested,
                                                   bool has_local_description, bool has_remote_description) {
  const bool l = has_local_description;
  const bool r = has_remote_description;
  // Every frozen check is evaluated, and the first failure in array order is returned. Pool size
  // and crypto options freeze only after the local description.
  const RTCError frozen[] = {
      CheckFrozen(stored.ice_candidate_pool_size, requested.ice_candidate_pool_size, l, false,
                  "Can't change candidate pool size after calling SetLocalDescription.", nullptr),
      CheckFrozen(stored.use_media_transport, requested.use_media_transport, l, r,
                  "Can't change media_transport after calling SetLocalDescription.",
                  "Can't change media_transport after calling SetRemoteDescription."),
      CheckFrozen(stored.use_media_transport_for_data_channels, requested.use_media_transport_for_data_channels, l,
                  r, "Can't change media_transport_for_data_channels after calling SetLocalDescription.",
                  "Can't change media_transport_for_data_channels after calling SetRemoteDescription."),
      CheckFrozen(stored.crypto_options, requested.crypto_options, l, false,
                  "Can't change crypto_options after calling SetLocalDescription.", nullptr),
      CheckFrozen(stored.use_datagram_transport, requested.use_datagram_transport, l, r,
                  "Can't change use_datagram_transport after calling SetLocalDescription.",
                  "Can't change use_datagram_transport after calling SetRemoteDescription."),
      CheckFrozen(stored.use_datagram_transport_for_data_channels, requested.use_datagram_transport_for_data_channels,
                  l, r, "Can't change use_datagram_transport_for_data_channels after calling SetLocalDescription.",
                  "Can't change use_datagram_transport_for_data_channels after calling SetRemoteDescription."),
      CheckFrozen(stored.use_datagram_transport_for_data_channels_receive_only,
                  requested.use_datagram_transport_for_data_channels_receive_only, l, r,
                  "Can't change use_datagram_transport_for_data_channels_receive_only after calling "
                  "SetLocalDescription.",
                  "Can't change use_datagram_transport_for_data_channels_receive_only after calling "
                  "SetRemoteDescription."),
  };
  for (const RTCError& error : frozen) {
    if (!error.ok()) return RTCError(error.type(), error.message());
  }
  // Checked on the requested configuration even if these fields did not change.
  if (AsksForTransportExtension(requested) &&
      requested.bundle_policy != PeerConnectionInterface::kBundlePolicyMaxBundle) {
    return Refuse(RTCErrorType::INVALID_MODIFICATION, "Media transport requires MaxBundle policy.");
  }

  // Starts from the stored configuration and overwrites only the changeable fields. Any remaining
  // difference means the request edited another field, such as bundle_policy, and is refused.
  Configuration modified = stored;
  modified.ice_servers = requested.ice_servers;
  modified.ice_transports_type = requested.ice_transports_type;
  modified.ice_candidate_pool_size = requested.ice_candidate_pool_size;
  modified.prune_turn_ports = requested.prune_turn_ports;
  modified.turn_port_prune_policy = requested.turn_port_prune_policy;
  modified.surface_ice_candidates_on_ice_transport_type_changed =
      requested.surface_ice_candidates_on_ice_transport_type_changed;
  modified.ice_check_interval_strong_connectivity = requested.ice_check_interval_strong_connectivity;
  modified.ice_check_interval_weak_connectivity = requested.ice_check_interval_weak_connectivity;
  modified.ice_check_min_interval = requested.ice_check_min_interval;
  modified.ice_unwritable_timeout = requested.ice_unwritable_timeout;
  modified.ice_unwritable_min_checks = requested.ice_unwritable_min_checks;
  modified.ice_inactive_timeout = requested.ice_inactive_timeout;
  modified.stun_candidate_keepalive_interval = requested.stun_candidate_keepalive_interval;
  modified.active_reset_srtp_params = requested.active_reset_srtp_params;
  modified.use_media_transport = requested.use_media_transport;
  modified.use_media_transport_for_data_channels = requested.use_media_transport_for_data_channels;
  modified.use_datagram_transport = requested.use_datagram_transport;
  modified.use_datagram_transport_for_data_channels = requested.use_datagram_transport_for_data_channels;
  modified.use_datagram_transport_for_data_channels_receive_only =
      requested.use_datagram_transport_for_data_channels_receive_only;
  modified.turn_customizer = requested.turn_customizer;
  modified.network_preference = requested.network_preference;
  modified.turn_logging_id = requested.turn_logging_id;
  if (modified != requested) {
    return Refuse(RTCErrorType::INVALID_MODIFICATION, "Modifying the configuration in an unsupported way.");
  }
  RTCError validation = ValidateConfiguration(modified);
  if (!validation.ok()) return validation;
  // The accepted range is 0 to 65535 inclusive. Example: -1 or 70000 returns INVALID_RANGE with no
  // message.
  if (modified.ice_candidate_pool_size < 0 || modified.ice_candidate_pool_size > kMaxCandidatePoolSize) {
    return RTCError(RTCErrorType::INVALID_RANGE);
  }
  return modified;
}

// A restart is needed when the servers, transport type or effective pruning change. Switching from
// prune_turn_ports=true to priority pruning keeps pruning on, so no restart.
bool ConfigurationNeedsIceRestart(const Configuration& before, const Configuration& after) {
  return before.ice_servers != after.ice_servers || before.ice_transports_type != after.ice_transports_type ||
         PruneTurnPorts(before) != PruneTurnPorts(after);
}

// Relay gives relay only and no-host gives all but host. kNone and any other value give CF_NONE.
uint32_t CandidateFilterFor(PeerConnectionInterface::IceTransportsType type) {
  switch (type) {
    case PeerConnectionInterface::kRelay:
      return rtcmedia::CF_RELAY;
    case PeerConnectionInterface::kNoHost:
      return rtcmedia::CF_ALL & ~rtcmedia::CF_HOST;
    case PeerConnectionInterface::kAll:
      return rtcmedia::CF_ALL;
    case PeerConnectionInterface::kNone:
      break;
  }
  return rtcmedia::CF_NONE;
}

bool InitializePortAllocator(rtcmedia::PortAllocator* allocator, const rtcmedia::ServerAddresses& stun_servers,
                             std::vector<rtcmedia::RelayServerConfig>* turn_servers, const Configuration& config,
                             rtc::SSLCertificateVerifier* verifier) {
  allocator->Initialize();
  // IPv6 and IPv6 on Wi-Fi start enabled, then may be removed. A field trial value beginning with
  // "Disabled" removes IPv6, as does disable_ipv6.
  uint32_t flags = allocator->flags() | kUseIpv6 | kUseIpv6OnWifi;
  if (config.disable_ipv6 || FindFieldTrial("VRTC-IPv6Default").rfind("Disabled", 0) == 0) flags &= ~kUseIpv6;
  if (config.disable_ipv6_on_wifi) {
    flags &= ~kUseIpv6OnWifi;
    RTC_LOG(LS_INFO) << "IPv6 candidates on Wi-Fi are disabled.";
  }
  if (config.tcp_candidate_policy == PeerConnectionInterface::kTcpCandidatePolicyDisabled) {
    flags |= kOmitTcp;
    RTC_LOG(LS_INFO) << "TCP candidates are disabled.";
  }
  if (config.candidate_network_policy == PeerConnectionInterface::kCandidateNetworkPolicyLowCost) {
    flags |= kOmitCostlyNetworks;
    RTC_LOG(LS_INFO) << "Do not gather candidates on high-cost networks";
  }
  if (config.exclude_link_local_networks) {
    flags |= kOmitLinkLocal;
    RTC_LOG(LS_INFO) << "Disable candidates on link-local network interfaces.";
  }
  allocator->set_flags(flags);
  // Step delay, candidate filter, IPv6 network cap and servers are applied after the flags are
  // set.
  allocator->set_step_delay(kCandidateGatherStepDelayMs);
  allocator->SetCandidateFilter(CandidateFilterFor(config.ice_transports_type));
  allocator->set_max_ipv6_networks(config.max_ipv6_networks);
  GiveVerifier(turn_servers, verifier);
  allocator->SetConfiguration(stun_servers, *turn_servers, config.ice_candidate_pool_size, PruneTurnPorts(config),
                              config.turn_customizer, config.stun_candidate_keepalive_interval);
  // Reports whether IPv6 stayed enabled after every adjustment.
  return (flags & kUseIpv6) != 0;
}

bool ReconfigurePortAllocator(rtcmedia::PortAllocator* allocator, const rtcmedia::ServerAddresses& stun_servers,
                              std::vector<rtcmedia::RelayServerConfig>* turn_servers, const Configuration& config,
                              bool has_local_description, rtc::SSLCertificateVerifier* verifier) {
  // Only the filter and server settings are reapplied; the allocator flags stay as set at
  // initialization.
  allocator->SetCandidateFilter(CandidateFilterFor(config.ice_transports_type));
  // With a local description, the candidate pool is frozen before the new server set is applied.
  if (has_local_description) allocator->FreezeCandidatePool();
  GiveVerifier(turn_servers, verifier);
  return allocator->SetConfiguration(stun_servers, *turn_servers, config.ice_candidate_pool_size,
                                     PruneTurnPorts(config), config.turn_customizer,
                                     config.stun_candidate_keepalive_interval);
}

CryptoOptions ChooseCryptoOptions(const Configuration& config,
                                  const PeerConnectionFactoryInterface::Options& factory_options,
                                  const char* log_prefix) {
  // crypto_options from the configuration wins when set; otherwise the factory's options apply.
  // The prefix tags the log line.
  const bool from_config = config.crypto_options.has_value();
  const CryptoOptions chosen = from_config ? *config.crypto_options : factory_options.crypto_options;
  RTC_LOG(LS_INFO) << log_prefix << " enable_gm_security=" << static_cast<int>(chosen.srtp.enable_gm_security)
                   << " from_config=" << static_cast<int>(from_config);
  return chosen;
}

// Each trial string is parsed separately, and keys it omits keep their defaults: enabled true,
// default_value false, receive_only false.
DatagramTransportTrials ParseDatagramTransportTrials(const std::string& media_trial,
                                                     const std::string& data_channel_trial) {
  FieldTrialParameter<bool> enabled("enabled", true);
  FieldTrialParameter<bool> default_value("default_value", false);
  ParseFieldTrialParameters({&enabled, &default_value}, media_trial);
  FieldTrialParameter<bool> data_enabled("enabled", true);
  FieldTrialParameter<bool> data_default_value("default_value", false);
  FieldTrialParameter<bool> receive_only("receive_only", false);
  ParseFieldTrialParameters({&data_enabled, &data_default_value, &receive_only}, data_channel_trial);
  DatagramTransportTrials trials;
  trials.enabled = enabled.Get();
  trials.default_value = default_value.Get();
  trials.data_channels_enabled = data_enabled.Get();
  trials.data_channels_default_value = data_default_value.Get();
  trials.data_channels_receive_only = receive_only.Get();
  return trials;
}

absl::optional<TransportChoices> ChooseTransports(const Configuration& config,
                                                  const PeerConnectionFactoryInterface::Options& factory_options,
                                                  const DatagramTransportTrials& trials,
                                                  bool has_media_transport_factory, bool has_certificate_source) {
  TransportChoices choices;
  // Datagram transport needs the trial enabled, then uses the config value or else the trial
  // default. Example: trial enabled with default true and config unset gives true; a disabled
  // trial gives false.
  choices.use_datagram_transport = trials.enabled && config.use_datagram_transport.value_or(trials.default_value);
  choices.use_datagram_transport_for_data_channels =
      trials.data_channels_enabled &&
      config.use_datagram_transport_for_data_channels.value_or(trials.data_channels_default_value);
  // Receive-only is not gated by the trial's enabled flag.
  choices.use_datagram_transport_for_data_channels_receive_only =
      config.use_datagram_transport_for_data_channels_receive_only.value_or(trials.data_channels_receive_only);

  if (choices.use_datagram_transport || choices.use_datagram_transport_for_data_channels ||
      config.use_media_transport || config.use_media_transport_for_data_channels) {
    if (!has_media_transport_factory) {
      RTC_LOG(LS_ERROR) << "Media or datagram transport requested, but the factory has no media transport factory";
      return absl::nullopt;
    }
    // Media transport fails only when DTLS is explicitly true; unset passes.
    if ((config.use_media_transport || config.use_media_transport_for_data_channels) &&
        config.enable_dtls_srtp.value_or(false)) {
      RTC_LOG(LS_WARNING) << "When media transport is used, SDES must be enabled. Set configuration.enable_dtls_srtp "
                             "to false. use_media_transport="
                          << static_cast<int>(config.use_media_transport)
                          << ", use_media_transport_for_data_channels="
                          << static_cast<int>(config.use_media_transport_for_data_channels);
      return absl::nullopt;
    }
  }

  // With encryption disabled in the factory, dtls_enabled keeps its default. Otherwise it takes
  // the config value, or whether a certificate source exists.
  if (!factory_options.disable_encryption) {
    choices.dtls_enabled = config.enable_dtls_srtp.value_or(has_certificate_source);
  }

  // The data channel kind is chosen by precedence: datagram transport, then media transport, then
  // RTP, then SCTP unless disabled. If none apply, the kind keeps its default.
  if (choices.use_datagram_transport_for_data_channels) {
    if (config.enable_rtp_data_channel) {
      RTC_LOG(LS_ERROR) << "enable_rtp_data_channel and use_datagram_transport_for_data_channels are incompatible "
                           "and cannot both be set to true";
      return absl::nullopt;
    }
    // DTLS explicitly false means datagram transport only; unset or true adds an SCTP fallback.
    if (config.enable_dtls_srtp.has_value() && !*config.enable_dtls_srtp) {
      RTC_LOG(LS_INFO) << "Using data channel transport with no fallback";
      choices.data_channel_kind = rtcmedia::DCT_DATA_CHANNEL_TRANSPORT;
    } else {
      RTC_LOG(LS_INFO) << "Using data channel transport with fallback to SCTP";
      choices.data_channel_kind = rtcmedia::DCT_DATA_CHANNEL_TRANSPORT_SCTP;
      choices.uses_sctp_factory = true;
    }
  } else if (config.use_media_transport_for_data_channels) {
    if (config.enable_rtp_data_channel) {
      RTC_LOG(LS_ERROR) << "enable_rtp_data_channel and use_media_transport_for_data_channels are incompatible and "
                           "cannot both be set to true";
      return absl::nullopt;
    }
    choices.data_channel_kind = rtcmedia::DCT_MEDIA_TRANSPORT;
  } else if (config.enable_rtp_data_channel) {
    choices.data_channel_kind = rtcmedia::DCT_RTP;
  } else if (!factory_options.disable_sctp_data_channels) {
    // SCTP runs over DTLS when DTLS is enabled, else uses the SRTP variant.
    choices.data_channel_kind = choices.dtls_enabled ? rtcmedia::DCT_SCTP : rtcmedia::DCT_SRTP_SCTP;
    choices.uses_sctp_factory = true;
  }
  return choices;
}

}  // namespace vrtc
