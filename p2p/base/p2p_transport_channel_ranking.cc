// Ranking, selection and pinging of the ICE transport channel's connections.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "p2p/base/internal/p2p_transport_channel_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"

namespace rtcmedia {
namespace {

using channel_internal::Describe;
using channel_internal::IsTimedOut;
using channel_internal::IsUsable;
using channel_internal::IsWeakConnection;
using channel_internal::RaiseEvent;
using channel_internal::ValueOr;

// True only when both the local and the remote candidate are relay candidates. MorePingable uses
// this to put fully relayed pairs first when prioritize_most_likely_candidate_pairs is set.
bool IsRelayRelay(const Connection* connection) {
  return connection->local_candidate().type() == RELAY_PORT_TYPE &&
         connection->remote_candidate().type() == RELAY_PORT_TYPE;
}

// Only the local candidate's protocol is checked. MorePingable uses this to break ties between two
// relay-relay pairs.
bool IsUdp(const Connection* connection) {
  return connection->local_candidate().protocol() == UDP_PROTOCOL_NAME;
}

// A connection without a port counts as generation 0, so the generation tie-break in
// CompareConnectionCandidates still gives an answer.
uint32_t PortGeneration(const Connection* connection) {
  return connection->port() != nullptr ? connection->port()->generation() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ranking and selection.

bool P2PTransportChannel::PresumedWritable(const Connection* connection) const {
  // A pair still in STATE_WRITE_INIT, before any check has settled its write state, is treated as
  // sendable only when the config enables it. The local candidate must be relay and the remote one
  // relay or peer-reflexive. Once the write state leaves INIT, this no longer applies.
  return connection->write_state() == Connection::STATE_WRITE_INIT &&
         config_.presume_writable_when_fully_relayed &&
         connection->local_candidate().type() == RELAY_PORT_TYPE &&
         (connection->remote_candidate().type() == RELAY_PORT_TYPE ||
          connection->remote_candidate().type() == PRFLX_PORT_TYPE);
}

// A null connection is never ready. This test is the first key in CompareConnections and a gate in
// MaybeSwitchSelectedConnection.
bool P2PTransportChannel::ReadyToSend(const Connection* connection) const {
  return connection != nullptr && (IsUsable(connection) || PresumedWritable(connection));
}

// A port counts as pruned when it is absent from ports_. This is a linear scan.
bool P2PTransportChannel::IsPortPruned(const PortInterface* port) const {
  return std::find(ports_.begin(), ports_.end(), port) == ports_.end();
}

// A remote candidate counts as pruned when no entry in remote_candidates_ holds an equal
// candidate. The port paired with each entry is ignored.
bool P2PTransportChannel::IsRemoteCandidatePruned(const Candidate& candidate) const {
  return std::none_of(remote_candidates_.begin(), remote_candidates_.end(),
                      [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                        return entry.first == candidate;
                      });
}

// Returns 1 when a's network is better, -1 when b's is, and 0 otherwise. A configured network type
// wins first; after that the lower total cost wins, counting the local network's cost plus the
// remote candidate's advertised cost. Example: a on a network of cost 10 with remote cost 0,
// against b on cost 50, gives 10 < 50, so the result is 1.
int P2PTransportChannel::CompareCandidatePairNetworks(const Connection* a,
                                                      const Connection* b) const {
  const rtc::Network* na = a->port() != nullptr ? a->port()->Network() : nullptr;
  const rtc::Network* nb = b->port() != nullptr ? b->port()->Network() : nullptr;
  // If both pairs, or neither, sit on the preferred type, the decision falls through to cost.
  if (config_.network_preference) {
    bool a_preferred = na != nullptr && na->type() == *config_.network_preference;
    bool b_preferred = nb != nullptr && nb->type() == *config_.network_preference;
    if (a_preferred && !b_preferred) return 1;
    if (b_preferred && !a_preferred) return -1;
  }
  // A connection without a port or network adds 0 local cost, so its cost is just the remote
  // candidate's.
  uint32_t cost_a = (na != nullptr ? na->GetCost() : 0) + a->remote_candidate().network_cost();
  uint32_t cost_b = (nb != nullptr ? nb->GetCost() : 0) + b->remote_candidate().network_cost();
  if (cost_a < cost_b) return 1;
  if (cost_a > cost_b) return -1;
  return 0;
}

// Ranks only the candidates' static attributes; a positive result means a is better. The keys run
// in order: network (preference and cost), then higher pair priority, then newer summed
// generation, then unpruned over pruned.
int P2PTransportChannel::CompareConnectionCandidates(const Connection* a,
                                                     const Connection* b) const {
  int result = CompareCandidatePairNetworks(a, b);
  if (result != 0) return result;
  uint64_t pa = a->priority();
  uint64_t pb = b->priority();
  if (pa > pb) return 1;
  if (pa < pb) return -1;
  // The sum is taken in int64, so two uint32 generations cannot wrap. Example: remote generation 1
  // plus port generation 2 gives 3, which beats a pair at 2.
  int64_t ga = static_cast<int64_t>(a->remote_candidate().generation()) + PortGeneration(a);
  int64_t gb = static_cast<int64_t>(b->remote_candidate().generation()) + PortGeneration(b);
  if (ga != gb) return ga > gb ? 1 : -1;
  // A pair counts as pruned if either its local port or its remote candidate has been pruned.
  bool a_pruned = IsPortPruned(a->port()) || IsRemoteCandidatePruned(a->remote_candidate());
  bool b_pruned = IsPortPruned(b->port()) || IsRemoteCandidatePruned(b->remote_candidate());
  if (a_pruned && !b_pruned) return -1;
  if (b_pruned && !a_pruned) return 1;
  return 0;
}

// Full ordering used for selection; a positive result means a is better. The keys in order are:
// ready to send, lower write_state value, receiving, connected (only when both are writable), peer
// nomination and latest data (controlled role only), and finally candidate ranking. threshold and
// missed_threshold add dampening to the receiving key.
int P2PTransportChannel::CompareConnections(const Connection* a, const Connection* b,
                                            absl::optional<int64_t> threshold,
                                            bool* missed_threshold) const {
  RTC_CHECK(a != nullptr);
  RTC_CHECK(b != nullptr);
  bool a_ready = ReadyToSend(a);
  bool b_ready = ReadyToSend(b);
  if (a_ready && !b_ready) return 1;
  if (b_ready && !a_ready) return -1;
  // A lower write_state enum value ranks higher.
  if (a->write_state() < b->write_state()) return 1;
  if (a->write_state() > b->write_state()) return -1;
  // Receiving is treated asymmetrically. a wins at once when only a receives, but b wins on this
  // key only if there is no threshold, or both receiving states have been unchanged since at or
  // before the threshold. Example: with threshold 4000 and b's receiving changed at 4500,
  // missed_threshold is set and later keys decide.
  if (a->receiving() && !b->receiving()) return 1;
  if (!a->receiving() && b->receiving()) {
    if (!threshold || (a->receiving_unchanged_since() <= *threshold &&
                       b->receiving_unchanged_since() <= *threshold)) {
      return -1;
    }
    if (missed_threshold != nullptr) *missed_threshold = true;
  }
  // Connectedness breaks ties only between two writable pairs.
  if (a->write_state() == Connection::STATE_WRITABLE &&
      b->write_state() == Connection::STATE_WRITABLE) {
    if (a->connected() && !b->connected()) return 1;
    if (!a->connected() && b->connected()) return -1;
  }
  // The controlled side follows the peer: the higher remote nomination wins, then the more recent
  // received data.
  if (ice_role_ == ICEROLE_CONTROLLED) {
    if (a->remote_nomination() > b->remote_nomination()) return 1;
    if (a->remote_nomination() < b->remote_nomination()) return -1;
    if (a->last_data_received() > b->last_data_received()) return 1;
    if (a->last_data_received() < b->last_data_received()) return -1;
  }
  return CompareConnectionCandidates(a, b);
}

// This overload computes both quality scores on each call. SortConnections caches them instead.
bool P2PTransportChannel::SortsBefore(Connection* a, Connection* b) const {
  return SortsBefore(a, a->QualityScore(), b, b->QualityScore());
}

// A lower quality score sorts first once the scores differ by more than kQualityScoreMargin.
// Within the margin, CompareConnections decides without a threshold, and then the lower RTT wins.
// The difference is taken in int64, so subtracting extreme int32 scores cannot overflow.
bool P2PTransportChannel::SortsBefore(const Connection* a, int32_t score_a, const Connection* b,
                                      int32_t score_b) const {
  int64_t difference = static_cast<int64_t>(score_a) - score_b;
  if (difference > kQualityScoreMargin || difference < -kQualityScoreMargin) {
    return score_a < score_b;
  }
  int cmp = CompareConnections(a, b, absl::nullopt, nullptr);
  if (cmp != 0) return cmp > 0;
  return a->rtt() < b->rtt();
}

void P2PTransportChannel::SortConnections(std::vector<Connection*>* connections) const {
  // Each score once per sort: computing it costs more than a comparison.
  std::vector<std::pair<Connection*, int32_t>> scored;
  // Reserving space means the emplace loop never reallocates.
  scored.reserve(connections->size());
  for (Connection* connection : *connections) {
    scored.emplace_back(connection, connection->QualityScore());
  }
  // The sort is stable, so connections that compare equal keep their previous relative order.
  StableInsertionSort(&scored, [this](const std::pair<Connection*, int32_t>& a,
                                      const std::pair<Connection*, int32_t>& b) {
    return SortsBefore(a.first, a.second, b.first, b.second);
  });
  // scored holds exactly the input connections, so it writes back in place index by index.
  for (size_t i = 0; i < scored.size(); ++i) (*connections)[i] = scored[i].first;
}

// Coalesces requests. While a sort is pending, later calls do nothing, so only the first reason
// reaches the log.
void P2PTransportChannel::RequestSortAndStateUpdate(const std::string& reason) {
  if (sort_dirty_) return;
  sort_dirty_ = true;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_,
                             [this, reason] { SortConnectionsAndUpdateState(reason); });
}

// Per-connection states are refreshed on a copy. When no connections remain, UpdateState is called
// here so the channel state still gets refreshed.
void P2PTransportChannel::UpdateConnectionStates() {
  int64_t now = NowMs();
  // UpdateState may destroy a connection (through a posted message), so walk
  // a copy.
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) connection->UpdateState(now);
  if (connections_.empty()) UpdateState();
}

// Connection states are refreshed before sorting, so the ranking sees current data. sort_dirty_ is
// cleared after that refresh but before sorting, so a request raised by the later steps schedules
// a new pass. The steps then run in order: sort, try to switch to the top connection, prune,
// destroy if every connection timed out, update state, and possibly start pinging.
void P2PTransportChannel::SortConnectionsAndUpdateState(const std::string& reason) {
  UpdateConnectionStates();
  sort_dirty_ = false;
  SortConnections(&connections_);
  RTC_LOG(LS_VERBOSE) << "Sorting " << connections_.size() << " available connections "
                      << reason;
  for (Connection* connection : connections_) {
    RTC_LOG(LS_VERBOSE) << connection->ToString() << " Score:" << connection->QualityScore();
  }
  // Only the top-ranked connection is offered as the new selection.
  MaybeSwitchSelectedConnection(connections_.empty() ? nullptr : connections_.front(), reason);
  // Pruning is skipped when MRC or forced TCP gathering is on. Otherwise it runs when this side is
  // controlling, or when the selected connection has been nominated by either side (a non-zero
  // acked or remote nomination).
  if (!settings_.enable_ice_mrc && !settings_.enable_force_gather_tcp_candidate &&
      (ice_role_ == ICEROLE_CONTROLLING ||
       (selected_connection_ != nullptr && (selected_connection_->acked_nomination() != 0 ||
                                            selected_connection_->remote_nomination() != 0)))) {
    PruneConnections();
  }
  // all_of is true for an empty list, but then the loop below has nothing to destroy.
  if (std::all_of(connections_.begin(), connections_.end(), IsTimedOut)) {
    // Destroy runs on a copy, so changes to connections_ during the loop cannot invalidate the
    // iteration.
    std::vector<Connection*> copy(connections_);
    for (Connection* connection : copy) connection->Destroy();
  }
  UpdateState();
  MaybeStartPinging();
}

// Maps each network to one connection. The selected connection claims its network first, and
// emplace never overwrites a key. Every other network therefore gets its first connection in
// connections_ order, which is the top-ranked one after a sort. Connections without a port are
// skipped.
std::map<const rtc::Network*, Connection*> P2PTransportChannel::GetBestConnectionByNetwork()
    const {
  std::map<const rtc::Network*, Connection*> best;
  if (selected_connection_ != nullptr && selected_connection_->port() != nullptr) {
    best[selected_connection_->port()->Network()] = selected_connection_;
  }
  for (Connection* connection : connections_) {
    if (connection->port() == nullptr) continue;
    best.emplace(connection->port()->Network(), connection);
  }
  return best;
}

// Prunes each connection that a non-weak reference connection ranks at least as well by candidate
// comparison. The reference is usually the best connection on the same network. Because the test
// is >= 0, equally ranked connections are pruned too. A connection is never pruned against itself.
void P2PTransportChannel::PruneConnections() {
  std::map<const rtc::Network*, Connection*> best = GetBestConnectionByNetwork();
  for (Connection* connection : connections_) {
    if (connection->port() == nullptr) continue;
    const rtc::Network* network = connection->port()->Network();
    Connection* reference = nullptr;
    // For a network whose best IP is a non-nil wildcard address, the selected connection is used
    // as the reference instead of that network's own best.
    if (network != nullptr && network->GetBestIP().IsNil() == false &&
        rtc::IPIsAny(network->GetBestIP())) {
      reference = selected_connection_;
    } else {
      auto it = best.find(network);
      if (it != best.end()) reference = it->second;
    }
    if (reference != nullptr && reference != connection && !IsWeakConnection(reference) &&
        CompareConnectionCandidates(reference, connection) >= 0) {
      connection->Prune();
    }
  }
}

// Returns true only when it actually switches. It rejects a null connection, the current
// selection, a connection not ready to send, and a light-load connection. With nothing selected,
// any remaining candidate is taken.
bool P2PTransportChannel::MaybeSwitchSelectedConnection(Connection* connection,
                                                        const std::string& reason) {
  if (connection == nullptr || connection == selected_connection_) return false;
  if (!ReadyToSend(connection) || connection->light_load()) {
    RTC_LOG(LS_WARNING) << "ShouldSwitchSelectedConnection Failed "
                        << (ReadyToSend(connection) ? "Ready" : "Not Ready")
                        << connection->light_load() << "Light Load";
    return false;
  }
  bool missed_threshold = false;
  bool do_switch = false;
  if (selected_connection_ == nullptr) {
    do_switch = true;
  } else if (CompareCandidatePairNetworks(connection, selected_connection_) < 0 &&
             !connection->receiving()) {
    RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed Old Is Better";
    return false;
  } else {
    int delay = ValueOr(config_.receiving_switching_delay, kReceivingSwitchingDelayMs);
    // The selected connection is passed as a, so cmp < 0 means the candidate is better. The
    // threshold now - delay applies the dampening; for example, a delay of 1000 at time 10000
    // gives a threshold of 9000.
    int cmp = CompareConnections(selected_connection_, connection, NowMs() - delay,
                                 &missed_threshold);
    if (cmp < 0) {
      do_switch = true;
    } else if (cmp > 0) {
      RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed Compare Failed";
    } else {
      // When the two rank equally, the candidate must improve RTT by at least
      // kMinRttImprovementMs. With a margin of 10 and a selected RTT of 100, the candidate needs
      // 90 or less.
      do_switch = connection->rtt() <= selected_connection_->rtt() - kMinRttImprovementMs;
    }
  }
  if (do_switch) {
    RTC_LOG(LS_INFO) << "Switching selected connection due to: " << reason;
    SwitchSelectedConnection(connection, reason);
    return true;
  }
  // If only the receiving dampening blocked a better candidate, the sort runs again once the delay
  // has passed, when that candidate can win. A delay of 0 disables this retry.
  int delay = ValueOr(config_.receiving_switching_delay, kReceivingSwitchingDelayMs);
  if (missed_threshold && delay != 0) {
    std::string delayed_reason = reason + " (after switching dampening interval)";
    // This delayed pass bypasses the sort_dirty_ coalescing, so it can run alongside a pass
    // already pending.
    invoker_.AsyncInvokeDelayed<void>(
        RTC_FROM_HERE, network_thread_,
        [this, delayed_reason] { SortConnectionsAndUpdateState(delayed_reason); },
        static_cast<uint32_t>(delay));
  }
  return false;
}

// A null connection clears the selection. The event is raised only when an existing selection is
// replaced. selected_connection_ is updated and the old route cleared before any signal fires, so
// listeners see the new state.
void P2PTransportChannel::SwitchSelectedConnection(Connection* connection,
                                                   const std::string& reason) {
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " " << Describe(connection)
                   << " SwitchSelectedConnection " << reason;
  Connection* previous = selected_connection_;
  if (previous != nullptr) {
    RaiseEvent("rtcEvent", 0,
               {"100005", connection != nullptr ? connection->ToString() : "null connection",
                reason, "1004"});
  }
  selected_connection_ = connection;
  network_route_.reset();
  if (previous != nullptr) previous->set_selected(false);
  if (connection != nullptr) {
    // nomination_ rises with each new selection. Under renomination, PingConnection sends this
    // value to the selected connection.
    ++nomination_;
    connection->set_selected(true);
    if (previous != nullptr) {
      RTC_LOG(LS_INFO) << ToString() << ": Previous selected connection: " << previous->ToString();
    }
    RTC_LOG(LS_INFO) << ToString() << ": New selected connection: " << connection->ToString();
    SignalRouteChange(this, connection->remote_candidate());
    if (ReadyToSend(connection)) SignalReadyToSend(this);
    rtc::NetworkRoute route;
    route.connected = ReadyToSend(connection);
    route.local_network_id = connection->local_candidate().network_id();
    route.remote_network_id = connection->remote_candidate().network_id();
    route.last_sent_packet_id = last_sent_packet_id_;
    int family = connection->local_candidate().address().family();
    // Per-packet overhead is the IP header (20 bytes for IPv4, 40 for IPv6, 0 for other families)
    // plus the transport protocol's header overhead.
    route.packet_overhead = (family == AF_INET ? 20 : family == AF_INET6 ? 40 : 0) +
                            rtc::ProtocolHeaderOverhead(connection->local_candidate().protocol());
    network_route_ = route;
    SignalAdapterInfo(SelectedAdapterInfo(false));
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": No selected connection";
  }
  // This signal also fires on a cleared selection, carrying the empty route left by the reset
  // above.
  SignalNetworkRouteChanged(network_route_);
  if (connection != nullptr) {
    CandidatePairChangeEvent event;
    // Dereferencing the pair relies on selected_connection_ having just been set to a non-null
    // connection.
    event.selected_candidate_pair = *GetSelectedCandidatePair();
    event.reason = reason;
    event.last_data_received_ms = connection->last_data_received();
    SignalCandidatePairChanged(event);
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString()
                     << " Send Switch Request:" << next_switch_request_id_;
    // The post-increment gives each switch request a new id.
    connection->StartSwitchConnection(next_switch_request_id_++);
  }
  // This counter counts both switches and clears.
  ++selected_candidate_pair_changes_;
}

// ---------------------------------------------------------------------------
// Pinging.

int P2PTransportChannel::weak_ping_interval() const {
  // Uses the configured weak interval, or the member default, but never less than
  // ice_check_min_interval. An unset minimum becomes -1, which leaves the interval unchanged.
  // Example: weak 50 with minimum 100 gives 100.
  return std::max(ValueOr(config_.ice_check_interval_weak_connectivity, weak_ping_interval_),
                  ValueOr(config_.ice_check_min_interval, -1));
}

int P2PTransportChannel::strong_ping_interval() const {
  // The same minimum floor applies to the strong interval.
  return std::max(ValueOr(config_.ice_check_interval_strong_connectivity, kStrongPingIntervalMs),
                  ValueOr(config_.ice_check_min_interval, -1));
}

// The channel is weak when nothing is selected or the selected score is above the threshold, so
// higher scores are worse here. On a change, if detect_address_ is set and the selected connection
// has a port, remote detection on that port starts or stops. The current state is returned either
// way.
bool P2PTransportChannel::UpdateWeakState() {
  const bool weak = selected_connection_ == nullptr ||
                    selected_connection_->QualityScore() > settings_.network_weak_score_threshold;
  if (weak != weak_) {
    RTC_LOG(LS_INFO) << ToString() << ": Weak network changed from " << weak_ << " to " << weak;
    weak_ = weak;
    if (!detect_address_.IsNil() && selected_connection_ != nullptr &&
        selected_connection_->port() != nullptr) {
      if (weak) {
        selected_connection_->port()->StartDetectRemoteOnWeak(detect_address_);
      } else {
        selected_connection_->port()->StopDetectRemoteOnWeak();
      }
    }
  }
  return weak_;
}

int P2PTransportChannel::WritableConnectionPingInterval(const Connection* connection,
                                                        int64_t now) const {
  // A connection's first kMinPingsAtWeakPingInterval pings use the weak interval. After that the
  // stable interval applies, capped while the channel is weak or the connection is not yet stable.
  if (connection->num_pings_sent() < kMinPingsAtWeakPingInterval) return weak_ping_interval();
  int stable = ValueOr(config_.stable_writable_connection_ping_interval,
                       kStableWritableConnectionPingIntervalMs);
  if (weak_ || !connection->IsStable(now)) {
    return std::min(stable, kWeakOrStabilizingWritableConnectionPingIntervalMs);
  }
  return stable;
}

bool P2PTransportChannel::WritableConnectionPastPingInterval(const Connection* connection,
                                                             int64_t now) const {
  // The connection is due once its last ping plus its interval is at or before now.
  return connection->last_ping_sent() + WritableConnectionPingInterval(connection, now) <= now;
}

bool P2PTransportChannel::IsBackupConnection(const Connection* connection) const {
  // Backups exist only in the COMPLETED state; they are every non-selected connection that has not
  // timed out.
  return state_ == IceTransportState::STATE_COMPLETED && connection != selected_connection_ &&
         !IsTimedOut(connection);
}

// The order of checks matters. Missing remote credentials, a failed state, being neither connected
// nor usable, and too many outstanding pings all veto even on a weak channel. Past those, a weak
// channel pings anything. Backups are pinged until their first RTT sample and then once per backup
// interval after the last response. Timed-out connections are skipped, usable ones wait for their
// interval, and the rest are always pingable.
bool P2PTransportChannel::IsPingable(const Connection* connection, int64_t now) const {
  const Candidate& remote = connection->remote_candidate();
  if (remote.username().empty() || remote.password().empty()) return false;
  if (connection->state() == Connection::STATE_FAILED) return false;
  if (!connection->connected() && !IsUsable(connection)) return false;
  if (connection->HasTooManyPendingPings(max_outstanding_pings_)) return false;
  if (IsWeak()) return true;
  if (IsBackupConnection(connection)) {
    if (connection->rtt_samples() == 0) return true;
    return now >= connection->last_ping_response_received() +
                      ValueOr(config_.backup_connection_ping_interval,
                              kBackupConnectionPingIntervalMs);
  }
  if (IsTimedOut(connection)) return false;
  if (IsUsable(connection)) return WritableConnectionPastPingInterval(connection, now);
  return true;
}

// Acts at most once per channel. The first time any connection is pingable, it schedules
// CheckAndPing (which reschedules itself) and begins regathering. UpdateWeakState runs before the
// scan so the weak state is current.
void P2PTransportChannel::MaybeStartPinging() {
  if (started_pinging_) return;
  UpdateWeakState();
  int64_t now = NowMs();
  for (Connection* connection : connections_) {
    if (IsPingable(connection, now)) {
      RTC_LOG(LS_INFO) << ToString()
                       << ": Have a pingable connection for the first time; starting to ping.";
      invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_, [this] { CheckAndPing(); });
      regathering_controller_->BeginRegathering();
      started_pinging_ = true;
      return;
    }
  }
}

