// rtcmedia::Connection: one candidate pair, a local candidate of a port and
// one remote candidate. It checks the pair with STUN binding requests
// ("pings"), answers the peer's binding requests, keeps the pair's write
// state, receiving flag, round-trip time, ping loss and statistics, and
// passes every non-STUN packet up through SignalPacketReceived.
// rtcmedia::ProxyConnection is the concrete connection that sends through
// its port's SendTo (UDP, TURN and relay ports).
//
//   Connection* c = port->CreateConnection(remote, ORIGIN_MESSAGE);
//   c->SignalStateChanged.connect(this, &Channel::OnConnectionStateChange);
//   c->SignalPacketReceived.connect(this, &Channel::OnReadPacket);
//   c->Ping(now_ms, PtpPingParam());          // a connectivity check
//   c->UpdateState(now_ms);                   // write/receive time-outs
//   c->Send(data, size, options);             // once writable
//   c->Destroy();                             // deleted on the port's thread
//
// Everything runs on the port's thread (the network thread); a connection
// never locks. Times are milliseconds of the port's monotonic clock.
#ifndef P2P_BASE_CONNECTION_H_
#define P2P_BASE_CONNECTION_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "p2p/base/connection_info.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_request.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/rate_tracker.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class QoETrace;
}  // namespace rtc

namespace vrtc {
class IceEventLog;
}  // namespace vrtc

namespace rtcmedia {

class Connection;
class Port;

// The system's path-information attribute: a 64-bit value whose upper 32
// bits are a kind and lower 32 bits the kind's value. A message may hold
// several; a reader takes the first of the kind it wants.
constexpr int STUN_ATTR_PATH_INFO = STUN_ATTR_TAGGED_VALUE;
enum PathInfoKind : uint32_t {
  PATH_INFO_SWITCH_REQUEST_ID = 0,
  PATH_INFO_SWITCH_ACK = 1,
  PATH_INFO_CONNECTION_ID = 2,
  PATH_INFO_EXIT_ADDRESS_CHANGED = 3,
  PATH_INFO_INACTIVE_TIMEOUT = 4,
  PATH_INFO_PTP_SYNC = 5,
  PATH_INFO_PTP_REQUEST = 6,
  PATH_INFO_PTP_DELAY_RESPONSE = 7,
  PATH_INFO_PTP_DELAY_REQUEST = 8,
};

constexpr int kConnectionInitialRttMs = 3000;
constexpr int kConnectionMinConservativeRttMs = 100;
constexpr int kConnectionMaxRttMs = 60000;
constexpr int kDefaultReceivingTimeoutMs = 2500;
constexpr int kDefaultUnwritableTimeoutMs = 5000;
constexpr int kDefaultUnwritableMinChecks = 5;
constexpr int kDefaultInactiveTimeoutMs = 15000;
// A connectivity check is sent once and forgotten after this long.
constexpr int kConnectionRequestLifetimeMs = 60000;
constexpr int64_t kDeadConnectionSilenceMs = 600000;
constexpr int64_t kDeadNeverReceivedConnectionMs = 30000;
constexpr int kWillPruneDelayMs = 10000;
// Loss statistics start once this many pings went out.
constexpr int kLossStatsStartPings = 101;
constexpr int64_t kPingWindowMs = 60000;
constexpr size_t kLossHistorySize = 5;
constexpr int64_t kLossHistoryIntervalMs = 3000;
constexpr int64_t kRttWindowMs = 10000;
constexpr int64_t kReceiveGapBaseMs = 2880;
constexpr int64_t kExtraPingSpacingMs = 100;
constexpr int64_t kNetworkInterruptReportMs = 100;
constexpr int64_t kNetworkInterruptLogMs = 501;
constexpr int kStableRttSamples = 5;
// A connection deselected within this time of its selection, with a score
// grown beyond the configured factor, is marked light-load.
constexpr int64_t kLightLoadWindowMs = 5000;
// A second-socket response counts unless it is slower than the smoothed rtt
// by more than this and more than threefold.
constexpr int32_t kSecondSocketRttSlackMs = 300;
// Loss assumed by QualityScore until the loss statistics have started.
constexpr int kAssumedLossPercent = 50;

// One ping sent.
struct SentPingRecord {
  std::string id;
  int64_t sent_time = 0;
  uint32_t nomination = 0;
  bool answered = false;
};

// A clock-synchronisation message a ping may carry.
struct PtpPingParam {
  bool present = false;
  int32_t kind = 0;
  uint32_t value = 0;
};

// Sum and count of (time, value) samples of the last `window_ms`. A sample
// is dropped once its time plus the window is before now.
class TimeWindowAverage {
 public:
  explicit TimeWindowAverage(int64_t window_ms) : window_ms_(window_ms) {}
  void Add(int64_t value, int64_t now_ms);
  // sum / count, or absent without samples.
  absl::optional<int64_t> Average(int64_t now_ms);
  int64_t sum() const { return sum_; }
  int32_t count() const { return count_; }

