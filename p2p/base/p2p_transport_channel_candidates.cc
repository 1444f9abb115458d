// Gathering, remote candidates and connections of the ICE transport channel.
#include <algorithm>
#include <string>
#include <vector>

#include "api/async_resolver_factory.h"
#include "p2p/base/internal/p2p_transport_channel_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_resolver_interface.h"
#include "rtc_base/crc32.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/vexo_event_monitor.h"
#include "system_wrappers/include/metrics.h"

namespace rtcmedia {
namespace {

using channel_internal::Describe;
using channel_internal::IsWeakConnection;
using channel_internal::RaiseEvent;

// Reason phrase sent with a STUN server-error response when OnUnknownAddress cannot take a binding
// request: either a connection to that address already exists on a port that is not muxed, or the
// port fails to make one.
constexpr char kServerErrorReason[] = "Server Error";

}  // namespace

// ---------------------------------------------------------------------------
// Gathering.

void P2PTransportChannel::MaybeStartGathering() {
  // A new session is built from the local ufrag and pwd, so if either is empty nothing starts and
  // the gathering state stays as it was.
  if (ice_parameters_.ufrag.empty() || ice_parameters_.pwd.empty()) {
    RTC_LOG(LS_ERROR) << "Cannot gather candidates because ICE parameters are empty ufrag: "
                      << ice_parameters_.ufrag;
    return;
  }
  PortAllocatorSession* newest = allocator_session();
  // The newest session already holds these exact credentials, so a repeat call without an ICE
  // restart does nothing. A changed ufrag or pwd falls through and starts a new session
  // generation.
  if (newest != nullptr && newest->ice_ufrag() == ice_parameters_.ufrag &&
      newest->ice_pwd() == ice_parameters_.pwd) {
    return;
  }
  if (allocator_ == nullptr) return;
  // The gathering signal fires only on the change into gathering, so a restart while already
  // gathering does not report it again.
  if (gathering_state_ != kIceGatheringGathering) {
    gathering_state_ = kIceGatheringGathering;
    SignalGatheringState(this);
  }
  if (newest != nullptr) {
    // Recorded only when an earlier session exists, that is on an ICE restart. The value is 1 if
    // the channel was writable; otherwise 0 if the old session was still getting ports, else 2.
    // This matches the three buckets of the histogram.
    int sample = writable_ ? 1 : (newest->IsGettingPorts() ? 0 : 2);
    if (vrtc::MetricsHistogram* histogram =
            vrtc::GetEnumerationHistogram("VRTC.PeerConnection.IceRestartState", 3)) {
      histogram->Add(sample);
    }
  }
  // A pooled session may already own ports and candidates. After it is adopted, its candidates,
  // ports and finished state are replayed through the same handlers that its signals would reach
  // later.
  std::unique_ptr<PortAllocatorSession> pooled = allocator_->TakePooledSession(
      transport_name_, component_, ice_parameters_.ufrag, ice_parameters_.pwd);
  if (pooled != nullptr) {
    PortAllocatorSession* session = pooled.get();
    AddAllocatorSession(std::move(pooled));
    std::vector<Candidate> candidates = session->ReadyCandidates();
    if (!candidates.empty()) OnCandidatesReady(session, candidates);
    for (PortInterface* port : session->ReadyPorts()) OnPortReady(session, port);
    if (session->CandidatesAllocationDone()) OnCandidatesAllocationDone(session);
  } else {
    // The new session is registered before StartGettingPorts, so its generation is set and its
    // signals are connected before any gathering begins.
    std::unique_ptr<PortAllocatorSession> session = allocator_->CreateSession(
        transport_name_, component_, ice_parameters_.ufrag, ice_parameters_.pwd);
    PortAllocatorSession* raw = session.get();
    AddAllocatorSession(std::move(session));
    raw->StartGettingPorts();
  }
}

void P2PTransportChannel::AddAllocatorSession(std::unique_ptr<PortAllocatorSession> session) {
  // The generation is the session's index in allocator_sessions_. The first session gets 0 and the
  // session after one restart gets 1. OnConnectionStateChange compares local candidate generations
  // against this value.
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalPortsPruned.connect(this, &P2PTransportChannel::OnPortsPruned);
  session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  session->SignalCandidateError.connect(this, &P2PTransportChannel::OnCandidateError);
  session->SignalCandidatesRemoved.connect(this, &P2PTransportChannel::OnCandidatesRemoved);
  session->SignalCandidatesAllocationDone.connect(
      this, &P2PTransportChannel::OnCandidatesAllocationDone);
  session->SignalNetworkSwitched.connect(this, &P2PTransportChannel::OnNetworkSwitched);
  // back() is still the previous newest session here. It is told to prune all its ports before the
  // new session is appended.
  if (!allocator_sessions_.empty()) allocator_sessions_.back()->PruneAllPorts();
  RTC_LOG(LS_INFO) << ToString() << " add session:" << session.get();
  allocator_sessions_.push_back(std::move(session));
  regathering_controller_->AttachSession(allocator_sessions_.back().get());
  // Every active port moves to pruned_ports_ and ports_ empties, so only ports from the new
  // session get paired with remote candidates from now on. Connections already made on the old
  // ports are not touched here.
  pruned_ports_.insert(pruned_ports_.end(), ports_.begin(), ports_.end());
  ports_.clear();
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession*, PortInterface* port) {
  // Each stored socket option is applied to the new port; a failure is only logged and does not
  // stop the port from being used.
  for (const auto& option : options_) {
    if (port->SetOption(option.first, option.second) < 0) {
      RTC_LOG(LS_WARNING) << port->ToString() << ": SetOption(" << option.first << ", "
                          << option.second << ") failed: " << port->GetError();
    }
  }
  // Role and tiebreaker are set before any connection is made on the port, so its checks use the
  // channel's current role.
  port->SetIceRole(ice_role_);
  port->SetIceTiebreaker(tiebreaker_);
  ports_.push_back(port);
  port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  port->SignalRoleConflict.connect(this, &P2PTransportChannel::OnRoleConflict);
  port->SignalSentPacket.connect(this, &P2PTransportChannel::OnSentPacket);
  // Holds only when the setting is on, usage_ equals 1 and the port's network is ethernet or wifi.
  // A port with no network never probes the gateway.
  const bool gateway_probe = settings_.enable_detect_gate_way && usage_ == 1 &&
                             port->Network() != nullptr &&
                             (port->Network()->type() == rtc::ADAPTER_TYPE_ETHERNET ||
                              port->Network()->type() == rtc::ADAPTER_TYPE_WIFI);
  // Remote probes start on whichever port carries the traffic when the
  // network turns weak, so the main channel hears every port of it.
  if (gateway_probe || (is_main_channel_ && !settings_.weak_detect_destination.empty())) {
    // The ICMP signal is connected for gateway probing, or on the main channel when a weak-detect
    // destination is set. Only the gateway probe is started here.
    port->SignalIcmpPing.connect(this, &P2PTransportChannel::OnIcmpPing);
  }
  if (gateway_probe) port->PingGateWay();
  // The loop runs over a copy, so a change to remote_candidates_ made by handlers during
  // connection creation cannot invalidate it. Each remembered remote candidate is paired with the
  // new port, keeping its recorded origin port.
  std::vector<std::pair<Candidate, PortInterface*>> remembered(remote_candidates_);
  for (const auto& entry : remembered) {
    if (!CreateConnection(port, entry.first, entry.second)) {
      RTC_LOG(LS_VERBOSE) << ToString() << " Create Connection Failed";
    }
  }
  // One sort runs after all new pairs exist rather than one per pair.
  SortConnectionsAndUpdateState("new candidate pairs created from a new local candidate");
}

void P2PTransportChannel::RemoveConnectionsOfPrunedPort(PortInterface* port) {
  // Iterates a copy because matching connections are erased from connections_ inside the loop.
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) {
    if (connection->port() != port) continue;
    RTC_LOG(LS_INFO) << "[NetWork][Connection] " << ToString()
                     << "Connection Pruned: " << connection->ToString()
                     << " Remove Connection From Connections";
    pinged_connections_.erase(connection);
    unpinged_connections_.erase(connection);
    // When the pruned pair is the selected one, the selection is cleared first. On the main
    // channel a back connection that differs from it, if there is one, is taken out of
    // back_connection_ and selected in its place.
    if (connection == selected_connection_) {
      selected_connection_ = nullptr;
      connection->set_selected(false);
      if (is_main_channel_ && back_connection_ != nullptr && back_connection_ != connection) {
        Connection* back = back_connection_;
        back_connection_ = nullptr;
        SwitchSelectedConnection(back, "Select Connection Pruned,Change Back");
      }
    }
    // A pruned back connection must not stay referenced, or it could later be switched to.
    if (connection == back_connection_) back_connection_ = nullptr;
    // The connection leaves the channel's list and both ping sets but is not destroyed; it remains
    // owned by its port.
    connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    // The connection lives on with its port; stop hearing it.
    connection->SignalPacketReceived.disconnect(this);
    connection->SignalReadyToSend.disconnect(this);
    connection->SignalStateChanged.disconnect(this);
    connection->SignalDestroyed.disconnect(this);
    connection->SignalNominated.disconnect(this);
    // Both observers are cleared as well, so the pruned connection reports nothing back to this
    // channel.
    connection->set_connection_observer(nullptr);
    connection->set_exit_address_observer(nullptr);
  }
}