// With the prioritize flag set, relay-relay pairs come first, and among them a UDP local
// candidate. Otherwise, or on a tie, the less recently pinged connection wins, and then the one
// earlier in connections_.
Connection* P2PTransportChannel::MorePingable(Connection* a, Connection* b) const {
  if (config_.prioritize_most_likely_candidate_pairs) {
    bool a_rr = IsRelayRelay(a), b_rr = IsRelayRelay(b);
    if (a_rr && !b_rr) return a;
    if (b_rr && !a_rr) return b;
    if (a_rr && b_rr) {
      bool a_udp = IsUdp(a), b_udp = IsUdp(b);
      if (a_udp && !b_udp) return a;
      if (b_udp && !a_udp) return b;
    }
  }
  if (a->last_ping_sent() < b->last_ping_sent()) return a;
  if (b->last_ping_sent() < a->last_ping_sent()) return b;
  auto ia = std::find(connections_.begin(), connections_.end(), a);
  auto ib = std::find(connections_.begin(), connections_.end(), b);
  return ia <= ib ? a : b;
}

// Order of preference: the selected connection when its keepalive is due; on a weak channel, the
// least recently pinged due connection among each network's best; triggered checks; then
// round-robin over the unpinged set.
Connection* P2PTransportChannel::FindNextPingableConnection(int64_t now) {
  if (selected_connection_ != nullptr && selected_connection_->connected() &&
      IsUsable(selected_connection_) &&
      WritableConnectionPastPingInterval(selected_connection_, now)) {
    return selected_connection_;
  }
  if (weak_) {
    Connection* oldest = nullptr;
    for (const auto& entry : GetBestConnectionByNetwork()) {
      Connection* c = entry.second;
      if (!IsUsable(c) || !c->connected() || !WritableConnectionPastPingInterval(c, now)) continue;
      if (oldest == nullptr || c->last_ping_sent() < oldest->last_ping_sent()) oldest = c;
    }
    if (oldest != nullptr) return oldest;
  }
  // Triggered checks go to connections that are not yet usable and pingable, and that received a
  // ping after last sending one. The oldest received ping is answered first.
  Connection* triggered = nullptr;
  for (Connection* c : connections_) {
    if (IsUsable(c) || !IsPingable(c, now)) continue;
    if (c->last_ping_received() <= c->last_ping_sent()) continue;
    if (triggered == nullptr || c->last_ping_received() < triggered->last_ping_received()) {
      triggered = c;
    }
  }
  if (triggered != nullptr) {
    RTC_LOG(LS_INFO) << "Selecting connection for triggered check: " << triggered->ToString();
    return triggered;
  }
  // The two sets should partition connections_. A mismatch is only logged and does not change the
  // choice.
  if (pinged_connections_.size() + unpinged_connections_.size() != connections_.size()) {
    RTC_LOG(LS_WARNING) << " Connections : " << connections_.size()
                        << " PingedConnections : " << pinged_connections_.size()
                        << " UnPingedConnections : " << unpinged_connections_.size()
                        << " Size not Match";
    for (Connection* c : connections_) RTC_LOG(LS_WARNING) << " Connections : " << c->ToString();
    for (Connection* c : pinged_connections_) {
      RTC_LOG(LS_WARNING) << " Pinged Connections : " << c->ToString();
    }
    for (Connection* c : unpinged_connections_) {
      RTC_LOG(LS_WARNING) << " UnPinged Connections : " << c->ToString();
    }
  }
  bool any_pingable = std::any_of(unpinged_connections_.begin(), unpinged_connections_.end(),
                                  [this, now](Connection* c) { return IsPingable(c, now); });
  // When nothing unpinged is pingable, every pinged connection moves back and a new round begins.
  // Example: with 3 connections all pinged, the unpinged set is empty, any_of is false, and all 3
  // become unpinged again.
  if (!any_pingable) {
    unpinged_connections_.insert(pinged_connections_.begin(), pinged_connections_.end());
    pinged_connections_.clear();
  }
  Connection* best = nullptr;
  // Walk in sorted order so that ties go to the better-ranked connection.
  for (Connection* c : connections_) {
    if (unpinged_connections_.count(c) == 0 || !IsPingable(c, now)) continue;
    best = best == nullptr ? c : MorePingable(best, c);
  }
  return best;
}