 private:
  void Trim(int64_t now_ms);

  std::deque<std::pair<int64_t, int64_t>> samples_;
  const int64_t window_ms_;
  int64_t sum_ = 0;
  int32_t count_ = 0;
};

// The score of a path (lower is better): the rtt when nothing is lost, else
// rtt × 4 / -log10(loss / 100), × 1.5 when not over UDP. A loss of 100 % or
// more gives the formula's limit, +infinity, the worst score; so does a
// negative rtt, which no measured path has.
float PathScore(bool udp, int64_t rtt_ms, int loss_percent);
// The same formula without the protocol factor, truncated; INT32_MAX where
// the score is infinite or beyond the int32 range.
int32_t QualityScoreOf(int64_t rtt_ms, int loss_percent);

// Why a candidate connection should replace the selected one; 0 means it
// should not. The ICE channel maps each code to its reason for switching.
enum SwitchReason : int32_t {
  kSwitchNone = 0,
  // A UDP path while the selected one runs over TCP.
  kSwitchUdpPriority = 1,
  // The selected path went silent and the candidate did not.
  kSwitchInterrupted = 2,
  // The candidate is better in rtt and loss, or good while the current is bad.
  kSwitchBetterPath = 3,
  // A good Wi-Fi path while the selected one is not on Wi-Fi.
  kSwitchToWifi = 4,
  // The selected path's rtt is very large and the candidate's far smaller.
  kSwitchRttLarge = 5,
  // Given by the channel alone (falling back to its back connection).
  kSwitchBackConnection = 6,
  // Same network, higher remote priority, score about equal.
  kSwitchSameNetworkPriority = 7,
};

// The thresholds of the switch decision (defaults shown; a connection takes
// them from the global configuration at construction).
struct SwitchThresholds {
  int32_t interrupt_limit_ms = 500;   // "scc_select_interrupt_threshold"
  int32_t rtt_margin_ms = 100;        // "scc_current_rtt_best_threshold"
  int32_t loss_margin = 10;           // "scc_current_loss_best_threshold"
  int32_t lr_rtt_bad_ms = 200;        // "scc_select_lr_rtt_bad_threshold"
  int32_t lr_loss_bad = 15;           // "scc_select_lr_loss_bad_threshold"
  int32_t rtt_bad_ms = 500;           // "scc_select_rtt_bad_threshold"
  int32_t loss_bad = 30;              // "scc_select_loss_bad_threshold"
  int32_t rtt_large_ms = 500;         // "scc_select_rtt_large_threshold"
  int32_t rtt_large_divisor = 3;      // "scc_select_rtt_large_mult"
  int32_t rtt_large_cap_ms = 200;     // "scc_current_rtt_threshold"
};

// Settings of the switch decision beyond the thresholds.
struct SwitchSettings {
  SwitchThresholds thresholds;
  int32_t good_rtt_limit_ms = 150;
  int32_t good_loss_limit = 10;
  int32_t select_logic = 0;         // "optimize_connect_select_logic"
  float score_ratio = 0.2f;         // "optimize_connect_select_score_threshold"
  int32_t score_margin_min = 50;    // "optimize_connect_select_score_threshold_min"
  int32_t score_floor = 150;        // "select_score_change_threshold"
  bool udp_priority = false;        // "enable_ice_udp_priority"
  int64_t wifi_no_bad_switch_count = 1;   // "wifi_no_bad_switch_count"
  int64_t same_score_by_priority = 50;    // "mrc_change_score_by_priority"