void P2PTransportChannel::OnPortsPruned(PortAllocatorSession*,
                                        const std::vector<PortInterface*>& ports) {
  // Only ports still listed as active are handled. Unknown or already pruned ports are skipped, so
  // a repeated prune of the same port has no effect.
  for (PortInterface* port : ports) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it == ports_.end()) continue;
    ports_.erase(it);
    pruned_ports_.push_back(port);
    RemoveConnectionsOfPrunedPort(port);
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Removed port: " << port->ToString() << " "
                     << ports_.size() << " remaining";
  }
  // Reported once after the whole batch, even when no port matched.
  ReportNetworkQuality();
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession*,
                                            const std::vector<Candidate>& candidates) {
  // Each gathered candidate is forwarded to listeners as it is, one signal per candidate.
  for (const Candidate& candidate : candidates) SignalCandidateGathered(this, candidate);
}

void P2PTransportChannel::OnCandidateError(PortAllocatorSession*,
                                           const IceCandidateErrorEvent& event) {
  SignalCandidateError(this, event);
}

void P2PTransportChannel::OnCandidatesRemoved(PortAllocatorSession* session,
                                              const std::vector<Candidate>& candidates) {
  // Removals are forwarded only when the notify setting is on, or under continual gathering when
  // the newest session removed them. With both off, for example, nothing is reported.
  if (!settings_.notify_candidate_remove &&
      !(config_.gather_continually() && session == allocator_session())) {
    return;
  }
  std::vector<Candidate> copies;
  for (const Candidate& candidate : candidates) {
    // The copies are stamped with this channel's transport name before forwarding, because the
    // incoming candidates are const.
    Candidate copy(candidate);
    copy.set_transport_name(transport_name_);
    copies.push_back(copy);
  }
  SignalCandidatesRemoved(this, copies);
}