// Decides the USE-CANDIDATE flag, which only the controlling side sets. REGULAR never sets it.
// AGGRESSIVE sets it unless the peer is ICE-lite. SEMI_AGGRESSIVE with a lite peer sets it only on
// a usable selected connection. Otherwise it sets it on the selected connection, when no usable
// selection exists, or when the candidate outranks the selection.
bool P2PTransportChannel::ShouldUseCandidate(const Connection* connection) const {
  if (ice_role_ != ICEROLE_CONTROLLING) return false;
  bool lite = remote_ice_mode_ == ICEMODE_LITE;
  switch (config_.default_nomination_mode) {
    case NominationMode::REGULAR:
      return false;
    case NominationMode::AGGRESSIVE:
      return !lite;
    case NominationMode::SEMI_AGGRESSIVE:
      if (lite) return connection == selected_connection_ && IsUsable(connection);
      return connection == selected_connection_ || selected_connection_ == nullptr ||
             !IsUsable(selected_connection_) ||
             CompareConnectionCandidates(selected_connection_, connection) < 0;
  }
  // Reached only if the mode holds a value outside the listed cases.
  return false;
}

// A controlling side with renomination on both ends sends nomination_ to the selected connection
// and 0 to the others; without renomination it falls back to USE-CANDIDATE. A controlled side
// sends neither. last_ping_sent_ms_ throttles CheckAndPing, and the set update drives the
// round-robin.
void P2PTransportChannel::PingConnection(Connection* connection, int64_t now) {
  uint32_t nomination = 0;
  bool use_candidate = false;
  if (ice_role_ == ICEROLE_CONTROLLING) {
    const IceParameters* remote = remote_ice();
    if (ice_parameters_.renomination && remote != nullptr && remote->renomination) {
      nomination = connection == selected_connection_ ? nomination_ : 0;
    } else {
      use_candidate = ShouldUseCandidate(connection);
    }
  }
  connection->set_nomination(nomination);
  connection->set_use_candidate_attr(use_candidate);
  last_ping_sent_ms_ = now;
  connection->Ping(now, PtpPingParam());
  unpinged_connections_.erase(connection);
  pinged_connections_.insert(connection);
}