  // The values of the global configuration (thresholds below 1 keep their
  // defaults).
  static SwitchSettings FromGlobalConfig();
};

// What the switch decision looks at of one connection.
struct SwitchPathView {
  bool selected = false;
  bool light_load = false;
  int32_t write_state = 0;
  bool remote_udp = true;
  bool remote_tcp = false;
  bool wifi = false;
  bool loss_stats_started = false;
  uint64_t bad_switch_count = 0;
  int32_t effective_rtt_ms = 0;
  int32_t loss_percent = 0;
  int64_t receive_gap_ms = 0;
  // The best IP address of the connection's network, as text.
  std::string network_best_ip;
  uint32_t remote_priority = 0;
};

// The switch decision of Connection::CompareForSwitch on plain values: the
// reason `candidate` should replace `current`, or kSwitchNone. A candidate
// whose measured loss is 100 % (an infinite path score) never wins.
int32_t DecideSwitch(const SwitchPathView& current, const SwitchPathView& candidate,
                     const SwitchSettings& settings, bool same_network_check);

// Calls from a connection back into its ICE channel.
class ConnectionObserver {
 public:
  virtual ~ConnectionObserver() = default;
  virtual void OnConnectionSwitchSuccess(Connection* connection) = 0;
  // A new connection id and a new switch request id (second socket).
  virtual void NextRequestIds(Connection* connection, uint32_t* connection_id,
                              uint32_t* switch_request_id) = 0;
  virtual void Reserved() {}
  // Data sends of `connection` have failed for more than 100 ms.
  virtual void UpdateNetworksOnce(Connection* connection) = 0;
};

// Told when the peer reports that the exit address of a connection changed.
class ConnectionExitAddressObserver {
 public:
  virtual ~ConnectionExitAddressObserver() = default;
  virtual void OnConnectionExitAddressChange(Connection* connection, uint32_t connection_id) = 0;
};

class CandidatePairInterface {
 public:
  virtual ~CandidatePairInterface() = default;
  virtual const Candidate& local_candidate() const = 0;
  virtual const Candidate& remote_candidate() const = 0;
};

// A connectivity check of one connection; sent once, never retransmitted,
// forgotten after kConnectionRequestLifetimeMs.
class ConnectionRequest : public StunRequest {
 public:
  ConnectionRequest(Connection* connection, const PtpPingParam& param);

  // Fills the binding request (attributes in their fixed order).
  void BuildMessage(StunMessage* message) override;
  void OnResponse(StunMessage* response) override;
  void OnErrorResponse(StunMessage* response) override;
  void OnRequestTimeout() override;
  void OnTransmitted() override;
  int RetransmitDelayMs() override;
  // Attributes of derived request kinds, before MESSAGE-INTEGRITY.
  virtual void AddExtraAttributes(StunMessage* message);

  Connection* connection() const { return connection_; }
  const PtpPingParam& param() const { return param_; }

 protected:
  // The binding request with its attributes in their fixed order;
  // `path_connection_id` goes out as path information kind 2.
  void BuildBindingRequest(StunMessage* message, uint32_t path_connection_id, bool second_socket);

 private:
  Connection* const connection_;
  const PtpPingParam param_;
};

// A ping of a connection in switch mode: it also carries the switch request
// id (path information kind 0) and, when set, the inactive timeout (kind 4).
class SwitchConnectionRequest : public ConnectionRequest {
 public:
  SwitchConnectionRequest(Connection* connection, const PtpPingParam& param,
                          uint32_t switch_request_id, absl::optional<int32_t> inactive_timeout);
  void AddExtraAttributes(StunMessage* message) override;
  uint32_t switch_request_id() const { return switch_request_id_; }

 private:
  const uint32_t switch_request_id_;
  const absl::optional<int32_t> inactive_timeout_;
};

// A ping through the port's second socket, with the second connection id.
// Built after the second socket was given up, it is dropped unsent.
class SecondSocketRequest : public ConnectionRequest {
 public:
  explicit SecondSocketRequest(Connection* connection);
  bool IsSecondSocketRequest() const override { return true; }
  void BuildMessage(StunMessage* message) override;
};

class Connection : public CandidatePairInterface,
                   public rtc::MessageHandler,
                   public sigslot::has_slots<> {
 public:
  enum WriteState {
    STATE_WRITABLE = 0,
    STATE_WRITE_UNRELIABLE = 1,
    STATE_WRITE_INIT = 2,
    STATE_WRITE_TIMEOUT = 3,
  };
  // Candidate-pair check states.
  enum CheckState {
    STATE_WAITING = 0,
    STATE_INPROGRESS = 1,
    STATE_SUCCEEDED = 2,
    STATE_FAILED = 3,
  };
  enum { MSG_DELETE = 0, MSG_WILL_PRUNE = 1 };

  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // CandidatePairInterface.
  const Candidate& local_candidate() const override;
  const Candidate& remote_candidate() const override { return remote_candidate_; }

  virtual bool IsPacketBased() const { return true; }
  // Bytes sent, or a negative error.
  virtual int Send(const void* data, size_t size, const rtc::PacketOptions& options) = 0;
  virtual int GetError() = 0;
  virtual void OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response);
  // MSG_DELETE deletes the connection, MSG_WILL_PRUNE prunes it.
  void OnMessage(rtc::Message* msg) override;

