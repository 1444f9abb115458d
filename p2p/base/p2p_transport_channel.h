// rtcmedia::P2PTransportChannel: the ICE transport of one component of one
// transport name. It owns the port-allocator sessions that gather local
// candidates, keeps the remote candidates, makes one rtcmedia::Connection
// per usable (local port, remote candidate) pair, pings and ranks the
// connections, sends every packet over the selected one and reports its
// writable, receiving and ICE states. One channel of the process, the main
// channel, also keeps a back connection on a second path, moves the traffic
// when a connection's switch decision prefers another path and reports the
// quality of its paths; the other channels follow its choice of network.
//
//   rtcmedia::P2PTransportChannel channel("audio", 1, allocator, resolvers,
//                                         nullptr, /*usage=*/1);
//   channel.SetIceRole(rtcmedia::ICEROLE_CONTROLLING);
//   channel.SetIceParameters({ufrag, pwd, false});
//   channel.SetRemoteIceParameters({remote_ufrag, remote_pwd, false});
//   channel.SignalWritableState.connect(this, &Owner::OnWritable);
//   channel.MaybeStartGathering();
//   channel.AddRemoteCandidate(candidate_from_signalling);
//   ...
//   channel.SendPacket(data, size, options, 0);
//
// Everything runs on the thread current at construction (the network
// thread); the channel takes no lock for its own members.
//
// In main-and-back-path or multi-route mode every connection is pinged on its
// own timer. Towards an ICE-lite peer these pings carry no nomination change.
// Towards a full peer they carry USE-CANDIDATE as the default nomination mode
// decides: this mode never runs the standard ping step that nominates, and a
// full agent on the controlled side concludes its checks only on a nominated
// pair.
//
// The code is split by concern: configuration, sending and state here in
// p2p_transport_channel.cc; ranking and pinging in
// p2p_transport_channel_ranking.cc; network switching and reports in
// p2p_transport_channel_switching.cc; gathering, remote candidates and
// connections in p2p_transport_channel_candidates.cc.
#ifndef P2P_BASE_P2P_TRANSPORT_CHANNEL_H_
#define P2P_BASE_P2P_TRANSPORT_CHANNEL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "api/rtc_error.h"
#include "modules/rtp_rtcp/rtc_event_log/ice_event_log.h"
#include "p2p/base/adapter_info.h"
#include "p2p/base/connection.h"
#include "p2p/base/ice_transport_internal.h"
#include "p2p/base/port_allocator.h"
#include "p2p/base/port_interface.h"
#include "p2p/base/regathering_controller.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace rtc {
class AsyncResolverInterface;
}  // namespace rtc
namespace vrtc {
class AsyncResolverFactory;
}  // namespace vrtc

namespace rtcmedia {

// Defaults of the channel's pacing and switching.
constexpr int kWeakPingIntervalMs = 48;
constexpr int kStrongPingIntervalMs = 960;
constexpr int kWeakOrStabilizingWritableConnectionPingIntervalMs = 900;
constexpr int kStableWritableConnectionPingIntervalMs = 2500;
constexpr int kBackupConnectionPingIntervalMs = 25000;
constexpr int kMinPingsAtWeakPingInterval = 100;
constexpr int kMinCheckReceivingIntervalMs = 50;
constexpr int kReceivingSwitchingDelayMs = 1000;
constexpr int kMinRttImprovementMs = 10;
constexpr int kQualityScoreMargin = 200;
constexpr int kRegatherOnFailedNetworksIntervalMs = 300000;
constexpr int64_t kConnectionEmptyWaitMs = 20000;
// Network switching of the main channel and the channels following it.
constexpr int64_t kDefaultNetworkSwitchIntervalMs = 1000;
constexpr int64_t kPassiveListingIntervalMs = 1000;
constexpr int64_t kBackSearchLogIntervalMs = 5000;
constexpr int64_t kSwitchCheckLogIntervalMs = 5000;
constexpr int64_t kNetworkQualityReportIntervalMs = 5000;
constexpr int64_t kUncompletedConnectionReportIntervalMs = 3000;
// An ICMP probe result older than this is not reported.
constexpr int64_t kProbeFreshMs = 10000;
// The smallest "ice_inactive_timeout" the channel accepts.
constexpr int32_t kMinChannelInactiveTimeoutMs = 5000;

// The latest ICMP probe of a port: its gateway, or the configured remote
// destination while the network is weak.
struct IcmpProbeRecord {
  float rtt = 0;
  float loss = 0;
  // -1 until the first result, then (3 × old + latest) / 4.
  float smoothed_rtt = -1;
  int64_t time_ms = 0;
  rtc::IPAddress address;
};

// The process-wide configuration values the channel reads. Read once per
// channel at construction (FromGlobalConfig); tests pass their own.
struct P2PTransportChannelSettings {
  static P2PTransportChannelSettings FromGlobalConfig();