void P2PTransportChannel::OnCandidatesAllocationDone(PortAllocatorSession*) {
  // Under continual gathering the state stays gathering, since more candidates may still come.
  // Otherwise the first session that reports done marks gathering complete, whichever session it
  // is.
  if (config_.gather_continually()) {
    RTC_LOG(LS_INFO) << "P2PTransportChannel: " << transport_name_ << ", component "
                     << component_
                     << " gathering complete, but using continual gathering so not changing "
                        "gathering state.";
    return;
  }
  gathering_state_ = kIceGatheringComplete;
  RTC_LOG(LS_INFO) << ToString() << " gathering complete";
  SignalGatheringState(this);
}

void P2PTransportChannel::OnNetworkSwitched(PortAllocatorSession* session) {
  RTC_LOG(LS_VERBOSE) << "[NetWork] " << ToString() << " OnNetWorkChanged ";
  // The switch timestamp is reset to zero, and the session that saw the switch starts getting
  // ports again.
  last_network_switch_ms_ = 0;
  session->StartGettingPorts();
}

void P2PTransportChannel::OnPortDestroyed(PortInterface* port) {
  // A destroyed port is dropped from the active and pruned lists and from both probe maps, so none
  // of these four keeps a pointer to it.
  ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
  pruned_ports_.erase(std::remove(pruned_ports_.begin(), pruned_ports_.end(), port),
                      pruned_ports_.end());
  gateway_probes_.erase(port);
  remote_probes_.erase(port);
  RTC_LOG(LS_INFO) << "Removed port because it is destroyed: " << ports_.size() << " remaining";
}

void P2PTransportChannel::OnRoleConflict(PortInterface*) { SignalRoleConflict(this); }

void P2PTransportChannel::OnSentPacket(const rtc::SentPacket& sent_packet) {
  SignalSentPacket(this, sent_packet);
}

void P2PTransportChannel::OnCandidateFilterChanged(uint32_t previous, uint32_t current) {
  // Skipped when the filter is unchanged or there is no session. Otherwise it applies only to the
  // newest session, and only when the config asks for candidates to surface on a type change.
  if (previous == current || allocator_session() == nullptr) return;
  if (config_.surface_ice_candidates_on_ice_transport_type_changed) {
    allocator_session()->SetCandidateFilter(current);
  }
}

