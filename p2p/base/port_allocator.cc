/*
 * Holds the allocator's shared state: a value type for relay server settings, a session base class
 * whose optional hooks do nothing by default, and an allocator that keeps a pool of sessions that
 * have already started gathering. SetConfiguration stores the servers and grows or shrinks the
 * pool, and each new pooled session gets random ICE credentials. TakePooledSession removes a
 * session from the pool, gives it the caller's credentials and the current candidate filter, and
 * hands it out. SanitizeCandidate uses the filter, the flags and the mDNS setting to decide what a
 * candidate may reveal.
 */
#include "p2p/base/port_allocator.h"

#include <utility>

#include "p2p/base/ice_credentials_iterator.h"
#include "p2p/base/port.h"
#include "rtc_base/logging.h"

namespace rtcmedia {

RelayServerConfig::RelayServerConfig(RelayType type) : type(type) {}

// Shorthand for one TURN server at a single address and protocol; priority keeps its default.
RelayServerConfig::RelayServerConfig(const rtc::SocketAddress& address,
                                     const std::string& username,
                                     const std::string& password,
                                     ProtocolType proto)
    : type(RELAY_TURN), credentials(username, password) {
  ports.push_back(ProtocolAddress(address, proto));
}

RelayServerConfig::RelayServerConfig(const RelayServerConfig&) = default;
RelayServerConfig& RelayServerConfig::operator=(const RelayServerConfig&) = default;
RelayServerConfig::~RelayServerConfig() = default;

// SetConfiguration compares server lists with this to decide whether the pool is stale, so type,
// the ordered port list, credentials and priority must all match.
bool RelayServerConfig::operator==(const RelayServerConfig& o) const {
  return type == o.type && ports == o.ports && credentials == o.credentials &&
         priority == o.priority;
}

// ---------------------------------------------------------------------------
// PortAllocatorSession

PortAllocatorSession::PortAllocatorSession(const std::string& content_name,
                                           int component,
                                           const std::string& ice_ufrag,
                                           const std::string& ice_pwd,
                                           uint32_t flags)
    : flags_(flags),
      content_name_(content_name),
      component_(component),
      ice_ufrag_(ice_ufrag),
      ice_pwd_(ice_pwd) {}

PortAllocatorSession::~PortAllocatorSession() = default;

// The fields are stored before the hook runs, so UpdateIceParametersInternal sees the new values;
// TakePooledSession relies on this to replace a pooled session's random credentials.
void PortAllocatorSession::SetIceParameters(const std::string& content_name,
                                            int component,
                                            const std::string& ice_ufrag,
                                            const std::string& ice_pwd) {
  content_name_ = content_name;
  component_ = component;
  ice_ufrag_ = ice_ufrag;
  ice_pwd_ = ice_pwd;
  UpdateIceParametersInternal();
}

// Defaults for subclasses that override nothing: such a session is never reported cleared or
// stopped, and regathering, stats, keepalive changes and pruning do nothing.
bool PortAllocatorSession::IsCleared() const { return false; }
bool PortAllocatorSession::IsStopped() const { return false; }
void PortAllocatorSession::RegatherOnFailedNetworks() {}
void PortAllocatorSession::RegatherOnAllNetworks() {}
void PortAllocatorSession::GetCandidateStatsFromReadyPorts(
    std::vector<CandidateStats>* /*candidate_stats_list*/) const {}
void PortAllocatorSession::SetStunKeepaliveIntervalForReadyPorts(
    const absl::optional<int>& /*stun_keepalive_interval*/) {}
void PortAllocatorSession::PruneAllPorts() {}
uint32_t PortAllocatorSession::generation() { return generation_; }
void PortAllocatorSession::set_generation(uint32_t generation) { generation_ = generation; }
void PortAllocatorSession::UpdateIceParametersInternal() {}

// ---------------------------------------------------------------------------
// PortAllocator

PortAllocator::PortAllocator() = default;
PortAllocator::~PortAllocator() = default;

void PortAllocator::Initialize() { initialized_ = true; }

void PortAllocator::set_restrict_ice_credentials_change(bool value) {
  restrict_ice_credentials_change_ = value;
}

void PortAllocator::GetCandidateStatsFromPooledSessions(
    std::vector<CandidateStats>* candidate_stats_list) {
  for (const auto& session : pooled_sessions_) {
    session->GetCandidateStatsFromReadyPorts(candidate_stats_list);
  }
}

// An inverted range is rejected and the stored range is kept; equal bounds, e.g. (5000, 5000),
// allow exactly one port.
bool PortAllocator::SetPortRange(int min_port, int max_port) {
  if (min_port > max_port) return false;
  min_port_ = min_port;
  max_port_ = max_port;
  return true;
}

// The servers and the pruning flag are stored first, so they change even when the call then
// returns false.
bool PortAllocator::SetConfiguration(const ServerAddresses& stun_servers,
                                     const std::vector<RelayServerConfig>& turn_servers,
                                     int candidate_pool_size,
                                     bool prune_turn_ports,
                                     vrtc::TurnCustomizer* turn_customizer,
                                     const absl::optional<int>& stun_candidate_keepalive_interval) {
  const bool servers_changed = stun_servers != stun_servers_ || turn_servers != turn_servers_;
  stun_servers_ = stun_servers;
  turn_servers_ = turn_servers;
  prune_turn_ports_ = prune_turn_ports;

  // Once frozen, only a request for the same size succeeds, and the pool itself is left untouched.
  if (candidate_pool_frozen_) {
    if (candidate_pool_size != candidate_pool_size_) {
      RTC_LOG(LS_ERROR) << "Trying to change candidate pool size after pool was frozen.";
      return false;
    }
    return true;
  }
  if (candidate_pool_size < 0) {
    RTC_LOG(LS_ERROR) << "Can't set negative pool size.";
    return false;
  }

  candidate_pool_size_ = candidate_pool_size;
  // Sessions gathered with the old servers would hand out stale candidates.
  if (servers_changed) pooled_sessions_.clear();

  turn_customizer_ = turn_customizer;

  // Trims from the back, so the front sessions, which are handed out first, survive; a pool of 3
  // reduced to 1 keeps only the first.
  while (static_cast<int>(pooled_sessions_.size()) > candidate_pool_size_) {
    pooled_sessions_.pop_back();
  }

  // The sessions already in the pool pick up the new keepalive interval here.
  stun_candidate_keepalive_interval_ = stun_candidate_keepalive_interval;
  for (const auto& session : pooled_sessions_) {
    session->SetStunKeepaliveIntervalForReadyPorts(stun_candidate_keepalive_interval_);
  }

  // Each added session gets fresh random credentials, an empty content name and component 0 until
  // it is taken, and starts gathering at once.
  while (static_cast<int>(pooled_sessions_.size()) < candidate_pool_size_) {
    const IceParameters credentials = IceCredentialsIterator::CreateRandomIceCredentials();
    PortAllocatorSession* session =
        CreateSessionInternal("", 0, credentials.ufrag, credentials.pwd);
    session->set_pooled(true);
    session->StartGettingPorts();
    pooled_sessions_.push_back(std::unique_ptr<PortAllocatorSession>(session));
  }
  return true;
}

std::unique_ptr<PortAllocatorSession> PortAllocator::CreateSession(const std::string& content_name,
                                                                   int component,
                                                                   const std::string& ice_ufrag,
                                                                   const std::string& ice_pwd) {
  std::unique_ptr<PortAllocatorSession> session(
      CreateSessionInternal(content_name, component, ice_ufrag, ice_pwd));
  // Sessions made directly get the current filter too, just as taken pooled sessions do.
  session->SetCandidateFilter(candidate_filter_);
  return session;
}

std::unique_ptr<PortAllocatorSession> PortAllocator::TakePooledSession(
    const std::string& content_name,
    int component,
    const std::string& ice_ufrag,
    const std::string& ice_pwd) {
  // Without the restriction, the front session is taken whatever its credentials. With it, only a
  // session whose ufrag and password both match is taken; otherwise null is returned.
  if (pooled_sessions_.empty()) return nullptr;
  auto it = pooled_sessions_.begin();
  if (restrict_ice_credentials_change_) {
    for (; it != pooled_sessions_.end(); ++it) {
      if ((*it)->ice_ufrag() == ice_ufrag && (*it)->ice_pwd() == ice_pwd) break;
    }
    if (it == pooled_sessions_.end()) return nullptr;
  }
  // The session leaves the pool before it is reconfigured. The filter is set again because it may
  // have changed since the session was pooled.
  std::unique_ptr<PortAllocatorSession> session = std::move(*it);
  pooled_sessions_.erase(it);
  session->SetIceParameters(content_name, component, ice_ufrag, ice_pwd);
  session->set_pooled(false);
  session->SetCandidateFilter(candidate_filter_);
  return session;
}

// Shows, without giving up ownership, the session that an unrestricted TakePooledSession would
// return next.
const PortAllocatorSession* PortAllocator::GetPooledSession() const {
  return pooled_sessions_.empty() ? nullptr : pooled_sessions_.front().get();
}

std::vector<IceParameters> PortAllocator::GetPooledIceCredentials() {
  std::vector<IceParameters> list;
  for (const auto& session : pooled_sessions_) {
    list.push_back(IceParameters(session->ice_ufrag(), session->ice_pwd(), false));
  }
  return list;
}

void PortAllocator::DiscardCandidatePool() { pooled_sessions_.clear(); }

// Setting the current filter again emits nothing; listeners receive the old and new values, in
// that order.
void PortAllocator::SetCandidateFilter(uint32_t filter) {
  if (candidate_filter_ == filter) return;
  const uint32_t previous = candidate_filter_;
  candidate_filter_ = filter;
  SignalCandidateFilterChanged(previous, filter);
}

bool PortAllocator::MdnsObfuscationEnabled() const { return false; }

Candidate PortAllocator::SanitizeCandidate(const Candidate& c) const {
  const bool mdns = MdnsObfuscationEnabled();
  // A host address is hidden behind its mDNS name when obfuscation is on.
  const bool use_hostname_address = c.type() == LOCAL_PORT_TYPE && mdns;
  bool filter_related_address = false;
  // If both flags are set, the related address is hidden even when CF_HOST is in the filter. With
  // only one of them set, CF_HOST present and mDNS off, it is shown.
  if (c.type() == STUN_PORT_TYPE) {
    // The related address of a reflexive candidate is a host address: shown
    // only while host candidates themselves are shown in the clear.
    const uint32_t both = PORTALLOCATOR_ANY_ADDRESS_ONLY | PORTALLOCATOR_OMIT_DEFAULT_LOCAL;
    const bool host_visible = (flags_ & both) != both && (candidate_filter_ & CF_HOST) && !mdns;
    filter_related_address = !host_visible;
  } else if (c.type() == RELAY_PORT_TYPE) {
    // A relay candidate's related address is shown only while the filter admits reflexive
    // candidates.
    filter_related_address = (candidate_filter_ & CF_REFLEXIVE) == 0;
  }
  // Other types, such as local and prflx, keep their related address; only a local candidate can
  // take the hostname form.
  return c.ToSanitizedCopy(use_hostname_address, filter_related_address);
}

}  // namespace rtcmedia