  int64_t rtc_udp_signal = 1;
  bool enable_main_back_path = true;
  bool enable_ice_mrc = false;
  std::string ice_inactive_timeout;
  std::string weak_detect_destination;
  int32_t network_weak_score_threshold = 1000;
  int64_t channel_log_connection_interval = 10000;
  bool check_connection_type = true;
  int64_t ice_prune_unuse_protocol_connection_delay_ms = 0;
  bool notify_candidate_remove = false;
  bool enable_force_gather_tcp_candidate = false;
  bool enable_detect_gate_way = false;
  bool enable_main_back_send_all_bitrate = false;
  bool enable_report_network_signal = false;
  int64_t network_switch_interval = 0;
  bool enable_debug_qoe_trace = false;
};

// Orders `items` best first with `better(a, b)` (true when a must come
// before b) by a stable insertion sort: it never needs a strict weak order,
// so an inconsistent rule only gives a less tidy order, never an access out
// of range.
template <typename T, typename Better>
void StableInsertionSort(std::vector<T>* items, Better better) {
  for (size_t i = 1; i < items->size(); ++i) {
    T item = (*items)[i];
    size_t j = i;
    while (j > 0 && better(item, (*items)[j - 1])) {
      (*items)[j] = (*items)[j - 1];
      --j;
    }
    (*items)[j] = item;
  }
}

class P2PTransportChannel : public IceTransportInternal,
                            public ConnectionExitAddressObserver,
                            public rtc::MessageHandler,
                            public ConnectionObserver {
 public:
  // Usage 0..4 ("T", "S", "Pub", "Pul", "pul"); decides the main channel.
  P2PTransportChannel(const std::string& transport_name, int component,
                      PortAllocator* allocator, vrtc::AsyncResolverFactory* resolver_factory,
                      vrtc::IceEventLog* event_log, int usage);
  P2PTransportChannel(const std::string& transport_name, int component,
                      PortAllocator* allocator, vrtc::AsyncResolverFactory* resolver_factory,
                      vrtc::IceEventLog* event_log, int usage,
                      const P2PTransportChannelSettings& settings,
                      const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~P2PTransportChannel() override;

  P2PTransportChannel(const P2PTransportChannel&) = delete;
  P2PTransportChannel& operator=(const P2PTransportChannel&) = delete;

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return transport_name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override;
  int SetOption(rtc::Socket::Option option, int value) override;
  bool GetOption(rtc::Socket::Option option, int* value) override;
  int GetError() override { return error_; }
  absl::optional<rtc::NetworkRoute> network_route() const override { return network_route_; }

  // IceTransportInternal.
  IceTransportState GetState() const override { return state_; }
  StandardIceTransportState GetIceTransportState() const override { return standardized_state_; }
  int component() const override { return component_; }
  IceRole GetIceRole() const override { return ice_role_; }
  void SetIceRole(IceRole role) override;
  void SetIceTiebreaker(uint64_t tiebreaker) override;
  void SetIceParameters(const IceParameters& ice_params) override;
  void SetRemoteIceParameters(const IceParameters& ice_params) override;
  void SetRemoteIceMode(IceMode mode) override;
  void SetIceConfig(const IceConfig& config) override;
  void MaybeStartGathering() override;
  void AddRemoteCandidate(const Candidate& candidate) override;
  void RemoveRemoteCandidate(const Candidate& candidate) override;
  void RemoveAllRemoteCandidates() override;
  IceGatheringState gathering_state() const override { return gathering_state_; }
  bool GetStats(IceTransportStats* ice_transport_stats) override;
  absl::optional<int> GetRttEstimate() override;
  const Connection* selected_connection() const override { return selected_connection_; }
  absl::optional<CandidatePair> GetSelectedCandidatePair() const override;

  // ConnectionObserver.
  void OnConnectionSwitchSuccess(Connection* connection) override;
  void NextRequestIds(Connection* connection, uint32_t* connection_id,
                      uint32_t* switch_request_id) override;
  void UpdateNetworksOnce(Connection* connection) override;
  // ConnectionExitAddressObserver.
  void OnConnectionExitAddressChange(Connection* connection, uint32_t connection_id) override;
  // rtc::MessageHandler: the delayed protocol-pruning message.
  void OnMessage(rtc::Message* msg) override;

  // The first failing check of `config` against the channel's defaults.
  vrtc::RTCError ValidateIceConfig(const IceConfig& config) const;

  // "Channel[<addr>|<name>|<component>|<R/_><W/_>|<adapter>|<M/B>|<usage>]".
  std::string ToString() const;

  // Read-only views for the owner and for tests.
  const IceConfig& config() const { return config_; }
  const std::vector<Connection*>& connections() const { return connections_; }
  const std::vector<PortInterface*>& ports() const { return ports_; }
  const std::vector<PortInterface*>& pruned_ports() const { return pruned_ports_; }
  const std::vector<std::unique_ptr<PortAllocatorSession>>& allocator_sessions() const {
    return allocator_sessions_;
  }
  const std::vector<std::pair<Candidate, PortInterface*>>& remote_candidates() const {
    return remote_candidates_;
  }
  const std::vector<IceParameters>& remote_ice_parameters() const {
    return remote_ice_parameters_;
  }
  Connection* back_connection() const { return back_connection_; }
  bool is_main_channel() const { return is_main_channel_; }
  bool started_pinging() const { return started_pinging_; }
  int weak_ping_interval() const;
  int strong_ping_interval() const;
  uint32_t next_connection_id() const { return next_connection_id_; }
  uint32_t nomination() const { return nomination_; }
  uint64_t sent_bytes_of_kind(int kind) const;
  uint64_t total_sent_bytes() const { return total_sent_bytes_; }
  int last_sent_packet_id() const { return last_sent_packet_id_; }
  int32_t selected_candidate_pair_changes() const { return selected_candidate_pair_changes_; }
  absl::optional<int32_t> channel_inactive_timeout() const { return channel_inactive_timeout_; }
  absl::optional<int32_t> max_outstanding_pings() const { return max_outstanding_pings_; }
  bool skip_relay_to_non_relay_connections() const { return skip_relay_to_non_relay_; }
  void set_incoming_only(bool value) { incoming_only_ = value; }
  void set_back_connection(Connection* connection) { back_connection_ = connection; }
  int64_t last_network_switch_ms() const { return last_network_switch_ms_; }
  int64_t network_switch_interval_ms() const { return network_switch_interval_ms_; }
  // The probe records of a port (null without a result).
  const IcmpProbeRecord* gateway_probe(const PortInterface* port) const;
  const IcmpProbeRecord* remote_probe(const PortInterface* port) const;
  // The channel's send rate of a packet kind (or the total for -1) over the
  // last second, bytes per second.
  double SendRate(int kind);
  // One entry per connection with a round-trip sample.
  std::vector<rtc::NetWorkInfo> BuildNetworkInfos();
  // The 27 "rtcCon" fields of `connection`.
  std::vector<std::string> ConnectionReportFields(Connection* connection);
  // Whether two connections run over the same local network (and remote
  // address when `compare_remote`); by protocol with "check_connection_type".
  bool IsSameNetworkPath(const Connection* a, const Connection* b, bool compare_remote) const;

  // The connection order: positive when `a` is better, negative when `b`.
  int CompareConnections(const Connection* a, const Connection* b,
                         absl::optional<int64_t> receiving_unchanged_threshold,
                         bool* missed_receiving_unchanged_threshold) const;
  int CompareConnectionCandidates(const Connection* a, const Connection* b) const;
  int CompareCandidatePairNetworks(const Connection* a, const Connection* b) const;
  // True when `a` goes before `b` in the sorted connection list.
  bool SortsBefore(Connection* a, Connection* b) const;
  // Orders `connections` best first with that rule (stable).
  void SortConnections(std::vector<Connection*>* connections) const;
  bool IsPingable(const Connection* connection, int64_t now) const;
  bool WritableConnectionPastPingInterval(const Connection* connection, int64_t now) const;
  bool PresumedWritable(const Connection* connection) const;
  bool ReadyToSend(const Connection* connection) const;
  // The weak flag as the last UpdateWeakState left it.
  bool IsWeak() const { return weak_; }
  // Re-evaluates the weak flag from the selected connection's quality score;
  // on a change, starts or stops the ICMP probes towards the detect address.
  // Run once per ping round (and before the first), so every ping test of the
  // round sees the same flag. Returns the new flag.
  bool UpdateWeakState();

  // The currently registered main channel, or null.
  static P2PTransportChannel* main_channel();
  // The main channel when it runs on this channel's network thread, else null.
  P2PTransportChannel* MainChannelOnNetworkThread() const;

 private:
  // Sorting, selection and state.
  bool SortsBefore(const Connection* a, int32_t score_a, const Connection* b,
                   int32_t score_b) const;
  void RequestSortAndStateUpdate(const std::string& reason);
  void SortConnectionsAndUpdateState(const std::string& reason);
  bool MaybeSwitchSelectedConnection(Connection* connection, const std::string& reason);
  void SwitchSelectedConnection(Connection* connection, const std::string& reason);
  void UpdateConnectionStates();
  void UpdateState();
  IceTransportState ComputeState() const;
  StandardIceTransportState ComputeIceTransportState() const;
  void PruneConnections();
  std::map<const rtc::Network*, Connection*> GetBestConnectionByNetwork() const;
  void MaybeStartPinging();
  void CheckAndPing();
  void MainBackPathPing(int64_t now);
  Connection* FindNextPingableConnection(int64_t now);
  Connection* MorePingable(Connection* a, Connection* b) const;
  void PingConnection(Connection* connection, int64_t now);
  // Network switching (main channel) and following (other channels).
  void PassiveSwitch(int64_t now);
  void MainChannelSwitchCheck(int64_t now);
  void FindBackConnection(int64_t now);
  bool QualifiesAsBack(const Connection* connection) const;
  void LogConnectionsForPassiveSearch(const Connection* target, const char* what);
  // Periodic and event-driven reports.
  void RunPeriodicReports(int64_t now);
  void ReportNetworkQuality();
  void ReportConnections(int64_t now);
  void OnIcmpPing(PortInterface* port, bool gateway, const rtc::SocketAddress& address, float rtt,
                  float loss);
  rtc::AdapterInfo SelectedAdapterInfo(bool exit_address_changed) const;
  void PostProtocolPruneCheck();
  // USE-CANDIDATE under the default nomination mode (controlling side).
  bool ShouldUseCandidate(const Connection* connection) const;
  int WritableConnectionPingInterval(const Connection* connection, int64_t now) const;
  bool IsBackupConnection(const Connection* connection) const;
  int64_t NowMs() const { return clock_->NowMillis(); }

  // Gathering.
  void AddAllocatorSession(std::unique_ptr<PortAllocatorSession> session);
  void OnPortReady(PortAllocatorSession* session, PortInterface* port);
  void OnPortsPruned(PortAllocatorSession* session, const std::vector<PortInterface*>& ports);
  void OnCandidatesReady(PortAllocatorSession* session, const std::vector<Candidate>& candidates);
  void OnCandidateError(PortAllocatorSession* session, const IceCandidateErrorEvent& event);
  void OnCandidatesRemoved(PortAllocatorSession* session,
                           const std::vector<Candidate>& candidates);
  void OnCandidatesAllocationDone(PortAllocatorSession* session);
  void OnNetworkSwitched(PortAllocatorSession* session);
  void OnPortDestroyed(PortInterface* port);
  void OnRoleConflict(PortInterface* port);
  void OnSentPacket(const rtc::SentPacket& sent_packet);
  void OnCandidateFilterChanged(uint32_t previous_filter, uint32_t current_filter);
  void MaybeStopPortAllocatorSessions();
  void RemoveConnectionsOfPrunedPort(PortInterface* port);
  PortAllocatorSession* allocator_session() const {
    return allocator_sessions_.empty() ? nullptr : allocator_sessions_.back().get();
  }

  // Remote candidates and connections.
  void OnCandidateResolved(rtc::AsyncResolverInterface* resolver);
  void FinishAddingRemoteCandidate(const Candidate& candidate);
  bool CreateConnections(const Candidate& remote_candidate, PortInterface* origin_port);
  bool CreateConnection(PortInterface* port, const Candidate& remote_candidate,
                        PortInterface* origin_port);
  bool IsDuplicateRemoteCandidate(const Candidate& candidate) const;
  void RememberRemoteCandidate(const Candidate& candidate, PortInterface* origin_port);
  void OnUnknownAddress(PortInterface* port, const rtc::SocketAddress& address,
                        ProtocolType proto, IceMessage* stun_msg,
                        const std::string& remote_username, bool port_muxed);
  void AddConnection(Connection* connection);
  void OnReadPacket(Connection* connection, const char* data, size_t len, int64_t packet_time_us);
  void OnReadyToSend(Connection* connection);
  void OnConnectionStateChange(Connection* connection, const char* reason);
  void OnConnectionDestroyed(Connection* connection);
  void OnNominated(Connection* connection);
  bool IsPortPruned(const PortInterface* port) const;
  bool IsRemoteCandidatePruned(const Candidate& candidate) const;
  Candidate SanitizeLocalCandidate(const Candidate& candidate) const;
  Candidate SanitizeRemoteCandidate(const Candidate& candidate) const;
  void DestroyResolverLater(rtc::AsyncResolverInterface* resolver);
  const IceParameters* remote_ice() const {
    return remote_ice_parameters_.empty() ? nullptr : &remote_ice_parameters_.back();
  }

  const std::string transport_name_;
  const int component_;
  PortAllocator* const allocator_;
  vrtc::AsyncResolverFactory* const resolver_factory_;
  rtc::Thread* const network_thread_;
  const P2PTransportChannelSettings settings_;
  const rtc::MonotonicClock* const clock_;
  bool incoming_only_ = false;
  int error_ = 0;
  std::vector<std::unique_ptr<PortAllocatorSession>> allocator_sessions_;
  std::vector<PortInterface*> ports_;
  std::vector<PortInterface*> pruned_ports_;
  std::vector<Connection*> connections_;
  std::set<Connection*> pinged_connections_;
  std::set<Connection*> unpinged_connections_;
  Connection* selected_connection_ = nullptr;
  Connection* back_connection_ = nullptr;
  std::vector<std::pair<Candidate, PortInterface*>> remote_candidates_;
  bool sort_dirty_ = false;
  bool had_connection_ = false;
  bool stream_connection_added_ = false;
  std::vector<std::pair<rtc::Socket::Option, int>> options_;
  IceParameters ice_parameters_;
  std::vector<IceParameters> remote_ice_parameters_;
  IceMode remote_ice_mode_ = ICEMODE_FULL;
  IceRole ice_role_ = ICEROLE_UNKNOWN;
  uint64_t tiebreaker_ = 0;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  int weak_ping_interval_ = kWeakPingIntervalMs;
  IceTransportState state_ = IceTransportState::STATE_INIT;
  absl::optional<int64_t> creation_time_ms_;
  StandardIceTransportState standardized_state_ = StandardIceTransportState::kNew;
  IceConfig config_;
  int last_sent_packet_id_ = -1;
  bool started_pinging_ = false;
  uint32_t nomination_ = 0;
  bool receiving_ = false;
  bool writable_ = false;
  bool has_been_writable_ = false;
  absl::optional<rtc::NetworkRoute> network_route_;
  vrtc::IceEventLog ice_event_log_;
  std::vector<std::pair<Candidate, rtc::AsyncResolverInterface*>> resolvers_;
  uint32_t next_connection_id_ = 0;
  int32_t selected_candidate_pair_changes_ = 0;
  bool skip_relay_to_non_relay_ = false;
  absl::optional<int32_t> max_outstanding_pings_;
  absl::optional<int32_t> channel_inactive_timeout_;
  uint32_t next_switch_request_id_ = 0;
  bool is_main_channel_ = false;
  const int usage_;
  int64_t empty_since_ms_ = -1;
  rtc::AsyncResolverInterface* detect_resolver_ = nullptr;
  rtc::IPAddress detect_address_;
  bool weak_ = false;
  int64_t last_ping_sent_ms_ = 0;
  uint64_t sent_bytes_by_kind_[12] = {};
  uint64_t total_sent_bytes_ = 0;
  // Byte rates over one second: the nine packet kinds, then the total.
  std::vector<rtc::SlidingWindowRate> send_rates_;
  int64_t last_network_switch_ms_ = 0;
  int64_t network_switch_interval_ms_ = kDefaultNetworkSwitchIntervalMs;
  int64_t last_back_search_log_ms_ = 0;
  int64_t last_back_list_log_ms_ = 0;
  int64_t connection_log_interval_ms_ = 10000;
  rtc::RateLimitedRuns rate_limited_runs_;
  std::map<const PortInterface*, IcmpProbeRecord> gateway_probes_;
  std::map<const PortInterface*, IcmpProbeRecord> remote_probes_;
  // Signal levels of the last connection report (main channel).
  rtc::NetWorkSingalInfo signal_info_;
  // Asks the current allocator session to gather again from time to time;
  // destroyed before the sessions it points at.
  std::unique_ptr<vrtc::BasicRegatheringController> regathering_controller_;
  // Declared last: destroyed first, dropping posted work before the members
  // it would touch go.
  rtc::AsyncInvoker invoker_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_P2P_TRANSPORT_CHANNEL_H_