// Pings every unpruned connection whose last ping is older than the interval, or older than
// kWeakPingIntervalMs while it has sent fewer than kMinPingsAtWeakPingInterval pings. The weak
// interval applies with no selection or a weak selection, and 240 ms under the debug trace. Unlike
// PingConnection, it leaves nomination and last_ping_sent_ms_ unchanged.
void P2PTransportChannel::MainBackPathPing(int64_t now) {
  int interval = kStrongPingIntervalMs;
  if (selected_connection_ == nullptr || IsWeakConnection(selected_connection_)) {
    interval = kWeakPingIntervalMs;
  } else if (settings_.enable_debug_qoe_trace) {
    interval = 240;
  }
  // Walks a copy so that changes to connections_ during pinging cannot invalidate the loop.
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) {
    if (connection->pruned()) continue;
    int64_t since = now - connection->last_ping_sent();
    bool young = connection->num_pings_sent() < kMinPingsAtWeakPingInterval;
    if (since > interval || (young && since > kWeakPingIntervalMs)) {
      // No nomination change towards an ICE-lite peer; a full controlled
      // peer gets USE-CANDIDATE by the nomination mode (see the header).
      if (remote_ice_mode_ != ICEMODE_LITE) {
        connection->set_use_candidate_attr(ShouldUseCandidate(connection));
      }
      connection->Ping(now, PtpPingParam());
      unpinged_connections_.erase(connection);
      pinged_connections_.insert(connection);
    }
  }
  // A non-main channel always runs PassiveSwitch. The main channel checks switching only with no
  // selection or once network_switch_interval_ms_ has passed since the last switch.
  if (!is_main_channel_) {
    PassiveSwitch(now);
  } else if (selected_connection_ == nullptr ||
             now - last_network_switch_ms_ >= network_switch_interval_ms_) {
    MainChannelSwitchCheck(now);
  }
}