void P2PTransportChannel::MaybeStopPortAllocatorSessions() {
  // Forced TCP gathering keeps every session running. Otherwise nothing happens unless the newest
  // session is still getting ports.
  if (settings_.enable_force_gather_tcp_candidate) return;
  if (allocator_session() == nullptr || !allocator_session()->IsGettingPorts()) return;
  RTC_LOG(LS_INFO) << ToString() << " MaybeStopPortAllocatorSessions";
  for (const auto& session : allocator_sessions_) {
    if (session->IsStopped()) continue;
    // Under continual gathering the newest session is only cleared, not stopped. Every other
    // session that is not already stopped is stopped.
    if (config_.gather_continually() && session.get() == allocator_session()) {
      session->ClearGettingPorts();
    } else {
      session->StopGettingPorts();
    }
  }
}

// ---------------------------------------------------------------------------
// Remote candidates and connections.

void P2PTransportChannel::AddRemoteCandidate(const Candidate& candidate) {
  RTC_LOG(LS_VERBOSE) << ToString() << " AddRemoteCandidate";
  // With a username, the generation is the index of the last remote parameter set with that ufrag,
  // or the current size when none matches. Without one, a nonzero explicit generation is used,
  // else the newest index. For example, with three sets and a ufrag matching the second, the
  // generation is 1; that is below the newest (2), so the candidate is dropped.
  uint32_t generation = 0;
  if (!candidate.username().empty()) {
    generation = static_cast<uint32_t>(remote_ice_parameters_.size());
    for (size_t i = 0; i < remote_ice_parameters_.size(); ++i) {
      if (remote_ice_parameters_[i].ufrag == candidate.username()) {
        generation = static_cast<uint32_t>(i);
      }
    }
  } else if (candidate.generation() != 0) {
    generation = candidate.generation();
  } else if (!remote_ice_parameters_.empty()) {
    generation = static_cast<uint32_t>(remote_ice_parameters_.size() - 1);
  }
  uint32_t newest = remote_ice_parameters_.empty()
                        ? 0
                        : static_cast<uint32_t>(remote_ice_parameters_.size() - 1);
  // Only older generations are dropped. Candidates for the newest generation, or for one not yet
  // known (index equal to size), pass.
  if (generation < newest) {
    RTC_LOG(LS_WARNING) << "Dropping a remote candidate because its ufrag "
                        << candidate.username() << " indicates it was for a previous generation.";
    return;
  }
  Candidate copy(candidate);
  copy.set_generation(generation);
  // A missing ufrag or password is filled from the current remote parameters. A ufrag that does
  // not match is only logged, and the candidate is still added.
  if (remote_ice() != nullptr) {
    if (copy.username().empty()) copy.set_username(remote_ice()->ufrag);
    if (copy.username() == remote_ice()->ufrag) {
      if (copy.password().empty()) copy.set_password(remote_ice()->pwd);
    } else {
      RTC_LOG(LS_WARNING) << "A remote candidate arrives with an unknown ufrag: "
                          << copy.username();
    }
  }
  // A hostname candidate is resolved asynchronously. It waits in resolvers_, paired with its
  // resolver, until OnCandidateResolved finishes adding it. Without a factory it is dropped.
  if (copy.address().IsUnresolvedIP()) {
    if (resolver_factory_ == nullptr) {
      RTC_LOG(LS_WARNING) << "Dropping ICE candidate with hostname address "
                          << "(no AsyncResolverFactory)";
      return;
    }
    rtc::AsyncResolverInterface* resolver = resolver_factory_->Create();
    resolvers_.emplace_back(copy, resolver);
    resolver->SignalDone.connect(this, &P2PTransportChannel::OnCandidateResolved);
    resolver->Start(copy.address());
    RTC_LOG(LS_INFO) << "resolving ICE candidate hostname " << copy.address().hostname();
    return;
  }
  // For a literal address, the same IP string is reported as both values; resolved hostnames later
  // report the host and its IP.
  const std::string ip = copy.address().ipaddr().ToString();
  VexoGlobalEventMonitor::GetInstance()->ReportAddressChange(ip, ip);
  FinishAddingRemoteCandidate(copy);
}

// Disconnects first so no further done signal reaches the channel. Destruction is posted to
// network_thread_, because this runs inside the resolver's own done handler and must not free the
// resolver while its signal is still running.
void P2PTransportChannel::DestroyResolverLater(rtc::AsyncResolverInterface* resolver) {
  resolver->SignalDone.disconnect(this);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_,
                             [resolver] { resolver->Destroy(false); });
}

