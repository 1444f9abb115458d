/*
 * Holds the out-of-line special members of IceConfig and of the transport base, plus default
 * bodies for three of its virtual methods, so that subclasses need only implement the
 * parameter-based setters.
 */
#include "p2p/base/ice_transport_internal.h"

namespace rtcmedia {

IceConfig::IceConfig() = default;

// Each int argument makes its optional field present, so this form cannot leave those eight unset.
// Fields not listed keep their member defaults.
IceConfig::IceConfig(int receiving_timeout_ms,
                     int backup_connection_ping_interval,
                     ContinualGatheringPolicy gathering_policy,
                     bool prioritize_most_likely_candidate_pairs,
                     int stable_writable_connection_ping_interval_ms,
                     bool presume_writable_when_fully_relayed,
                     int regather_on_failed_networks_interval_ms,
                     int receiving_switching_delay_ms)
    : receiving_timeout(receiving_timeout_ms),
      backup_connection_ping_interval(backup_connection_ping_interval),
      continual_gathering_policy(gathering_policy),
      prioritize_most_likely_candidate_pairs(prioritize_most_likely_candidate_pairs),
      stable_writable_connection_ping_interval(stable_writable_connection_ping_interval_ms),
      presume_writable_when_fully_relayed(presume_writable_when_fully_relayed),
      regather_on_failed_networks_interval(regather_on_failed_networks_interval_ms),
      receiving_switching_delay(receiving_switching_delay_ms) {}

IceConfig::IceConfig(const IceConfig&) = default;
IceConfig& IceConfig::operator=(const IceConfig&) = default;
IceConfig::~IceConfig() = default;

IceTransportInternal::IceTransportInternal() = default;
IceTransportInternal::~IceTransportInternal() = default;

// Accepts the type and ignores it; RFC5245 is the enum's only value.
void IceTransportInternal::SetIceProtocolType(IceProtocolType /*type*/) {}

// Both credential setters forward to the pure virtual parameter setters with renomination false. A
// subclass that overrides only SetIceParameters and SetRemoteIceParameters therefore handles both
// entry points.
void IceTransportInternal::SetIceCredentials(const std::string& ice_ufrag,
                                             const std::string& ice_pwd) {
  SetIceParameters(IceParameters(ice_ufrag, ice_pwd, false));
}

void IceTransportInternal::SetRemoteIceCredentials(const std::string& ice_ufrag,
                                                   const std::string& ice_pwd) {
  SetRemoteIceParameters(IceParameters(ice_ufrag, ice_pwd, false));
}

}  // namespace rtcmedia