// The periodic loop, which reschedules itself every time. The weak interval applies while the
// channel is weak or any live connection is still young. In normal mode at most one connection is
// pinged per tick. The next tick is min(interval, max(kMinCheckReceivingIntervalMs,
// receiving_timeout / 10)); for example, an interval of 900 with a timeout of 2500 gives 250, if
// the floor allows it.
void P2PTransportChannel::CheckAndPing() {
  UpdateConnectionStates();
  int64_t now = NowMs();
  bool young = std::any_of(connections_.begin(), connections_.end(), [](const Connection* c) {
    return !IsTimedOut(c) && c->num_pings_sent() < kMinPingsAtWeakPingInterval;
  });
  const bool weak = UpdateWeakState();
  int interval = (young || weak) ? weak_ping_interval() : strong_ping_interval();
  if (settings_.enable_ice_mrc || settings_.enable_main_back_path) {
    MainBackPathPing(now);
  } else if (now >= last_ping_sent_ms_ + interval) {
    Connection* connection = FindNextPingableConnection(now);
    if (connection != nullptr) PingConnection(connection, now);
  }
  RunPeriodicReports(now);
  int receiving_timeout = ValueOr(config_.receiving_timeout, kDefaultReceivingTimeoutMs);
  int delay = std::min(interval, std::max(kMinCheckReceivingIntervalMs, receiving_timeout / 10));
  invoker_.AsyncInvokeDelayed<void>(RTC_FROM_HERE, network_thread_, [this] { CheckAndPing(); },
                                    static_cast<uint32_t>(delay));
}

}  // namespace rtcmedia