void P2PTransportChannel::OnCandidateResolved(rtc::AsyncResolverInterface* resolver) {
  // detect_resolver_ resolves the weak-detect destination, not a candidate. IPv4 is tried before
  // IPv6. If both fail, detect_address_ keeps its old value. Either way the resolver is released.
  if (resolver == detect_resolver_) {
    rtc::SocketAddress resolved;
    if (resolver->GetResolvedAddress(AF_INET, &resolved) ||
        resolver->GetResolvedAddress(AF_INET6, &resolved)) {
      RTC_LOG(LS_INFO) << "Detect Remote Resolved hostname " << settings_.weak_detect_destination
                       << " to " << resolved.ipaddr().ToString();
      detect_address_ = resolved.ipaddr();
    }
    detect_resolver_ = nullptr;
    DestroyResolverLater(resolver);
    return;
  }
  auto it = std::find_if(resolvers_.begin(), resolvers_.end(),
                         [resolver](const std::pair<Candidate, rtc::AsyncResolverInterface*>& e) {
                           return e.second == resolver;
                         });
  // A resolver not found among pending candidates is only logged; nothing is released for it.
  if (it == resolvers_.end()) {
    RTC_LOG(LS_ERROR) << "Unexpected AsyncResolver signal";
    return;
  }
  // The candidate is copied out before its entry is erased, because the iterator's element goes
  // away.
  Candidate candidate = it->first;
  resolvers_.erase(it);
  DestroyResolverLater(resolver);
  const std::string& host = candidate.address().hostname();
  // A resolver error raises an rtcError event carrying the hostname address, the error code and
  // the channel description, and the candidate is dropped.
  if (resolver->GetError() != 0) {
    RTC_LOG(LS_WARNING) << " Failed to resolve ICE candidate hostname " << host << " with error "
                        << resolver->GetError();
    RaiseEvent("rtcError", 0,
               {"34000004", candidate.address().ToString(),
                std::to_string(resolver->GetError()) + "|" + ToString()});
    return;
  }
  rtc::SocketAddress resolved;
  // For candidates IPv6 is preferred over IPv4, the opposite order from the detect resolver above.
  if (!resolver->GetResolvedAddress(AF_INET6, &resolved) &&
      !resolver->GetResolvedAddress(AF_INET, &resolved)) {
    RTC_LOG(LS_INFO) << "ICE candidate hostname " << host << " could not be resolved";
    return;
  }
  RTC_LOG(LS_INFO) << "Resolved ICE candidate hostname " << host << " to "
                   << resolved.ipaddr().ToString();
  VexoGlobalEventMonitor::GetInstance()->ReportAddressChange(host, resolved.ipaddr().ToString());
  // The resolved IP is joined with the candidate's signaled port. A hostname candidate on port
  // 5000 becomes resolved-IP:5000.
  rtc::SocketAddress address(resolved.ipaddr(), candidate.address().port());
  candidate.set_address(address);
  FinishAddingRemoteCandidate(candidate);
}

void P2PTransportChannel::FinishAddingRemoteCandidate(const Candidate& candidate) {
  // Existing connections may swap a matching peer-reflexive remote candidate for this signaled one
  // before new pairs are tried.
  for (Connection* connection : connections_) {
    connection->ReplacePeerReflexiveRemoteCandidate(candidate);
  }
  // A null origin port marks the candidate as learned from signaling.
  CreateConnections(candidate, nullptr);
  SortConnectionsAndUpdateState("new candidate pairs created from a new remote candidate");
}

void P2PTransportChannel::RemoveRemoteCandidate(const Candidate& candidate) {
  // Every remembered candidate that matches for removal is dropped. Connections already built from
  // them are left alone here.
  auto it = std::remove_if(remote_candidates_.begin(), remote_candidates_.end(),
                           [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                             return entry.first.MatchesForRemoval(candidate);
                           });
  if (it != remote_candidates_.end()) {
    RTC_LOG(LS_VERBOSE) << "Removed remote candidate " << candidate.ToSensitiveString();
    remote_candidates_.erase(it, remote_candidates_.end());
  }
}

void P2PTransportChannel::RemoveAllRemoteCandidates() { remote_candidates_.clear(); }

bool P2PTransportChannel::IsDuplicateRemoteCandidate(const Candidate& candidate) const {
  // Uses full Candidate equality, not the looser removal match.
  return std::any_of(remote_candidates_.begin(), remote_candidates_.end(),
                     [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                       return entry.first == candidate;
                     });
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& candidate,
                                                  PortInterface* origin_port) {
  // Remembered candidates of a strictly older generation are pruned first. For example, with
  // entries of generation 0 and 1, a new generation-1 candidate removes the generation-0 entry. An
  // exact duplicate is then not added again, so the first origin port recorded stays.
  auto old = std::remove_if(remote_candidates_.begin(), remote_candidates_.end(),
                            [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                              if (entry.first.generation() >= candidate.generation()) return false;
                              RTC_LOG(LS_VERBOSE) << "Pruning candidate from old generation: "
                                                  << entry.first.address().ToSensitiveString();
                              return true;
                            });
  remote_candidates_.erase(old, remote_candidates_.end());
  if (IsDuplicateRemoteCandidate(candidate)) {
    RTC_LOG(LS_VERBOSE) << "Duplicate candidate: " << candidate.ToSensitiveString();
    return;
  }
  remote_candidates_.emplace_back(candidate, origin_port);
}