  // From the port.
  void OnReadPacket(const char* data, size_t size, int64_t packet_time_us);
  void OnSecondSocketReadPacket(const char* data, size_t size, int64_t packet_time_us);
  void NotifyReadyToSend();
  void MarkFailedAndPrune();
  void LogPairEvent(vrtc::IceCandidatePairEventType kind, uint32_t reduced_transaction_id);
  // The port answered one of this connection's binding requests.
  void OnSentPingResponse(uint32_t reduced_transaction_id);

  // From the ICE channel.
  void Ping(int64_t now_ms, const PtpPingParam& param);
  void UpdateState(int64_t now_ms);
  void Prune();
  // Posts the deletion to the port's thread.
  void Destroy();
  void HandleBindingRequest(IceMessage* request);
  void set_connected(bool connected);
  void set_selected(bool selected);
  void UpdateReceiving(int64_t now_ms);
  void set_write_state(WriteState state);
  void set_state(int32_t state);

  uint64_t priority() const;
  ConnectionInfo stats();
  std::string ToString(bool short_form = false) const;

  bool IsStable(int64_t now_ms) const;
  bool HasOverdueResponse(int64_t now_ms) const;
  bool HasTooManyPendingPings(absl::optional<int32_t> limit) const;
  int32_t EffectiveRtt() const;
  int32_t QualityScore() const;
  int64_t SilenceAfterPingMs(int64_t now_ms, int64_t base_ms) const;
  int64_t ReceiveGapMs() const;
  std::string LossSummary() const;
  std::string PendingPingsText() const;

  void UpdateRemoteIceParameters(const std::string& ufrag, const std::string& password,
                                 int32_t generation);
  void ReplacePeerReflexiveRemoteCandidate(const Candidate& candidate);
  const vrtc::IceCandidatePairDescription& BuildPairDescription();

  // Switch mode: every ping becomes a switch request carrying `id` until the
  // peer acknowledges an id at least as large.
  void StartSwitchConnection(uint32_t switch_request_id);
  // Whether this (a candidate) should replace `current`, the selected
  // connection: a SwitchReason, 0 for no.
  int32_t CompareForSwitch(const Connection* current, bool same_network_check) const;
  // What the switch decision sees of this connection now.
  SwitchPathView SwitchView() const;
  const SwitchSettings& switch_settings() const { return switch_settings_; }
  void set_switch_settings(const SwitchSettings& settings) { switch_settings_ = settings; }

  // Settings and links the channel writes.
  void set_unwritable_timeout(absl::optional<int32_t> v) { unwritable_timeout_ = v; }
  void set_unwritable_min_checks(absl::optional<int32_t> v) { unwritable_min_checks_ = v; }
  void set_inactive_timeout(absl::optional<int32_t> v) { inactive_timeout_ = v; }
  void set_receiving_timeout(absl::optional<int32_t> v) { receiving_timeout_ = v; }
  void set_reported(bool reported) { reported_ = reported; }
  void set_use_candidate_attr(bool enable) { use_candidate_attr_ = enable; }
  void set_nomination(uint32_t nomination) { nomination_ = nomination; }
  void set_connection_observer(ConnectionObserver* observer) { connection_observer_ = observer; }
  void set_exit_address_observer(ConnectionExitAddressObserver* observer) {
    exit_address_observer_ = observer;
  }
  void set_ice_event_log(vrtc::IceEventLog* log) { ice_event_log_ = log; }