bool P2PTransportChannel::CreateConnections(const Candidate& remote_candidate,
                                            PortInterface* origin_port) {
  // Only signaled candidates (null origin) are rejected as duplicates, and then nothing is
  // remembered. Candidates learned through a port are processed again.
  if (origin_port == nullptr && IsDuplicateRemoteCandidate(remote_candidate)) return false;
  bool created = false;
  // A copy of ports_ is walked in reverse, so the most recently added port is tried first.
  std::vector<PortInterface*> ports(ports_);
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
    if (CreateConnection(*it, remote_candidate, origin_port)) created = true;
  }
  // The origin port still gets a pair when it is no longer active, for example after it moved to
  // pruned_ports_.
  if (origin_port != nullptr &&
      std::find(ports.begin(), ports.end(), origin_port) == ports.end()) {
    if (CreateConnection(origin_port, remote_candidate, origin_port)) created = true;
  }
  // Remembered even when no pair was made, so ports that become ready later can pair with it in
  // OnPortReady.
  RememberRemoteCandidate(remote_candidate, origin_port);
  return created;
}

bool P2PTransportChannel::CreateConnection(PortInterface* port, const Candidate& remote_candidate,
                                           PortInterface* origin_port) {
  RTC_LOG(LS_VERBOSE) << ToString() << " CreateConnection Port:" << port->ToString()
                      << " Candidate:" << remote_candidate.ToSensitiveString();
  if (!port->SupportsProtocol(remote_candidate.protocol())) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": skip because un support protocol: "
                        << remote_candidate.protocol() << " support protocol"
                        << ProtoToString(port->GetProtocol());
    return false;
  }
  // With skip_relay_to_non_relay_, relay pairs only with relay. A relay port with a host candidate
  // is skipped; relay-to-relay and host-to-host still pair.
  if (skip_relay_to_non_relay_ && port->Type() != remote_candidate.type() &&
      (port->Type() == RELAY_PORT_TYPE || remote_candidate.type() == RELAY_PORT_TYPE)) {
    RTC_LOG(LS_INFO) << ToString() << ": skip creating connection " << port->Type() << " to "
                     << remote_candidate.type();
    return false;
  }
  // An existing connection to the same address blocks a new one unless the candidate has a newer
  // generation. An equal or older generation returns false. A differing equivalent-check is only
  // logged before a newer connection is made.
  Connection* existing = port->GetConnection(remote_candidate.address());
  if (existing != nullptr) {
    if (existing->remote_candidate().generation() >= remote_candidate.generation()) return false;
    if (!existing->remote_candidate().IsEquivalent(remote_candidate)) {
      RTC_LOG(LS_INFO) << "Attempt to change a remote candidate. Existing remote candidate: "
                       << existing->remote_candidate().ToSensitiveString()
                       << "New remote candidate: " << remote_candidate.ToSensitiveString();
    }
  }
  // The origin is message when no port is given, this port when the origin is the port itself, and
  // other port otherwise. incoming_only_ refuses only the message origin.
  CandidateOrigin origin = origin_port == nullptr ? ORIGIN_MESSAGE
                           : origin_port == port  ? ORIGIN_THIS_PORT
                                                  : ORIGIN_OTHER_PORT;
  if (origin == ORIGIN_MESSAGE && incoming_only_) return false;
  // The id is consumed even if MakeConnection fails, so ids may skip numbers.
  uint32_t id = next_connection_id_++;
  Connection* connection = port->MakeConnection(remote_candidate, id, origin);
  if (connection == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " CreateConnection failed :"
                        << remote_candidate.ToSensitiveString();
    return false;
  }
  // Only the main channel watches exit address changes of its connections.
  if (is_main_channel_) connection->set_exit_address_observer(this);
  AddConnection(connection);
  RTC_LOG(LS_INFO) << ToString() << ": Created connection with origin: " << origin
                   << ", total: " << connections_.size() << ", connection_id:" << id
                   << " create:" << connection->ToString();
  return true;
}

void P2PTransportChannel::OnUnknownAddress(PortInterface* port, const rtc::SocketAddress& address,
                                           ProtocolType proto, IceMessage* stun_msg,
                                           const std::string& remote_username, bool port_muxed) {
  const Candidate* known = nullptr;
  // A remote candidate already remembered with this username, address and protocol is reused; this
  // is the resurrected case.
  for (const auto& entry : remote_candidates_) {
    if (entry.first.username() == remote_username && entry.first.address() == address &&
        entry.first.protocol() == ProtoToString(proto)) {
      known = &entry.first;
      break;
    }
  }
  std::string password;
  uint32_t generation = 0;
  // Searched from the newest generation down, so the latest parameter set with this ufrag wins. An
  // unknown ufrag leaves the password empty and the generation at 0.
  for (size_t i = remote_ice_parameters_.size(); i > 0; --i) {
    if (remote_ice_parameters_[i - 1].ufrag == remote_username) {
      password = remote_ice_parameters_[i - 1].pwd;
      generation = static_cast<uint32_t>(i - 1);
      break;
    }
  }
  Candidate remote;
  bool resurrected = known != nullptr;
  if (known != nullptr) {
    remote = *known;
  } else {
    // A new peer-reflexive candidate takes its priority from the request. Without that attribute
    // the request is answered with a bad-request error.
    const StunUInt32Attribute* priority = stun_msg->GetUInt32(STUN_ATTR_PRIORITY);
    if (priority == nullptr) {
      RTC_LOG(LS_WARNING) << "P2PTransportChannel::OnUnknownAddress - No STUN_ATTR_PRIORITY "
                             "found in the stun request message";
      port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_BAD_REQUEST,
                                     STUN_ERROR_REASON_BAD_REQUEST);
      return;
    }
    uint16_t network_id = 0;
    uint16_t network_cost = 0;
    if (const StunUInt32Attribute* info = stun_msg->GetUInt32(STUN_ATTR_NETWORK_INFO)) {
      // The attribute packs the network id in the upper 16 bits and the cost in the lower 16. For
      // example, 0x00030064 gives id 3 and cost 100; without the attribute both stay 0.
      network_id = static_cast<uint16_t>(info->value() >> 16);
      network_cost = static_cast<uint16_t>(info->value() & 0xFFFF);
    }
    remote.set_component(component_);
    remote.set_protocol(ProtoToString(proto));
    remote.set_address(address);
    remote.set_priority(priority->value());
    remote.set_username(remote_username);
    remote.set_password(password);
    remote.set_type(PRFLX_PORT_TYPE);
    remote.set_generation(generation);
    remote.set_network_id(network_id);
    remote.set_network_cost(network_cost);
    // The foundation is the CRC32 of the candidate id, written in decimal.
    remote.set_foundation(std::to_string(rtc::ComputeCrc32(remote.id())));
  }
  // If the port already has a connection to that address, a muxed port ignores the request
  // quietly; otherwise it answers with a server error.
  if (port->GetConnection(remote.address()) != nullptr) {
    if (port_muxed) {
      RTC_LOG(LS_INFO) << "Connection already exists for peer reflexive candidate: "
                       << remote.ToSensitiveString();
      return;
    }
    port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_SERVER_ERROR,
                                   kServerErrorReason);
    return;
  }
  uint32_t id = next_connection_id_++;
  Connection* connection = port->MakeConnection(remote, id, ORIGIN_THIS_PORT);
  if (connection == nullptr) {
    port->SendBindingErrorResponse(stun_msg, address, STUN_ERROR_SERVER_ERROR,
                                   kServerErrorReason);
    return;
  }
  if (is_main_channel_) connection->set_exit_address_observer(this);
  RTC_LOG(LS_INFO) << "Adding connection from " << (resurrected ? "resurrected" : "peer reflexive")
                   << " connection_id:" << id << " candidate: " << remote.ToSensitiveString();
  AddConnection(connection);
  // The connection is added first, so its response to this binding request and any state change
  // reach the channel's handlers.
  connection->HandleBindingRequest(stun_msg);
  SortConnectionsAndUpdateState("a new candidate pair created from an unknown remote address");
}