  // Fields the channel reads.
  Port* port() const { return port_; }
  uint32_t id() const { return id_; }
  uint32_t connection_id() const { return connection_id_; }
  size_t local_candidate_index() const { return local_candidate_index_; }
  int32_t rtt() const { return rtt_; }
  int32_t rtt_samples() const { return rtt_samples_; }
  WriteState write_state() const { return write_state_; }
  bool writable() const { return write_state_ == STATE_WRITABLE; }
  bool receiving() const { return receiving_; }
  bool connected() const { return connected_; }
  bool pruned() const { return pruned_; }
  bool selected() const { return selected_; }
  bool will_prune_pending() const { return will_prune_pending_; }
  int32_t state() const { return state_; }
  bool use_candidate_attr() const { return use_candidate_attr_; }
  uint32_t nomination() const { return nomination_; }
  uint32_t acked_nomination() const { return acked_nomination_; }
  uint32_t remote_nomination() const { return remote_nomination_; }
  int64_t last_ping_sent() const { return last_ping_sent_; }
  int64_t last_ping_received() const { return last_ping_received_; }
  int64_t last_data_received() const { return last_data_received_; }
  int64_t last_ping_response_received() const { return last_ping_response_received_; }
  int64_t receiving_unchanged_since() const { return receiving_unchanged_since_; }
  int64_t time_created_ms() const { return time_created_ms_; }
  int32_t num_pings_sent() const { return num_pings_sent_; }
  int32_t loss_percent() const { return loss_percent_; }
  bool loss_stats_started() const { return loss_stats_started_; }
  bool light_load() const { return light_load_; }
  int64_t light_load_since() const { return light_load_since_ms_; }
  const absl::optional<int64_t>& selected_since() const { return selected_since_ms_; }
  int32_t rtt_at_selection() const { return rtt_at_selection_; }
  int32_t loss_at_selection() const { return loss_at_selection_; }
  bool second_socket_active() const { return second_socket_active_; }
  uint32_t second_connection_id() const { return second_connection_id_; }
  uint32_t second_switch_request_id() const { return second_switch_request_id_; }
  bool switch_mode() const { return switch_mode_; }
  uint32_t switch_requests_sent() const { return switch_requests_sent_; }
  uint32_t switch_request_id() const { return switch_request_id_; }
  absl::optional<int32_t> inactive_timeout() const { return inactive_timeout_; }
  // Counted by the channel for switches to Wi-Fi that went badly.
  uint64_t bad_switch_count() const { return bad_switch_count_; }
  void increment_bad_switch_count() { ++bad_switch_count_; }
  const std::vector<SentPingRecord>& pings_since_last_response() const {
    return pings_since_last_response_;
  }
  const std::deque<SentPingRecord>& ping_window() const { return ping_window_; }
  const std::deque<int32_t>& loss_history() const { return loss_history_; }
  const absl::optional<std::string>& last_ping_id_received() const {
    return last_ping_id_received_;
  }
  const StunRequestTracker& requests() const { return requests_; }

  // Process-wide switches read from the field trials at every construction.
  static bool piggyback_ack_enabled();
  static bool extra_ping_enabled();

  // (connection, reason): the name of the operation that changed the state.
  sigslot::signal<Connection*, const char*> SignalStateChanged;
  sigslot::signal<Connection*> SignalDestroyed;
  // (connection, data, size, packet time in microseconds).
  sigslot::signal<Connection*, const char*, size_t, int64_t> SignalPacketReceived;
  sigslot::signal<Connection*> SignalReadyToSend;
  sigslot::signal<Connection*> SignalNominated;

 protected:
  Connection(Port* port, size_t local_candidate_index, uint32_t connection_id,
             const Candidate& remote_candidate);

  int64_t NowMs() const;
  // Asks the port for its second socket after repeated loss (event 100006);
  // the port answers through SignalSecondSocketReady.
  virtual void RequestSecondSocket();
  // Takes new ids from the observer and starts pinging through the second
  // socket as well.
  virtual void OnSecondSocketReady(Port* port);
  // A response to a ping sent through the second socket.
  void OnSecondSocketResponse(int32_t rtt_sample);
  // Path information of a normal ping response: switch acknowledgement,
  // exit-address change and clock-synchronisation messages.
  void HandlePathInfo(StunMessage* response);

  // Per-packet statistics of the data path.
  void OnDataSent(int size, int64_t now_ms);
  void OnDataSendFailed(int64_t now_ms);

  ConnectionInfo stats_;

 private:
  friend class ConnectionRequest;

  // A rate tracker on the port's clock.
  class ClockedRateTracker : public rtc::RateTracker {
   public:
    explicit ClockedRateTracker(const Connection* owner)
        : rtc::RateTracker(100, 10), owner_(owner) {}

   protected:
    int64_t Time() const override;

   private:
    const Connection* const owner_;
  };