void P2PTransportChannel::AddConnection(Connection* connection) {
  RTC_LOG(LS_VERBOSE) << ToString() << " session:" << allocator_session()
                      << " Connection:" << connection->ToString()
                      << " connection_port:" << connection->port();
  // Set once any non-packet-based connection is added; it is never cleared here.
  if (!connection->IsPacketBased()) stream_connection_added_ = true;
  connections_.push_back(connection);
  // New pairs start in the unpinged set; both ping sets are kept in step with connections_ on
  // removal.
  unpinged_connections_.insert(connection);
  connection->set_connection_observer(this);
  // Timeouts are copied from the config at this moment; a later config change is not applied by
  // this method.
  connection->set_receiving_timeout(config_.receiving_timeout);
  connection->set_unwritable_timeout(config_.ice_unwritable_timeout);
  connection->set_unwritable_min_checks(config_.ice_unwritable_min_checks);
  connection->set_inactive_timeout(config_.ice_inactive_timeout);
  connection->SignalPacketReceived.connect(this, &P2PTransportChannel::OnReadPacket);
  connection->SignalReadyToSend.connect(this, &P2PTransportChannel::OnReadyToSend);
  connection->SignalStateChanged.connect(this, &P2PTransportChannel::OnConnectionStateChange);
  connection->SignalDestroyed.connect(this, &P2PTransportChannel::OnConnectionDestroyed);
  connection->SignalNominated.connect(this, &P2PTransportChannel::OnNominated);
  had_connection_ = true;
  connection->set_ice_event_log(&ice_event_log_);
  ice_event_log_.LogCandidatePairConfig(vrtc::IceCandidatePairConfigType::kAdded,
                                        connection->id(), connection->BuildPairDescription());
}

void P2PTransportChannel::OnReadPacket(Connection* connection, const char* data, size_t len,
                                       int64_t packet_time_us) {
  // Packets from connections this channel no longer lists are dropped.
  if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
    return;
  }
  SignalReadPacket(this, data, len, packet_time_us, 0);
  // On the controlled side, data arriving on a pair may make it the selected one.
  if (ice_role_ == ICEROLE_CONTROLLED) MaybeSwitchSelectedConnection(connection, "data received");
}

void P2PTransportChannel::OnReadyToSend(Connection* connection) {
  // Ready-to-send is forwarded only for the selected connection, and only while the channel is
  // writable.
  if (connection == selected_connection_ && writable_) SignalReadyToSend(this);
}

void P2PTransportChannel::OnConnectionStateChange(Connection* connection, const char* reason) {
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " " << Describe(connection)
                   << " from:" << (reason != nullptr ? reason : "");
  // A non-weak pair whose local candidate belongs to the newest session's generation or a later
  // one lets port gathering stop.
  if (!IsWeakConnection(connection) && allocator_session() != nullptr &&
      connection->local_candidate().generation() >= allocator_session()->generation()) {
    MaybeStopPortAllocatorSessions();
  }
  // With the main back path on and a selection present, state changes of other pairs trigger no
  // sort and no quality report.
  if (settings_.enable_main_back_path && selected_connection_ != nullptr &&
      selected_connection_ != connection) {
    return;
  }
  RequestSortAndStateUpdate("candidate pair state changed");
  ReportNetworkQuality();
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
  // A connection that is missing from the list is only logged, so handling the same destruction
  // twice still finishes.
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) {
    RTC_LOG(LS_INFO) << ToString() << ": connection " << connection->ToString()
                     << " connection size:(" << connections_.size() << " ) Already removed";
  } else {
    connections_.erase(it);
  }
  // The unpinged set is tried only when the pinged set held nothing. The log fires only when the
  // connection was in neither.
  if (pinged_connections_.erase(connection) == 0 && unpinged_connections_.erase(connection) == 0) {
    RTC_LOG(LS_INFO) << ToString() << ": connection " << connection->ToString()
                     << " unpinged_connections_ size:(" << unpinged_connections_.size()
                     << " ) Already removed";
  }
  RTC_LOG(LS_INFO) << ToString() << ": Removed connection " << connection->ToString() << " ("
                   << connections_.size() << " remaining)";
  if (connection == back_connection_) back_connection_ = nullptr;
  ReportNetworkQuality();
  // Losing the selected pair clears the selection and asks for a full sort; any other loss needs
  // only a state update.
  if (connection == selected_connection_) {
    RTC_LOG(LS_INFO) << "Selected connection destroyed. Will choose a new one.";
    SwitchSelectedConnection(nullptr, "selected candidate pair destroyed");
    RequestSortAndStateUpdate("selected candidate pair destroyed");
  } else {
    UpdateState();
  }
}

void P2PTransportChannel::OnNominated(Connection* connection) {
  // Only the controlled side acts on nomination, and not for a pair that is already selected.
  if (ice_role_ != ICEROLE_CONTROLLED || connection == selected_connection_) return;
  if (MaybeSwitchSelectedConnection(connection, "nomination on the controlled side")) {
    RequestSortAndStateUpdate("nomination on the controlled side");
  } else {
    RTC_LOG(LS_INFO) << "Not switching the selected connection on controlled side yet: "
                     << connection->ToString();
  }
}

}  // namespace rtcmedia