  void OnSendStunPacket(const void* data, size_t size, StunRequest* request);
  void OnRequestSent(ConnectionRequest* request);
  void OnRequestTimedOut(ConnectionRequest* request);
  void OnRequestErrorResponse(ConnectionRequest* request, StunMessage* response);
  void RecordPingResponse(int32_t rtt_sample, absl::optional<uint32_t> nomination);
  void RecordPingReceived(const absl::optional<std::string>& id);
  void UpdatePingLoss(int64_t now_ms);
  void MaybeUpdateLocalCandidate(absl::optional<uint32_t> request_priority,
                                 StunMessage* response);
  void DispatchStun(IceMessage* message, const std::string& remote_ufrag, const char* data,
                    size_t size);
  void LogPairConfig(vrtc::IceCandidatePairConfigType kind);
  int64_t LatestReceiveTime() const;
  std::string QoeTraceText();

  const uint32_t id_;
  const uint32_t connection_id_;
  bool second_socket_active_ = false;
  uint32_t second_connection_id_ = 0;
  uint32_t second_switch_request_id_ = 0;
  // Set while a packet read on the second socket is dispatched.
  bool reading_second_socket_ = false;
  Port* const port_;
  size_t local_candidate_index_;
  Candidate remote_candidate_;
  bool will_prune_pending_ = false;
  ClockedRateTracker recv_rate_tracker_;
  ClockedRateTracker send_rate_tracker_;
  TimeWindowAverage recv_bytes_window_{1000};
  TimeWindowAverage sent_bytes_window_{1000};
  int64_t network_interrupt_start_ms_ = 0;
  int64_t network_interrupt_duration_ms_ = 0;
  bool network_interrupt_reported_ = false;
  ConnectionObserver* connection_observer_ = nullptr;
  WriteState write_state_ = STATE_WRITE_INIT;
  bool receiving_ = false;
  bool connected_ = true;
  bool pruned_ = false;
  bool selected_ = false;
  bool use_candidate_attr_ = false;
  uint32_t nomination_ = 0;
  uint32_t acked_nomination_ = 0;
  uint32_t remote_nomination_ = 0;
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
  StunRequestTracker requests_;
  int32_t rtt_ = kConnectionInitialRttMs;
  int32_t rtt_samples_ = 0;
  uint64_t total_round_trip_time_ms_ = 0;
  absl::optional<uint32_t> current_round_trip_time_ms_;
  int64_t last_ping_sent_ = 0;
  int64_t last_ping_received_ = 0;
  int64_t last_data_received_ = 0;
  int64_t last_ping_response_received_ = 0;
  int64_t receiving_unchanged_since_ = 0;
  std::vector<SentPingRecord> pings_since_last_response_;
  absl::optional<std::string> last_ping_id_received_;
  std::deque<SentPingRecord> ping_window_;
  std::deque<int32_t> loss_history_;
  int32_t loss_history_sum_ = 0;
  int64_t last_loss_history_push_ms_ = 0;
  // Trimmed by readers too.
  mutable TimeWindowAverage rtt_window_{kRttWindowMs};
  int32_t loss_percent_ = 0;
  bool loss_stats_started_ = false;
  bool switch_mode_ = false;
  uint32_t switch_requests_sent_ = 0;
  uint32_t switch_request_id_ = 0;
  ConnectionExitAddressObserver* exit_address_observer_ = nullptr;
  absl::optional<int32_t> unwritable_timeout_;
  absl::optional<int32_t> unwritable_min_checks_;
  absl::optional<int32_t> inactive_timeout_;
  bool reported_ = false;
  int32_t state_ = STATE_WAITING;
  absl::optional<int32_t> receiving_timeout_;
  int64_t time_created_ms_ = 0;
  int32_t num_pings_sent_ = 0;
  absl::optional<vrtc::IceCandidatePairDescription> pair_description_;
  vrtc::IceEventLog* ice_event_log_ = nullptr;
  absl::optional<int64_t> selected_since_ms_;
  int32_t rtt_at_selection_ = -1;
  int32_t loss_at_selection_ = -1;
  bool light_load_ = false;
  int64_t light_load_since_ms_ = 0;
  uint64_t bad_switch_count_ = 0;
  SwitchSettings switch_settings_;
};

class ProxyConnection : public Connection {
 public:
  ProxyConnection(Port* port, size_t local_candidate_index, uint32_t connection_id,
                  const Candidate& remote_candidate);

  int Send(const void* data, size_t size, const rtc::PacketOptions& options) override;
  int GetError() override { return error_; }

 private:
  int error_ = 0;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_CONNECTION_H_
