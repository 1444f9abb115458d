/*
 * Implements an ICE candidate pair: a Connection sends STUN binding requests (ConnectionRequest
 * and its switch and second-socket variants) to its remote candidate through a request tracker,
 * answers the peer's pings, and from the responses keeps a smoothed RTT, a windowed ping-loss
 * percentage, a write and receive state and the nomination. A periodic UpdateState moves the write
 * state toward unreliable and timeout, may open a second socket on the port, and prunes or
 * destroys the pair; deletion is always posted to the port thread as MSG_DELETE. PathScore,
 * QualityScoreOf and DecideSwitch turn RTT and loss into scores and decide whether a candidate
 * pair should replace the current one, using thresholds read from the global configuration. Switch
 * requests repeat a request id in PATH_INFO attributes until the peer acknowledges it.
 */
#include "p2p/base/connection.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "modules/rtp_rtcp/rtc_event_log/ice_event_log.h"
#include "p2p/base/port.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_perf_monitor.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {

namespace {

// Shared by every connection in the process and overwritten by each new Connection from the field
// trials.
std::atomic<bool> g_piggyback_ack{false};
std::atomic<bool> g_extra_ping{false};

std::string HexId(const std::string& id) { return rtc::HexEncode(id); }

// A prefix test: "Enabled", "Enabled-…" and any other text starting with "Enabled" count, because
// rfind from position 0 can only match there.
bool TrialBeginsEnabled(const char* name) {
  return vrtc::FindFieldTrial(name).rfind("Enabled", 0) == 0;
}

// The pointer text identifies the object in log lines.
std::string Address(const void* object) {
  char text[32];
  snprintf(text, sizeof(text), "%p", object);
  return text;
}

// Indexed by the numeric write state and check state; LetterOf gives '?' for any value outside
// 0..3.
const char kWriteStateLetters[] = {'W', 'w', '-', 'x'};
const char kCheckStateLetters[] = {'W', 'I', 'S', 'F'};

char LetterOf(const char* letters, int32_t value) {
  return value >= 0 && value <= 3 ? letters[value] : '?';
}

bool IsRelayOrPrflx(const Candidate& c) {
  return c.type() == RELAY_PORT_TYPE || c.type() == PRFLX_PORT_TYPE;
}

int32_t CandidateTypeCode(const std::string& type) {
  if (type == LOCAL_PORT_TYPE) return 1;
  if (type == STUN_PORT_TYPE) return 2;
  if (type == PRFLX_PORT_TYPE) return 3;
  if (type == RELAY_PORT_TYPE) return 4;
  return 0;
}

int32_t ProtocolCode(const std::string& protocol) {
  if (protocol == UDP_PROTOCOL_NAME) return 1;
  if (protocol == TCP_PROTOCOL_NAME) return 2;
  if (protocol == SSLTCP_PROTOCOL_NAME) return 3;
  if (protocol == TLS_PROTOCOL_NAME) return 4;
  return 0;
}

// Adapter-type values other than the five listed map to 0.
int32_t NetworkTypeCode(int32_t adapter_type) {
  switch (adapter_type) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 5;
    case 8: return 4;
    case 16: return 2;
    default: return 0;
  }
}

int32_t FamilyCode(const rtc::SocketAddress& address) {
  if (address.family() == AF_INET) return 1;
  if (address.family() == AF_INET6) return 2;
  return 0;
}

// The unbounded score before truncation or the protocol factor.
double RawPathScore(int64_t rtt_ms, int loss_percent) {
  // Without loss the score is the RTT itself. Example with loss: rtt 100 and 10% loss gives p 0.1,
  // log10 -1, factor 1, so 400; 1% loss gives log10 -2, factor 0.5, so 200; 50% loss gives about
  // 3.32 * 400, so about 1329. Even 1% loss scores above the lossless 100.
  if (loss_percent <= 0) return static_cast<double>(rtt_ms);
  // A path that delivers nothing: -1 / log10(0) tends to +infinity, so the
  // dead path takes the worst score instead of -infinity (the best).
  if (loss_percent >= 100 || rtt_ms < 0) return std::numeric_limits<double>::infinity();
  const double p = loss_percent / 100.0;
  return (-1.0 / std::log10(p)) * 4.0 * static_cast<double>(rtt_ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// TimeWindowAverage

void TimeWindowAverage::Add(int64_t value, int64_t now_ms) {
  // Count and sum always change together with the deque, so Average never needs to walk the
  // samples.
  ++count_;
  sum_ += value;
  samples_.emplace_back(now_ms, value);
  Trim(now_ms);
}

absl::optional<int64_t> TimeWindowAverage::Average(int64_t now_ms) {
  Trim(now_ms);
  if (count_ == 0) return absl::nullopt;
  // Integer division truncates: samples 10 and 11 average to 10.
  return sum_ / count_;
}

void TimeWindowAverage::Trim(int64_t now_ms) {
  // A sample still counts when exactly window_ms old. Only the front is checked, so samples must
  // be added in nondecreasing time order for the trim to be right.
  while (!samples_.empty() && samples_.front().first + window_ms_ < now_ms) {
    sum_ -= samples_.front().second;
    --count_;
    samples_.pop_front();
  }
}

float PathScore(bool udp, int64_t rtt_ms, int loss_percent) {
  // TCP paths score 1.5 times worse than UDP; an infinite score stays infinite after the cast to
  // float.
  const double score = RawPathScore(rtt_ms, loss_percent) * (udp ? 1.0 : 1.5);
  return static_cast<float>(score);
}

int32_t QualityScoreOf(int64_t rtt_ms, int loss_percent) {
  const double score = RawPathScore(rtt_ms, loss_percent);
  // Infinity from a dead path and anything at or above INT32_MAX clamp to INT32_MAX, which makes
  // such a path the worst.
  if (!std::isfinite(score) || score >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (score <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(score);
}

SwitchSettings SwitchSettings::FromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  SwitchSettings s;
  // A threshold of the configuration counts when it is 1 or more.
  auto take = [](int64_t configured, int32_t* field) {
    // Configured values of 0, negative values and values above INT32_MAX keep the defaults of
    // SwitchThresholds.
    if (configured >= 1 && configured <= INT32_MAX) *field = static_cast<int32_t>(configured);
  };
  SwitchThresholds& t = s.thresholds;
  take(config->SccSelectInterruptThreshold, &t.interrupt_limit_ms);
  take(config->SccCurrentRttBestThreshold, &t.rtt_margin_ms);
  take(config->SccCurrentLossBestThreshold, &t.loss_margin);
  take(config->SccSelectLrRttBadThreshold, &t.lr_rtt_bad_ms);
  take(config->SccSelectLrLossBadThreshold, &t.lr_loss_bad);
  take(config->SccSelectRttBadThreshold, &t.rtt_bad_ms);
  take(config->SccSelectLossBadThreshold, &t.loss_bad);
  take(config->SccSelectRttLargeThreshold, &t.rtt_large_ms);
  take(config->SccSelectRttLargeMult, &t.rtt_large_divisor);
  take(config->SccCurrentRttThreshold, &t.rtt_large_cap_ms);
  // The remaining settings are copied as configured, with no range check.
  s.select_logic = config->OptimizeConnectSelectLogic;
  s.score_ratio = config->OptimizeConnectSelectScoreThreshold;
  s.score_margin_min = config->OptimizeConnectSelectScoreThresholdMin;
  s.score_floor = config->SelectScoreChangeThreshold;
  s.udp_priority = config->EnableIceUdpPriority;
  s.wifi_no_bad_switch_count = config->WifiNoBadSwitchCount;
  s.same_score_by_priority = config->MrcChangeScoreByPriority;
  return s;
}

// Returns the first rule that fires, checked in this order: no-switch guards, UDP priority, move
// to Wi-Fi, interruption, better path, large RTT, then same-network priority; kSwitchNone
// otherwise.
int32_t DecideSwitch(const SwitchPathView& current, const SwitchPathView& candidate,
                     const SwitchSettings& settings, bool same_network_check) {
  const SwitchThresholds& t = settings.thresholds;
  const int64_t m = current.effective_rtt_ms;
  const int64_t d = current.loss_percent;
  const int64_t g = candidate.effective_rtt_ms;
  const int64_t o = candidate.loss_percent;
  const float w = PathScore(current.remote_udp, m, current.loss_percent);
  const float e = PathScore(candidate.remote_udp, g, candidate.loss_percent);

  // Going by the letter table (W, w, -, x), a write state above 1 is init or timeout, so only a
  // writable or unreliable candidate can win.
  if (candidate.selected || candidate.light_load || candidate.write_state > 1) return kSwitchNone;
  // The path-score limit: a candidate that measurably delivers nothing never
  // scores better than a live path, whichever rule would pick it below.
  if (candidate.loss_stats_started && std::isinf(e)) return kSwitchNone;
  // UDP priority ignores RTT and loss: any UDP candidate replaces a TCP current path.
  if (settings.udp_priority && current.remote_tcp && candidate.remote_udp) {
    return kSwitchUdpPriority;
  }
  // A move from non-Wi-Fi to Wi-Fi is decided here alone; no later rule can pick a Wi-Fi candidate
  // over a non-Wi-Fi current path.
  if (!current.wifi && candidate.wifi) {
    if (candidate.loss_stats_started &&
        static_cast<int64_t>(candidate.bad_switch_count) < settings.wifi_no_bad_switch_count &&
        g < settings.good_rtt_limit_ms && o < settings.good_loss_limit) {
      return kSwitchToWifi;
    }
    return kSwitchNone;
  }
  if (candidate.loss_stats_started) {
    // The current path has gone silent past the limit while the candidate shows no gap at all.
    if (current.receive_gap_ms > t.interrupt_limit_ms && candidate.receive_gap_ms == 0) {
      return kSwitchInterrupted;
    }
    if (settings.select_logic == 1) {
      // Truncated as the margin is an integer.
      const double ratio_margin = std::trunc(static_cast<double>(e) * settings.score_ratio);
      const double margin = std::max<double>(settings.score_margin_min, ratio_margin);
      if (e < w && static_cast<double>(w) - static_cast<double>(e) >= margin &&
          w > static_cast<float>(settings.score_floor)) {
        return kSwitchBetterPath;
      }
    } else {
      // Both RTT and loss must be lower and at least one by more than its margin. Example: m 200,
      // d 10, g 150, o 5 with rtt_margin_ms 30: 180 < 200, so the candidate wins.
      if (g < m && o < d && (g + t.rtt_margin_ms < m || o + t.loss_margin < d)) {
        return kSwitchBetterPath;
      }
      // A good candidate replaces a bad current path, bad meaning high RTT together with high
      // loss, or loss alone, or RTT alone above its own threshold.
      if (g < settings.good_rtt_limit_ms && o < settings.good_loss_limit &&
          ((m > t.lr_rtt_bad_ms && d > t.lr_loss_bad) || d > t.loss_bad || m > t.rtt_bad_ms)) {
        return kSwitchBetterPath;
      }
    }
  }
  // Reached also before the candidate has loss statistics. Example: m 900, divisor 3, cap 400: the
  // candidate needs g below min(400, 300) = 300.
  if (m > t.rtt_large_ms) {
    const int64_t divisor = t.rtt_large_divisor != 0 ? t.rtt_large_divisor : 1;
    if (g < std::min<int64_t>(t.rtt_large_cap_ms, m / divisor)) return kSwitchRttLarge;
    if (!same_network_check) return kSwitchNone;
  } else if (!same_network_check) {
    return kSwitchNone;
  }
  // Same best local IP and a higher remote priority switch only when the two scores are within
  // same_score_by_priority of each other.
  if (!candidate.network_best_ip.empty() &&
      candidate.network_best_ip == current.network_best_ip &&
      candidate.remote_priority > current.remote_priority) {
    // Both infinite gives NaN, which is not below the limit.
    if (std::fabs(static_cast<double>(w) - static_cast<double>(e)) <
        static_cast<double>(settings.same_score_by_priority)) {
      return kSwitchSameNetworkPriority;
    }
  }
  return kSwitchNone;
}

// ---------------------------------------------------------------------------
// ConnectionRequest

ConnectionRequest::ConnectionRequest(Connection* connection, const PtpPingParam& param)
    : StunRequest(new IceMessage()), connection_(connection), param_(param) {}

void ConnectionRequest::BuildMessage(StunMessage* message) {
  // A normal ping carries the connection's own id; SecondSocketRequest passes the second
  // connection id instead.
  BuildBindingRequest(message, connection_->connection_id(), /*second_socket=*/false);
}

void ConnectionRequest::BuildBindingRequest(StunMessage* message, uint32_t path_connection_id,
                                            bool second_socket) {
  Connection* c = connection_;
  Port* port = c->port();
  message->SetType(STUN_BINDING_REQUEST);
  message->AddAttribute(std::make_unique<StunByteStringAttribute>(
      STUN_ATTR_USERNAME, port->CreateStunUsername(c->remote_candidate().username())));
  if (port->send_retransmit_count_attribute()) {
    // The ping being prepared is already recorded.
    const size_t pending = c->pings_since_last_response().size();
    message->AddAttribute(std::make_unique<StunUInt32Attribute>(
        STUN_ATTR_RETRANSMIT_COUNT, static_cast<uint32_t>(pending > 0 ? pending - 1 : 0)));
  }
  message->AddAttribute(std::make_unique<StunUInt64Attribute>(
      STUN_ATTR_PATH_INFO,
      StunUInt64Attribute::MakeTagged(PATH_INFO_CONNECTION_ID, path_connection_id)));
  if (second_socket) {
    RTC_LOG(LS_INFO) << c->ToString() << " SecondSocket Send SecondSocketRequest:";
  } else if (param_.present) {
    const uint32_t kind = param_.kind == 3 ? PATH_INFO_PTP_DELAY_REQUEST : PATH_INFO_PTP_REQUEST;
    message->AddAttribute(std::make_unique<StunUInt64Attribute>(
        STUN_ATTR_PATH_INFO, StunUInt64Attribute::MakeTagged(kind, param_.value)));
  }
  // Network id in the upper 16 bits and network cost in the lower 16; HandleBindingRequest reads
  // the cost back from the lower 16 bits of the peer's attribute.
  const uint32_t network_info =
      (static_cast<uint32_t>(port->Network()->id()) << 16) | port->network_cost();
  message->AddAttribute(
      std::make_unique<StunUInt32Attribute>(STUN_ATTR_NETWORK_INFO, network_info));
  if (Connection::piggyback_ack_enabled() && c->last_ping_id_received().has_value()) {
    message->AddAttribute(std::make_unique<StunByteStringAttribute>(
        STUN_ATTR_LAST_ICE_CHECK_RECEIVED, *c->last_ping_id_received()));
  }
  switch (port->GetIceRole()) {
    case ICEROLE_CONTROLLED:
      message->AddAttribute(
          std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLED, port->IceTiebreaker()));
      break;
    case ICEROLE_CONTROLLING:
      message->AddAttribute(
          std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, port->IceTiebreaker()));
      if (c->use_candidate_attr()) {
        message->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE));
      }
      // The nomination is repeated only until a response acknowledges it; RecordPingResponse
      // raises acked_nomination_.
      if (c->nomination() != 0 && c->nomination() != c->acked_nomination()) {
        message->AddAttribute(
            std::make_unique<StunUInt32Attribute>(STUN_ATTR_NOMINATION, c->nomination()));
      }
      break;
    default:
      break;
  }
  // The top 8 bits of the priority are replaced: 80 for a TCP local candidate, 110 otherwise.
  // Example: local priority 0x7E7F00FF becomes (110 << 24) | 0x7F00FF. MaybeUpdateLocalCandidate
  // gives this value to a new peer-reflexive candidate.
  const uint32_t type_preference = c->local_candidate().protocol() == TCP_PROTOCOL_NAME ? 80 : 110;
  const uint32_t priority =
      (type_preference << 24) | (c->local_candidate().priority() & 0x00FFFFFF);
  message->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, priority));
  // Subclass attributes go after the common ones and before MESSAGE-INTEGRITY and FINGERPRINT,
  // which must come last so they cover every attribute before them.
  AddExtraAttributes(message);
  message->AddMessageIntegrity(c->remote_candidate().password());
  message->AddFingerprint();
}

void ConnectionRequest::AddExtraAttributes(StunMessage* /*message*/) {}

void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(this, response);
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnRequestErrorResponse(this, response);
}

void ConnectionRequest::OnRequestTimeout() { connection_->OnRequestTimedOut(this); }

void ConnectionRequest::OnTransmitted() {
  // Counted on each transmission; Connection::OnRequestSent logs it and updates the sent counters.
  ++send_count_;
  connection_->OnRequestSent(this);
  // Never retransmitted: the next step, after RetransmitDelayMs, is the
  // time-out.
  set_timed_out();
}

// With no retransmission, the full request lifetime passes between the send and the time-out.
int ConnectionRequest::RetransmitDelayMs() { return kConnectionRequestLifetimeMs; }

// ---------------------------------------------------------------------------
// SwitchConnectionRequest and SecondSocketRequest

SwitchConnectionRequest::SwitchConnectionRequest(Connection* connection, const PtpPingParam& param,
                                                 uint32_t switch_request_id,
                                                 absl::optional<int32_t> inactive_timeout)
    : ConnectionRequest(connection, param),
      switch_request_id_(switch_request_id),
      inactive_timeout_(inactive_timeout) {}

void SwitchConnectionRequest::AddExtraAttributes(StunMessage* message) {
  // The switch request id and the optional inactive timeout each travel as their own tagged
  // PATH_INFO attribute, next to the connection id added by BuildBindingRequest.
  message->AddAttribute(std::make_unique<StunUInt64Attribute>(
      STUN_ATTR_PATH_INFO,
      StunUInt64Attribute::MakeTagged(PATH_INFO_SWITCH_REQUEST_ID, switch_request_id_)));
  if (inactive_timeout_.has_value()) {
    message->AddAttribute(std::make_unique<StunUInt64Attribute>(
        STUN_ATTR_PATH_INFO,
        StunUInt64Attribute::MakeTagged(PATH_INFO_INACTIVE_TIMEOUT,
                                        static_cast<uint32_t>(*inactive_timeout_))));
  }
}

SecondSocketRequest::SecondSocketRequest(Connection* connection)
    : ConnectionRequest(connection, PtpPingParam()) {}

void SecondSocketRequest::BuildMessage(StunMessage* message) {
  if (!connection()->second_socket_active()) {
    // The tracker times it out at once instead of sending it.
    set_timed_out();
    return;
  }
  // A second-socket request never carries a clock message (no parameter).
  BuildBindingRequest(message, connection()->second_connection_id(), /*second_socket=*/true);
}

// ---------------------------------------------------------------------------
// Connection

int64_t Connection::ClockedRateTracker::Time() const { return owner_->NowMs(); }

bool Connection::piggyback_ack_enabled() { return g_piggyback_ack.load(); }
bool Connection::extra_ping_enabled() { return g_extra_ping.load(); }

Connection::Connection(Port* port, size_t local_candidate_index, uint32_t connection_id,
                       const Candidate& remote_candidate)
    : id_(rtc::CreateRandomId()),
      connection_id_(connection_id),
      port_(port),
      local_candidate_index_(local_candidate_index),
      remote_candidate_(remote_candidate),
      recv_rate_tracker_(this),
      send_rate_tracker_(this),
      requests_(port->thread()) {
  // Creation time bounds how long a pair that never received anything may live once timed out (see
  // UpdateState).
  time_created_ms_ = NowMs();
  requests_.SetClockForTesting(port->clock());
  // The port tells the connection when its second socket can be used; the request tracker hands
  // each built request back through OnSendStunPacket.
  port_->SignalSecondSocketReady.connect(this, &Connection::OnSecondSocketReady);
  requests_.SignalOutgoingPacket.connect(this, &Connection::OnSendStunPacket);
  qoe_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kNetWork, [this] { return QoeTraceText(); }, port->thread());
  // Each new connection rereads both trials, so a trial change reaches all connections, old ones
  // included, when the next connection is created.
  g_piggyback_ack.store(
      TrialBeginsEnabled("VRTC-PiggybackIceCheckAcknowledgement"));
  g_extra_ping.store(TrialBeginsEnabled("VRTC-ExtraICEPing"));
  // Thresholds are read once per connection; DecideSwitch uses the candidate's copy.
  switch_settings_ = SwitchSettings::FromGlobalConfig();
  RTC_LOG(LS_INFO) << ToString() << ": Connection created";
}

Connection::~Connection() {
  // Pending delete or prune messages must not reach a deleted handler.
  port_->thread()->Clear(this);
}

int64_t Connection::NowMs() const { return port_->clock()->NowMillis(); }

const Candidate& Connection::local_candidate() const {
  // The index is into the port's candidate list and is moved by MaybeUpdateLocalCandidate when a
  // response reveals a reflexive address.
  RTC_DCHECK(local_candidate_index_ < port_->Candidates().size());
  return port_->Candidates()[local_candidate_index_];
}

std::string Connection::QoeTraceText() {
  return "Connection: " + ToString(true) + " rtt:" + std::to_string(rtt_) + "-" +
         std::to_string(EffectiveRtt()) + " Loss:" + std::to_string(loss_percent_) + " " +
         LossSummary();
}

int64_t Connection::LatestReceiveTime() const {
  // The latest of ping, ping response and data receipt; UpdateReceiving and UpdateState treat a
  // value of 0 as nothing received.
  return std::max(last_ping_received_,
                  std::max(last_ping_response_received_, last_data_received_));
}

void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest* request) {
  rtc::PacketOptions options;
  options.dscp = port_->DefaultDscpValue();
  options.info_signaled_after_sent.packet_type = rtc::PacketInfoPacketType::kIceConnectivityCheck;
  options.packet_type = rtc::kPacketTypeStun;
  rtc::NetworkRateStats::GetInstance()->OnPacketSent(rtc::kPacketTypeStun,
                                                     static_cast<int64_t>(size));
  int result;
  // Second-socket requests go out through the port's second socket and return early, so their send
  // failures are logged at INFO and the first-socket path is untouched.
  if (request->IsSecondSocketRequest()) {
    result = port_->SendToBySecondSocket(data, size, remote_candidate_.address(), options, false);
    if (result < 0) {
      RTC_LOG(LS_INFO) << ToString() << ": SecondSocket Failed to send STUN ping  err="
                       << port_->GetError() << " id=" << HexId(request->TransactionId())
                       << " port:" << port_->ToString();
    } else {
      RTC_LOG(LS_INFO) << ToString() << ": SecondSocket Success to send STUN ping "
                       << " port:" << port_->ToString();
    }
    return;
  } else {
    result = port_->SendTo(data, size, remote_candidate_.address(), options, false);
  }
  if (result < 0) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": Failed to send STUN ping  err=" << port_->GetError()
                        << " id=" << HexId(request->TransactionId())
                        << " port:" << port_->ToString();
  }
}

void Connection::OnRequestSent(ConnectionRequest* request) {
  RTC_LOG(LS_VERBOSE) << ToString() << ": Sent STUN ping, id=" << HexId(request->TransactionId())
                      << ", use_candidate=" << use_candidate_attr_
                      << ", nomination=" << nomination_;
  ++stats_.sent_ping_requests_total;
  LogPairEvent(vrtc::IceCandidatePairEventType::kCheckSent, request->reduced_transaction_id());
  // Stops counting once the first response has arrived.
  if (stats_.recv_ping_responses == 0) ++stats_.sent_ping_requests_before_first_response;
}

void Connection::OnRequestTimedOut(ConnectionRequest* request) {
  RTC_LOG(LS_VERBOSE) << ToString() << ": Timing-out STUN ping "
                      << HexId(request->TransactionId()) << " after " << request->ElapsedMs()
                      << " ms";
}

void Connection::OnRequestErrorResponse(ConnectionRequest* request, StunMessage* response) {
  const int code = response->GetErrorCodeValue();
  RTC_LOG(LS_INFO) << ToString() << ": Received STUN error response id="
                   << HexId(request->TransactionId()) << " code=" << code
                   << " rtt=" << request->ElapsedMs();
  // These error codes leave the connection as it is.
  if (code == STUN_ERROR_UNAUTHORIZED || code == STUN_ERROR_UNKNOWN_ATTRIBUTE || code == 430 ||
      code == STUN_ERROR_SERVER_ERROR) {
    return;  // transient: the next ping may succeed
  }
  // A role conflict goes to the port; the connection is kept.
  if (code == STUN_ERROR_ROLE_CONFLICT) {
    port_->SignalRoleConflict(port_);
    return;
  }
  RTC_LOG(LS_ERROR) << ToString() << ": Received STUN error response, code=" << code
                    << "; killing connection";
  // Any other error code fails the pair and posts its deletion.
  set_state(STATE_FAILED);
  Destroy();
}

void Connection::OnConnectionRequestResponse(ConnectionRequest* request, StunMessage* response) {
  // What is needed of the request is copied first: a slot of a state
  // signal below may prune this connection, which deletes its requests.
  const int32_t rtt_sample = request->ElapsedMs();
  const std::string id = request->TransactionId();
  const uint32_t reduced_id = request->reduced_transaction_id();
  absl::optional<uint32_t> request_priority;
  if (const StunUInt32Attribute* priority = request->msg()->GetUInt32(STUN_ATTR_PRIORITY)) {
    request_priority = priority->value();
  }
  const int64_t now = NowMs();
  // A response cancels the will-prune that UpdateState posted for an unreliable pair.
  if (will_prune_pending_) {
    will_prune_pending_ = false;
    port_->thread()->Clear(this, MSG_WILL_PRUNE);
    RTC_LOG(LS_INFO) << ToString() << ": Received STUN ping response exit Will Prune";
  }
  if (write_state_ < STATE_WRITE_INIT) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": Received STUN ping response, id=" << HexId(id)
                        << ", code=0, rtt=" << rtt_sample
                        << ", pings_since_last_response=" << PendingPingsText();
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": Received STUN ping response, id=" << HexId(id)
                     << ", code=0, rtt=" << rtt_sample
                     << ", pings_since_last_response=" << PendingPingsText();
  }
  // Responses that arrive through the second socket only judge the second socket; RTT, loss and
  // write state of the pair stay unchanged.
  if (reading_second_socket_) {
    OnSecondSocketResponse(rtt_sample);
    return;
  }
  // Marks the ping answered in the loss window and recomputes the loss at once.
  for (SentPingRecord& record : ping_window_) {
    if (record.id == id) {
      record.answered = true;
      UpdatePingLoss(now);
      break;
    }
  }
  absl::optional<uint32_t> nomination;
  // RecordPingResponse clears the pending list, so a late response to a ping sent before an
  // earlier answer finds no record and acknowledges no nomination.
  for (const SentPingRecord& record : pings_since_last_response_) {
    if (record.id == id) {
      nomination = record.nomination;
      break;
    }
  }
  RecordPingResponse(rtt_sample, nomination);
  // A slot of the observers below may destroy this connection only through
  // Destroy (posted), so the rest runs on a live object.
  HandlePathInfo(response);
  ++stats_.recv_ping_responses;
  LogPairEvent(vrtc::IceCandidatePairEventType::kCheckResponseReceived, reduced_id);
  MaybeUpdateLocalCandidate(request_priority, response);
}

void Connection::MaybeUpdateLocalCandidate(absl::optional<uint32_t> request_priority,
                                           StunMessage* response) {
  // Only XOR-MAPPED-ADDRESS is read; a response without it leaves the local candidate unchanged.
  const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  if (mapped == nullptr) {
    RTC_LOG(LS_WARNING) << "Connection::OnConnectionRequestResponse - No MAPPED-ADDRESS or "
                           "XOR-MAPPED-ADDRESS found in the stun response message";
    return;
  }
  const std::vector<Candidate>& candidates = port_->Candidates();
  for (size_t i = 0; i < candidates.size(); ++i) {
    // A mapped address equal to one of the port's candidates only moves the index; no new
    // candidate is made.
    if (candidates[i].address() == mapped->GetAddress()) {
      if (i != local_candidate_index_) {
        RTC_LOG(LS_INFO) << ToString() << ": Updating local candidate type to srflx.";
        local_candidate_index_ = i;
        SignalStateChanged(this, "MaybeUpdateLocalCandidate");
      }
      return;
    }
  }
  // The priority comes from the PRIORITY attribute of the request that was answered, as
  // BuildBindingRequest computed it.
  if (!request_priority.has_value()) {
    RTC_LOG(LS_WARNING) << "Connection::OnConnectionRequestResponse - No STUN_ATTR_PRIORITY "
                           "found in the stun response message";
    return;
  }
  // Held by value so it does not refer into the candidate list that AddPrflxCandidate is about to
  // change.
  const Candidate local = local_candidate();
  Candidate prflx(local.component(), local.protocol(), mapped->GetAddress(), *request_priority,
                  local.username(), local.password(), PRFLX_PORT_TYPE, local.generation(),
                  ComputeFoundation(PRFLX_PORT_TYPE, local.protocol(), local.relay_protocol(),
                                    local.address()),
                  local.network_id(), local.network_cost());
  prflx.set_id(rtc::CreateRandomString(8));
  prflx.set_network_name(local.network_name());
  prflx.set_network_type(local.network_type());
  prflx.set_related_address(local.address());
  RTC_LOG(LS_INFO) << ToString() << ": Updating local candidate type to prflx.";
  // The port decides the new candidate's index; the state signal lets observers see the changed
  // local candidate.
  local_candidate_index_ = port_->AddPrflxCandidate(prflx);
  SignalStateChanged(this, "MaybeUpdateLocalCandidate");
}

void Connection::RecordPingResponse(int32_t rtt_sample, absl::optional<uint32_t> nomination) {
  const int64_t now = NowMs();
  // The acknowledged nomination only ever grows.
  if (nomination.has_value() && *nomination > acked_nomination_) acked_nomination_ = *nomination;
  // Negative samples count as 0 in the current and total round-trip counters; rtt_ below still
  // takes the raw sample.
  const uint32_t sample = rtt_sample > 0 ? static_cast<uint32_t>(rtt_sample) : 0;
  current_round_trip_time_ms_ = sample;
  total_round_trip_time_ms_ += sample;
  pings_since_last_response_.clear();
  last_ping_response_received_ = now;
  // The first sample is taken as is and reported once as an event.
  if (rtt_samples_ < 1) {
    rtt_ = rtt_sample;
    RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString() << " Recevie First Stun Response "
                     << rtt_sample << " ms";
    std::vector<std::string> fields = {"120001", ToString(), std::to_string(rtt_sample), "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
  } else {
    // Exponential smoothing with weight 1/4 on the new sample, truncated: rtt_ 100 and sample 200
    // give (300 + 200) * 0.25 = 125.
    rtt_ = static_cast<int32_t>((3.0 * rtt_ + rtt_sample) * 0.25);
  }
  ++rtt_samples_;
  // The window holds the smoothed RTT, not the raw sample; EffectiveRtt averages these values.
  rtt_window_.Add(rtt_, now);
  // Any matched response makes the pair succeeded and writable, whatever its write state was.
  set_state(STATE_SUCCEEDED);
  set_write_state(STATE_WRITABLE);
  UpdateReceiving(last_ping_response_received_);
}

void Connection::RecordPingReceived(const absl::optional<std::string>& id) {
  last_ping_received_ = NowMs();
  last_ping_id_received_ = id;
  UpdateReceiving(last_ping_received_);
}

void Connection::OnReadPacket(const char* data, size_t size, int64_t packet_time_us) {
  std::unique_ptr<IceMessage> message;
  std::string remote_ufrag;
  const rtc::SocketAddress& addr = remote_candidate_.address();
  // Anything the port does not parse as STUN for this address is treated as data.
  if (!port_->GetStunMessage(data, size, addr, &message, &remote_ufrag)) {
    // Data: the per-packet path, counters only.
    const int64_t now = NowMs();
    last_data_received_ = now;
    UpdateReceiving(now);
    recv_rate_tracker_.AddSamples(size);
    recv_bytes_window_.Add(static_cast<int64_t>(size), now);
    stats_.recv_total_bytes += size;
    SignalPacketReceived(this, data, size, packet_time_us);
    // Data on a timed-out pair that is not pruned puts it back to init so pinging can recover it.
    if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT) {
      RTC_LOG(LS_INFO) << ToString()
                       << "Received a data packet on a timed-out Connection. Resetting state to "
                          "STATE_WRITE_INIT.";
      set_write_state(STATE_WRITE_INIT);
    }
    return;
  }
  if (message == nullptr) return;  // answered by the port with an error
  rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeStun,
                                                         static_cast<int64_t>(size));
  // The first STUN packet on the first socket shows the first socket still works, so the second
  // socket is closed.
  if (second_socket_active_) {
    second_socket_active_ = false;
    port_->ClearSecondSocket();
    RTC_LOG(LS_INFO) << ToString()
                     << " SecondSocket: UDPPort First socket Recv StunPacket Stop Dispatch On "
                        "Second Socket";
  }
  DispatchStun(message.get(), remote_ufrag, data, size);
}

void Connection::OnSecondSocketReadPacket(const char* data, size_t size,
                                          int64_t /*packet_time_us*/) {
  // Packets arriving after the second socket was given up are dropped.
  if (!second_socket_active_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket Second Socket is Failure ignore it";
    return;
  }
  std::unique_ptr<IceMessage> message;
  std::string remote_ufrag;
  if (!port_->GetStunMessage(data, size, remote_candidate_.address(), &message, &remote_ufrag)) {
    RTC_LOG(LS_INFO) << ToString() << " Second Socket Should Not Recv Rtp Packet";
    return;
  }
  if (message == nullptr) return;
  rtc::NetworkRateStats::GetInstance()->OnPacketReceived(rtc::kPacketTypeStun,
                                                         static_cast<int64_t>(size));
  // Responses matched while the flag is set are routed to OnSecondSocketResponse by
  // OnConnectionRequestResponse; it is reset right after, so only this dispatch sees it.
  reading_second_socket_ = true;
  DispatchStun(message.get(), remote_ufrag, data, size);
  reading_second_socket_ = false;
}

void Connection::DispatchStun(IceMessage* message, const std::string& remote_ufrag,
                              const char* data, size_t size) {
  switch (message->type()) {
    case STUN_BINDING_REQUEST:
      if (write_state_ < STATE_WRITE_INIT) {
        RTC_LOG(LS_VERBOSE) << ToString()
                            << ": Received STUN ping, id=" << HexId(message->transaction_id());
      } else {
        RTC_LOG(LS_INFO) << ToString()
                         << ": Received STUN ping, id=" << HexId(message->transaction_id());
      }
      // A request whose username does not match the remote ufrag gets a 401 error response and
      // changes no state.
      if (remote_ufrag == remote_candidate_.username()) {
        HandleBindingRequest(message);
      } else {
        RTC_LOG(LS_WARNING) << ToString() << ": Received STUN request with bad remote username "
                            << remote_ufrag;
        port_->SendBindingErrorResponse(message, remote_candidate_.address(),
                                        STUN_ERROR_UNAUTHORIZED, STUN_ERROR_REASON_UNAUTHORIZED);
      }
      break;
    case STUN_BINDING_RESPONSE:
    case STUN_BINDING_ERROR_RESPONSE:
      // A response failing the integrity check is dropped without matching, so its request stays
      // pending until it times out.
      if (StunMessage::ValidateMessageIntegrity(data, size, remote_candidate_.password())) {
        requests_.MatchResponse(message);
      }
      break;
    case STUN_BINDING_INDICATION:
      // An indication counts as a received ping, which keeps the pair receiving, and needs no
      // answer.
      RecordPingReceived(message->transaction_id());
      break;
    default:
      break;
  }
}

void Connection::HandleBindingRequest(IceMessage* request) {
  const rtc::SocketAddress& addr = remote_candidate_.address();
  RecordPingReceived(request->transaction_id());

  // Before the first RTT sample, a relay or peer-reflexive pair answers a peer ping with its own
  // ping, at most once per kExtraPingSpacingMs.
  if (extra_ping_enabled() && rtt_samples_ < 1 &&
      (IsRelayOrPrflx(local_candidate()) || IsRelayOrPrflx(remote_candidate_))) {
    const int64_t now = NowMs();
    if (now >= last_ping_sent_ + kExtraPingSpacingMs) {
      RTC_LOG(LS_INFO) << ToString() << "VRTC-ExtraICEPing/Sending extra ping"
                       << " last_ping_sent_: " << last_ping_sent_ << " now: " << now
                       << " (diff: " << (now - last_ping_sent_) << ")";
      Ping(now, PtpPingParam());
    } else {
      RTC_LOG(LS_INFO) << ToString() << "VRTC-ExtraICEPing/Not sending extra ping"
                       << " last_ping_sent_: " << last_ping_sent_ << " now: " << now
                       << " (diff: " << (now - last_ping_sent_) << ")";
    }
  }

  // On a role conflict the port has dealt with the request, so no response is sent here.
  if (!port_->MaybeIceRoleConflict(addr, request, remote_candidate_.username())) {
    RTC_LOG(LS_INFO) << ToString() << "Received conflicting role from the peer.";
    return;
  }

  ++stats_.recv_ping_requests;
  LogPairEvent(vrtc::IceCandidatePairEventType::kCheckReceived,
               request->reduced_transaction_id());
  port_->SendBindingResponse(request, addr);

  // A ping from the peer on a timed-out, unpruned pair puts it back to init.
  if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT) set_write_state(STATE_WRITE_INIT);

  // Only the controlled side takes nominations: an explicit NOMINATION value wins, USE-CANDIDATE
  // alone counts as 1, and 0 is logged and ignored. SignalNominated fires only when the value
  // rises.
  if (port_->GetIceRole() == ICEROLE_CONTROLLED) {
    uint32_t nomination = 0;
    const StunUInt32Attribute* nomination_attr = request->GetUInt32(STUN_ATTR_NOMINATION);
    if (nomination_attr != nullptr) {
      nomination = nomination_attr->value();
      if (nomination == 0) {
        RTC_LOG(LS_WARNING) << ToString() << "Invalid nomination: " << nomination;
      }
    } else if (request->GetAttribute(STUN_ATTR_USE_CANDIDATE) != nullptr) {
      nomination = 1;
    }
    if (nomination != 0 && nomination > remote_nomination_) {
      remote_nomination_ = nomination;
      SignalNominated(this);
    }
  }

  const StunUInt32Attribute* network_info = request->GetUInt32(STUN_ATTR_NETWORK_INFO);
  if (network_info != nullptr) {
    // The lower 16 bits are the peer's network cost, as BuildBindingRequest packs it.
    const uint16_t cost = static_cast<uint16_t>(network_info->value() & 0xFFFF);
    if (cost != remote_candidate_.network_cost()) {
      remote_candidate_.set_network_cost(cost);
      RTC_LOG(LS_INFO) << ToString() << ": Updating local candidate network cost.";
      SignalStateChanged(this, "HandleBindingRequest");
    }
  }

  // The peer may echo the id of the last ping it received; if that ping is still pending, it
  // counts as a response with an RTT measured from its send time.
  if (piggyback_ack_enabled()) {
    const StunByteStringAttribute* ack = request->GetByteString(STUN_ATTR_LAST_ICE_CHECK_RECEIVED);
    if (ack != nullptr) {
      const std::string acked_id = ack->GetString();
      for (const SentPingRecord& record : pings_since_last_response_) {
        if (record.id == acked_id) {
          // Copied before the call because RecordPingResponse clears the list holding `record`;
          // the break leaves the loop before it is touched again.
          const int64_t sent_time = record.sent_time;
          const uint32_t record_nomination = record.nomination;
          RTC_LOG(LS_INFO) << ToString()
                           << ": Received piggyback STUN ping response, id=" << HexId(acked_id);
          RecordPingResponse(static_cast<int32_t>(NowMs() - sent_time), record_nomination);
          break;
        }
      }
    }
  }
}

void Connection::UpdateReceiving(int64_t now_ms) {
  bool receiving;
  // A response newer than the last ping means receiving, whatever the timeout.
  if (last_ping_sent_ < last_ping_response_received_) {
    receiving = true;
  } else {
    const int64_t last = LatestReceiveTime();
    // Requires a receipt at all, so a pair that never received anything is not receiving.
    receiving = last > 0 &&
                last + receiving_timeout_.value_or(kDefaultReceivingTimeoutMs) >= now_ms;
  }
  if (receiving != receiving_) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": set_receiving to " << receiving;
    receiving_ = receiving;
    receiving_unchanged_since_ = now_ms;
    SignalStateChanged(this, "UpdateReceiving");
  } else if (receiving_ && light_load_ &&
             light_load_since_ms_ + VexoGlobalConfig::GetInstance()->LightLoadPeriod < now_ms) {
    light_load_ = false;
    light_load_since_ms_ = 0;
    RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString()
                     << " UnMark Light Load Connection:" << EffectiveRtt() << " "
                     << loss_percent_;
  }
}

void Connection::UpdateState(int64_t now_ms) {
  // Twice the smoothed RTT, clamped to [kConnectionMinConservativeRttMs, kConnectionMaxRttMs].
  const int32_t conservative_rtt =
      std::min(std::max(2 * rtt_, kConnectionMinConservativeRttMs), kConnectionMaxRttMs);
  RTC_LOG(LS_VERBOSE) << ToString() << ": UpdateState(), ms since last received response="
                      << (now_ms - last_ping_response_received_)
                      << ", ms since last received data=" << (now_ms - last_data_received_)
                      << ", rtt=" << conservative_rtt
                      << ", pings_since_last_response=" << PendingPingsText();
  const bool open_second_socket = VexoGlobalConfig::GetInstance()->OpenSecondSocket;

  if (write_state_ == STATE_WRITABLE) {
    // A minimum below one would index before the first record.
    const size_t n =
        static_cast<size_t>(std::max<int32_t>(1, unwritable_min_checks_.value_or(
                                                     kDefaultUnwritableMinChecks)));
    const int32_t unwritable_timeout = unwritable_timeout_.value_or(kDefaultUnwritableTimeoutMs);
    // Unwritable needs at least n unanswered pings, the n-th sent more than the conservative RTT
    // ago, and the first sent more than the unwritable timeout ago. Example with n 5: five pending
    // pings and pings_since_last_response_[4].sent_time + conservative_rtt < now_ms.
    if (pings_since_last_response_.size() >= n &&
        pings_since_last_response_[n - 1].sent_time + conservative_rtt < now_ms &&
        pings_since_last_response_[0].sent_time + unwritable_timeout < now_ms) {
      RTC_LOG(LS_INFO) << ToString() << ": Unwritable after " << n << " ping failures and "
                       << (now_ms - pings_since_last_response_[0].sent_time)
                       << " ms without a response, ms since last received ping="
                       << (now_ms - last_ping_received_)
                       << " ms since last received data=" << (now_ms - last_data_received_)
                       << " rtt=" << conservative_rtt;
      set_write_state(STATE_WRITE_UNRELIABLE);
      if (open_second_socket) {
        // The second socket is requested only when the latest loss is above 30 and above half the
        // sum of the recorded loss history. Example: history 10, 10, 40 has sum 60, and 30 < 40,
        // so it opens.
        if (!loss_history_.empty() && loss_history_.back() > 30 &&
            loss_history_sum_ * 0.5 < loss_history_.back()) {
          RequestSecondSocket();
        } else {
          std::string values;
          for (int32_t v : loss_history_) values += " " + std::to_string(v);
          RTC_LOG(LS_INFO) << ToString() << "SecondSocket Don`t Start Avg Loss: Info:" << values;
        }
      }
    }
  }

  if ((write_state_ == STATE_WRITE_UNRELIABLE || write_state_ == STATE_WRITE_INIT) &&
      !pings_since_last_response_.empty()) {
    const int64_t oldest = pings_since_last_response_[0].sent_time;
    // Init and unreliable pairs time out on the oldest unanswered ping.
    if (oldest + inactive_timeout_.value_or(kDefaultInactiveTimeoutMs) < now_ms) {
      RTC_LOG(LS_INFO) << ToString() << ": Timed out after " << (now_ms - oldest)
                       << " ms without a response, rtt=" << conservative_rtt;
      // With the second socket on, an unreliable pair gets a delayed will-prune, which a response
      // cancels, instead of an immediate prune.
      if (write_state_ == STATE_WRITE_UNRELIABLE && open_second_socket) {
        RequestSecondSocket();
        if (!pruned_ && !will_prune_pending_) {
          will_prune_pending_ = true;
          port_->thread()->PostDelayed(RTC_FROM_HERE, kWillPruneDelayMs, this, MSG_WILL_PRUNE);
          RTC_LOG(LS_INFO) << ToString() << ": Enter Will Prune";
        }
      } else {
        Prune();
      }
    }
  }

  UpdateReceiving(now_ms);

  // A pair that has received something dies after kDeadConnectionSilenceMs of silence; one that
  // never received dies only once timed out and older than kDeadNeverReceivedConnectionMs.
  const int64_t last = LatestReceiveTime();
  if (last >= 1) {
    if (last + kDeadConnectionSilenceMs < now_ms) {
      RTC_LOG(LS_VERBOSE) << "[NetWork] >> connection dead for timeout " << ToString();
      // Destroy may be reached on several updates before the posted delete runs; see OnMessage.
      Destroy();
    }
  } else if (write_state_ == STATE_WRITE_TIMEOUT &&
             time_created_ms_ + kDeadNeverReceivedConnectionMs < now_ms) {
    Destroy();
  }
}

void Connection::UpdatePingLoss(int64_t now_ms) {
  if (!loss_stats_started_ || ping_window_.empty()) return;
  // A ping is due after 1.5 times the larger of rtt_ and 20 ms. The scan stops at the first ping
  // not yet due, which relies on the window being in send order.
  const int64_t due = static_cast<int64_t>(std::max(rtt_, 20) * 1.5);
  int32_t lost = 0;
  for (const SentPingRecord& record : ping_window_) {
    if (record.sent_time + due >= now_ms) break;
    if (!record.answered) ++lost;
  }
  // The denominator is the whole window, pings not yet due included. Example: 10 pings with 7 due
  // and 2 of those unanswered give 20%.
  loss_percent_ = static_cast<int32_t>(lost * 100 / static_cast<int64_t>(ping_window_.size()));
  // At most one entry per kLossHistoryIntervalMs and at most kLossHistorySize entries, with the
  // running sum kept in step for UpdateState.
  if (now_ms - last_loss_history_push_ms_ > kLossHistoryIntervalMs) {
    loss_history_.push_back(loss_percent_);
    loss_history_sum_ += loss_percent_;
    if (loss_history_.size() > kLossHistorySize) {
      loss_history_sum_ -= loss_history_.front();
      loss_history_.pop_front();
    }
    last_loss_history_push_ms_ = now_ms;
  }
}

void Connection::Ping(int64_t now_ms, const PtpPingParam& param) {
  last_ping_sent_ = now_ms;
  ConnectionRequest* request;
  // While in switch mode every ping is a switch request carrying the current switch request id.
  if (switch_mode_) {
    request = new SwitchConnectionRequest(this, param, switch_request_id_, inactive_timeout_);
    // The first and then every twentieth switch request is logged.
    if (switch_requests_sent_ % 20 == 0) {
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Send Switch Request "
                       << switch_request_id_ << " cnt:" << (switch_requests_sent_ + 1);
    }
    ++switch_requests_sent_;
  } else {
    request = new ConnectionRequest(this, param);
  }
  SentPingRecord record;
  record.id = request->TransactionId();
  record.sent_time = now_ms;
  // Records the nomination this ping carries, so a response can acknowledge it; USE-CANDIDATE
  // alone counts as 1.
  record.nomination = nomination_ != 0 ? nomination_ : (use_candidate_attr_ ? 1u : 0u);
  pings_since_last_response_.push_back(record);
  ping_window_.push_back(record);
  // Loss statistics start once kLossStatsStartPings pings have already been sent.
  if (num_pings_sent_ >= kLossStatsStartPings && !loss_stats_started_) {
    loss_stats_started_ = true;
    RTC_LOG(LS_INFO) << ToString() << "Start Stat Loss for duration min number:"
                     << (kLossStatsStartPings - 1);
  }
  // Pings older than kPingWindowMs leave the window, answered or not, after the new record is
  // added.
  while (!ping_window_.empty() && ping_window_.front().sent_time + kPingWindowMs < now_ms) {
    ping_window_.pop_front();
  }
  UpdatePingLoss(now_ms);
  RTC_LOG(LS_VERBOSE) << ToString() << ": Sending STUN ping, id=" << HexId(record.id)
                      << ", nomination=" << nomination_;
  requests_.SendNow(request);
  // While the second socket is active, each ping is also sent through it.
  if (second_socket_active_) requests_.SendNow(new SecondSocketRequest(this));
  // Set directly, bypassing set_state and its log.
  state_ = STATE_INPROGRESS;
  ++num_pings_sent_;
}

// Gives "[window size-unanswered pings older than rtt_]" for logs and events.
std::string Connection::LossSummary() const {
  const int64_t now = NowMs();
  size_t unanswered = 0;
  for (const SentPingRecord& record : ping_window_) {
    if (!record.answered && record.sent_time + rtt_ < now) ++unanswered;
  }
  return "[" + std::to_string(ping_window_.size()) + "-" + std::to_string(unanswered) + "]";
}

std::string Connection::PendingPingsText() const {
  std::string text;
  const size_t count = pings_since_last_response_.size();
  // Lists up to five ids; six or more pending lists the first five and "... N more": seven pending
  // gives five ids and "... 2 more".
  const size_t listed = count >= 6 ? 5 : count;
  for (size_t i = 0; i < listed; ++i) text += HexId(pings_since_last_response_[i].id) + " ";
  if (count >= 6) text += "... " + std::to_string(count - 5) + " more";
  return text;
}

int64_t Connection::SilenceAfterPingMs(int64_t now_ms, int64_t base_ms) const {
  // No ping in the last base_ms means no answer is expected, so no gap is charged. Otherwise the
  // gap is how long receipt has lagged past base_ms: base 1000, last ping 9500, last receipt 8000,
  // now 10000 gives 1000.
  if (last_ping_sent_ + base_ms < now_ms) return 0;
  const int64_t gap = now_ms - (LatestReceiveTime() + base_ms);
  return gap > 0 ? gap : 0;
}

int64_t Connection::ReceiveGapMs() const {
  int64_t gap = SilenceAfterPingMs(NowMs(), kReceiveGapBaseMs);
  // Send-failure interruptions count only once longer than kNetworkInterruptReportMs.
  if (network_interrupt_duration_ms_ > kNetworkInterruptReportMs) {
    gap += network_interrupt_duration_ms_;
  }
  return gap;
}

int32_t Connection::EffectiveRtt() const {
  const absl::optional<int64_t> average = rtt_window_.Average(NowMs());
  // With no RTT sample in the window the pair reads as kConnectionMaxRttMs, the worst value.
  if (!average.has_value()) return kConnectionMaxRttMs;
  const int64_t value = *average + ReceiveGapMs();
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

int32_t Connection::QualityScore() const {
  // Before loss statistics start, kAssumedLossPercent stands in for the measured loss.
  return QualityScoreOf(EffectiveRtt(), loss_stats_started_ ? loss_percent_ : kAssumedLossPercent);
}

bool Connection::IsStable(int64_t now_ms) const {
  return rtt_samples_ >= kStableRttSamples && !HasOverdueResponse(now_ms);
}

bool Connection::HasOverdueResponse(int64_t now_ms) const {
  // Overdue means the oldest pending ping is older than twice the smoothed RTT.
  return !pings_since_last_response_.empty() &&
         now_ms - pings_since_last_response_.front().sent_time > 2 * static_cast<int64_t>(rtt_);
}

bool Connection::HasTooManyPendingPings(absl::optional<int32_t> limit) const {
  // No limit means never too many.
  return limit.has_value() &&
         static_cast<int64_t>(pings_since_last_response_.size()) >= *limit;
}

void Connection::set_write_state(WriteState state) {
  const WriteState old_state = write_state_;
  write_state_ = state;
  if (old_state != state) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": set_write_state from: " << old_state << " to "
                        << state;
    SignalStateChanged(this, "set_write_state");
  }
}

void Connection::set_connected(bool connected) {
  const bool old_value = connected_;
  connected_ = connected;
  if (old_value != connected) {
    RTC_LOG(LS_VERBOSE) << ToString() << ": Change connected_ to " << connected;
    SignalStateChanged(this, "set_connected");
  }
}

void Connection::set_selected(bool selected) {
  selected_ = selected;
  const int64_t now = NowMs();
  // Selection snapshots the effective RTT and loss so a later deselection can compare against
  // them.
  if (selected) {
    selected_since_ms_ = now;
    rtt_at_selection_ = EffectiveRtt();
    loss_at_selection_ = loss_percent_;
    return;
  }
  port_->StopDetectRemoteOnWeak();
  // Deselected within kLightLoadWindowMs of selection, the pair is marked light load when its UDP
  // path score has grown beyond LightLoadNetworkScoreThreshold times its score at selection;
  // DecideSwitch never picks a light-load candidate. Example: threshold 2 and a score of 100 at
  // selection mark it once the score passes 200.
  if (selected_since_ms_.has_value() && now < *selected_since_ms_ + kLightLoadWindowMs &&
      rtt_at_selection_ != -1 && loss_at_selection_ != -1) {
    const float at_selection = PathScore(true, rtt_at_selection_, loss_at_selection_);
    const float now_score = PathScore(true, EffectiveRtt(), loss_percent_);
    const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
    if (config->EnableLightLoadDetect &&
        static_cast<double>(now_score) >
            static_cast<double>(at_selection) *
                static_cast<double>(config->LightLoadNetworkScoreThreshold)) {
      RTC_LOG(LS_INFO) << "[NetWork] Connection:" << ToString()
                       << " Mark Light Load Connection:" << rtt_at_selection_ << " "
                       << loss_at_selection_ << " -> " << EffectiveRtt() << " " << loss_percent_;
      light_load_ = true;
      light_load_since_ms_ = now;
    }
  }
  // A deselected connection asks the peer to move back here as soon as it is
  // pinged again (the channel decides when).
  selected_since_ms_.reset();
  switch_requests_sent_ = 0;
  switch_mode_ = true;
  rtt_at_selection_ = -1;
  loss_at_selection_ = -1;
}

void Connection::set_state(int32_t state) {
  const int32_t old_state = state_;
  state_ = state;
  if (old_state != state) RTC_LOG(LS_VERBOSE) << ToString() << ": set_state";
}

void Connection::Prune() {
  // A second prune of a pruned, timed-out pair does nothing.
  if (pruned_ && write_state_ == STATE_WRITE_TIMEOUT) return;
  RTC_LOG(LS_INFO) << ToString() << ": Connection pruned"
                   << " a_r[" << EffectiveRtt() << "-" << rtt_ << "] l:" << loss_percent_
                   << LossSummary();
  will_prune_pending_ = false;
  pruned_ = true;
  // Dropping the pending requests means no later response or time-out arrives for them.
  requests_.DeleteAll();
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::MarkFailedAndPrune() {
  set_state(STATE_FAILED);
  Prune();
}

void Connection::Destroy() {
  RTC_LOG(LS_VERBOSE) << ToString() << ": Connection destroyed";
  // Deletion is posted, so the object stays valid until the current call chain on the port thread
  // returns.
  port_->thread()->Post(RTC_FROM_HERE, this, MSG_DELETE);
  LogPairConfig(vrtc::IceCandidatePairConfigType::kDestroyed);
}

void Connection::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_WILL_PRUNE:
      Prune();
      break;
    case MSG_DELETE:
      RTC_LOG(LS_INFO) << "Connection deleted with number of pings sent: " << num_pings_sent_;
      // Clears every message still queued for this object, extra MSG_DELETE posts from repeated
      // Destroy calls included, so none reaches the freed object; SignalDestroyed runs before the
      // delete so observers can drop their pointers.
      port_->thread()->Clear(this);
      SignalDestroyed(this);
      delete this;
      break;
    default:
      break;
  }
}

void Connection::NotifyReadyToSend() { SignalReadyToSend(this); }

void Connection::OnSentPingResponse(uint32_t reduced_transaction_id) {
  ++stats_.sent_ping_responses;
  LogPairEvent(vrtc::IceCandidatePairEventType::kCheckResponseSent, reduced_transaction_id);
}

void Connection::RequestSecondSocket() {
  // The event is posted only when the port actually opened the second socket.
  if (!port_->OpenSecondSocket()) return;
  std::vector<std::string> fields = {"100006", ToString(),
                                     std::to_string(rtt_) + " " + LossSummary(), "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
}

void Connection::OnSecondSocketReady(Port* /*port*/) {
  if (second_socket_active_) {
    RTC_LOG(LS_INFO) << ToString() << " SecondSocket already on second_connection: "
                     << second_connection_id_ << " :" << second_switch_request_id_;
    return;
  }
  // The connection id and switch request id for the second socket come from the observer; without
  // one the second socket is not used.
  if (connection_observer_ == nullptr) return;
  connection_observer_->NextRequestIds(this, &second_connection_id_, &second_switch_request_id_);
  second_socket_active_ = true;
  // The first second-socket request goes out at once; later ones ride along with each Ping.
  requests_.SendNow(new SecondSocketRequest(this));
  RTC_LOG(LS_INFO) << ToString() << " SecondSocket Start Send Request on second_connection: "
                   << second_connection_id_ << " :" << second_switch_request_id_;
}

void Connection::OnSecondSocketResponse(int32_t rtt_sample) {
  // Much slower than the first socket (both by 300 ms and threefold): the
  // second socket is no better path.
  const std::string head = ToString() + " SecondSocket Recv Stun Response Rtt:" +
                           std::to_string(rtt_sample) + "ms, Old Socket Rtt:" +
                           std::to_string(rtt_) + "ms";
  // Example with rtt_ 100 and the 300 ms slack: a sample of 450 is both above 400 and above 300,
  // so it is ignored; 350 is not above 400 and is accepted.
  if (rtt_sample > rtt_ + kSecondSocketRttSlackMs && rtt_sample > 3 * rtt_) {
    RTC_LOG(LS_INFO) << head << " Rtt Too much ignore it";
    return;
  }
  RTC_LOG(LS_INFO) << head << " Change To Second";
  const bool active = second_socket_active_;
  const uint32_t value = active ? second_switch_request_id_ : 0;
  const bool ok = port_->ChangeToSecondSocket();
  // Only a selected pair enters switch mode with the switch id from OnSecondSocketReady and takes
  // the sample as a response; an unselected pair just stops using the second socket.
  if (ok && active) {
    if (selected_) {
      switch_request_id_ = value;
      switch_mode_ = true;
      switch_requests_sent_ = 0;
      RecordPingResponse(rtt_sample, absl::nullopt);
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Start Request Switch Connection :"
                       << value;
    }
    second_socket_active_ = false;
    std::vector<std::string> fields = {
        "100007", ToString(),
        std::to_string(rtt_sample) + " " + std::to_string(rtt_) + " " + LossSummary(), "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
    return;
  }
  RTC_LOG(LS_WARNING) << "[NetWork] " << ToString() << " Failed To Check Switch "
                      << (ok ? "Port Switch Success" : "Port Switch Failed")
                      << (active ? "has Info " : "not Info ");
}

void Connection::HandlePathInfo(StunMessage* response) {
  if (const StunUInt64Attribute* ack =
          response->GetTaggedAttribute(PATH_INFO_SWITCH_ACK)) {
    const uint32_t value = ack->payload();
    // An acknowledgment of the current switch request id or a later one ends switch mode; older
    // ones are ignored.
    if (switch_request_id_ <= value) {
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Recv Switch Response :" << value
                       << " Request :" << switch_request_id_ << " Swicth To";
      if (connection_observer_ != nullptr) connection_observer_->OnConnectionSwitchSuccess(this);
      switch_mode_ = false;
    }
  }
  if (const StunUInt64Attribute* changed =
          response->GetTaggedAttribute(PATH_INFO_EXIT_ADDRESS_CHANGED)) {
    const uint32_t value = changed->payload();
    // The exit-address notice counts only when it names this connection's id.
    if (value == connection_id_) {
      RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " Exit Address Change";
      if (exit_address_observer_ != nullptr) {
        exit_address_observer_->OnConnectionExitAddressChange(this, value);
      }
    }
  }
  const std::pair<uint32_t, int32_t> ptp_kinds[] = {
      {PATH_INFO_PTP_SYNC, rtc::PtpTimer::kSyncAndFollowUp},
      {PATH_INFO_PTP_DELAY_RESPONSE, rtc::PtpTimer::kDelayRes}};
  // Each PTP kind found in the response goes to the process-wide timer, and when the timer asks
  // for a reply, an immediate ping carries its kind and timestamp.
  for (const auto& kinds : ptp_kinds) {
    const StunUInt64Attribute* ptp = response->GetTaggedAttribute(kinds.first);
    if (ptp == nullptr) continue;
    const rtc::PtpTimer::Result answer = rtc::PtpTimer::GetInstance()->OnPtpMessage(
        kinds.second, ptp->payload());
    if (!answer.send) continue;
    PtpPingParam param;
    param.present = true;
    param.kind = answer.kind;
    param.value = static_cast<uint32_t>(answer.timestamp_ms);
    Ping(NowMs(), param);
  }
}

void Connection::StartSwitchConnection(uint32_t switch_request_id) {
  RTC_LOG(LS_VERBOSE) << "[NetWork] " << ToString() << "Start Request Switch Connection :"
                      << switch_request_id;
  // Resetting the count makes the first request of the new switch logged; the ping goes out at
  // once.
  switch_requests_sent_ = 0;
  switch_request_id_ = switch_request_id;
  switch_mode_ = true;
  Ping(NowMs(), PtpPingParam());
}

SwitchPathView Connection::SwitchView() const {
  // Snapshot of the values DecideSwitch compares; EffectiveRtt and ReceiveGapMs are taken at the
  // current time.
  SwitchPathView view;
  view.selected = selected_;
  view.light_load = light_load_;
  view.write_state = write_state_;
  view.remote_udp = remote_candidate_.protocol() == UDP_PROTOCOL_NAME;
  view.remote_tcp = remote_candidate_.protocol() == TCP_PROTOCOL_NAME;
  const rtc::Network* network = port_->Network();
  view.wifi = network != nullptr && network->type() == rtc::ADAPTER_TYPE_WIFI;
  view.loss_stats_started = loss_stats_started_;
  view.bad_switch_count = bad_switch_count_;
  view.effective_rtt_ms = EffectiveRtt();
  view.loss_percent = loss_percent_;
  view.receive_gap_ms = ReceiveGapMs();
  if (network != nullptr) view.network_best_ip = network->GetBestIP().ToString();
  view.remote_priority = remote_candidate_.priority();
  return view;
}

int32_t Connection::CompareForSwitch(const Connection* current, bool same_network_check) const {
  if (current == nullptr) return kSwitchNone;
  // This connection is the candidate and `current` the one in use; the candidate's thresholds
  // decide.
  return DecideSwitch(current->SwitchView(), SwitchView(), switch_settings_, same_network_check);
}

uint64_t Connection::priority() const {
  const IceRole role = port_->GetIceRole();
  uint64_t g;
  uint64_t d;
  if (role == ICEROLE_CONTROLLING) {
    g = local_candidate().priority();
    d = remote_candidate_.priority();
  } else if (role == ICEROLE_CONTROLLED) {
    g = remote_candidate_.priority();
    d = local_candidate().priority();
  } else {
    return 0;
  }
  // ICE pair priority with G the controlling side's candidate: 2^32 * min + 2 * max + (G > D).
  // Example: G 5 and D 3 give (3 << 32) + 10 + 1. With no role set the priority is 0.
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

ConnectionInfo Connection::stats() {
  // Byte rates over the last second, rounded to whole bytes.
  stats_.recv_bytes_second =
      static_cast<uint64_t>(std::llround(recv_rate_tracker_.ComputeRateForInterval(1000)));
  stats_.sent_bytes_second =
      static_cast<uint64_t>(std::llround(send_rate_tracker_.ComputeRateForInterval(1000)));
  stats_.key = this;
  stats_.receiving = receiving_;
  stats_.writable = write_state_ == STATE_WRITABLE;
  stats_.timeout = write_state_ == STATE_WRITE_TIMEOUT;
  // Reports whether reported_ is still unset; nothing here sets it.
  stats_.new_connection = !reported_;
  stats_.rtt = rtt_;
  stats_.state = state_;
  stats_.priority = priority();
  stats_.nominated = acked_nomination_ != 0 || remote_nomination_ != 0;
  stats_.total_round_trip_time_ms = total_round_trip_time_ms_;
  stats_.current_round_trip_time_ms = current_round_trip_time_ms_;
  stats_.local_candidate = local_candidate();
  stats_.remote_candidate = remote_candidate_;
  return stats_;
}

std::string Connection::ToString(bool short_form) const {
  const rtc::Network* network = port_->Network();
  if (short_form) {
    // The short form is the one the QoE trace uses.
    return " Conn[" + Address(this) + ":" + std::to_string(connection_id_) + ":" +
           network->name() + ":" + remote_candidate_.protocol() + ":" +
           remote_candidate_.address().ToSensitiveString();
  }
  const Candidate& local = local_candidate();
  const Candidate& remote = remote_candidate_;
  std::string text = "Port->" + Address(port_) + " Conn[" + Address(this) + ":" +
                     std::to_string(connection_id_) + ":" + port_->content_name() + ":" +
                     network->ToString() + ":" + local.id() + ":" +
                     std::to_string(local.component()) + ":" +
                     std::to_string(local.generation()) + ":" + local.type() + ":" +
                     local.protocol() + ":" + local.address().ToSensitiveString() + "->" +
                     remote.id() + ":" + std::to_string(remote.component()) + ":" +
                     std::to_string(remote.priority()) + ":" + remote.type() + ":" +
                     remote.protocol() + ":" + remote.address().ToSensitiveString() + "|";
  // Flags: C connected, R receiving, then the write-state and check-state letters, then S for
  // selected.
  text += connected_ ? 'C' : '-';
  text += receiving_ ? 'R' : '-';
  text += LetterOf(kWriteStateLetters, write_state_);
  text += LetterOf(kCheckStateLetters, state_);
  text += "|";
  text += selected_ ? 'S' : '-';
  text += "|" + std::to_string(remote_nomination_) + "|" + std::to_string(nomination_) + "|" +
          std::to_string(priority()) + "|";
  // The RTT is shown only once it is below kConnectionInitialRttMs.
  text += rtt_ < kConnectionInitialRttMs ? std::to_string(rtt_) + "]" : "-]";
  return text;
}

void Connection::UpdateRemoteIceParameters(const std::string& ufrag, const std::string& password,
                                           int32_t generation) {
  // Only a matching ufrag is updated: an empty password is filled in, and the generation is set
  // only while it is still 0 and the password matches.
  if (remote_candidate_.username() != ufrag) return;
  if (remote_candidate_.password().empty()) remote_candidate_.set_password(password);
  if (remote_candidate_.password() == password && remote_candidate_.generation() == 0) {
    remote_candidate_.set_generation(static_cast<uint32_t>(generation));
  }
}

void Connection::ReplacePeerReflexiveRemoteCandidate(const Candidate& c) {
  // A peer-reflexive remote candidate is replaced by a signaled one equal in protocol, address,
  // credentials and generation.
  if (remote_candidate_.type() == PRFLX_PORT_TYPE && c.type() != PRFLX_PORT_TYPE &&
      remote_candidate_.protocol() == c.protocol() &&
      remote_candidate_.address() == c.address() &&
      remote_candidate_.username() == c.username() &&
      remote_candidate_.password() == c.password() &&
      remote_candidate_.generation() == c.generation()) {
    remote_candidate_ = c;
  }
}

const vrtc::IceCandidatePairDescription& Connection::BuildPairDescription() {
  // Built on first use and cached, so every later call returns the same description.
  if (!pair_description_.has_value()) {
    const Candidate& local = local_candidate();
    vrtc::IceCandidatePairDescription d;
    d.local_candidate_type = CandidateTypeCode(local.type());
    d.local_relay_protocol = ProtocolCode(local.relay_protocol());
    d.local_network_type = NetworkTypeCode(local.network_type());
    d.local_address_family = FamilyCode(local.address());
    d.remote_candidate_type = CandidateTypeCode(remote_candidate_.type());
    d.remote_address_family = FamilyCode(remote_candidate_.address());
    d.candidate_pair_protocol = ProtocolCode(local.protocol());
    pair_description_ = d;
  }
  return *pair_description_;
}

void Connection::LogPairConfig(vrtc::IceCandidatePairConfigType kind) {
  if (ice_event_log_ == nullptr) return;
  ice_event_log_->LogCandidatePairConfig(kind, id_, BuildPairDescription());
}

void Connection::LogPairEvent(vrtc::IceCandidatePairEventType kind,
                              uint32_t reduced_transaction_id) {
  if (ice_event_log_ == nullptr) return;
  ice_event_log_->LogCandidatePairEvent(kind, id_, reduced_transaction_id);
}

void Connection::OnDataSent(int size, int64_t now_ms) {
  if (network_interrupt_duration_ms_ >= kNetworkInterruptLogMs) {
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " NetWork Interrupt :"
                     << network_interrupt_duration_ms_ << " ms";
  }
  // A successful send ends any interruption; interruptions of kNetworkInterruptLogMs or more are
  // logged first.
  network_interrupt_start_ms_ = 0;
  network_interrupt_duration_ms_ = 0;
  send_rate_tracker_.AddSamples(static_cast<size_t>(size));
  sent_bytes_window_.Add(size, now_ms);
  stats_.sent_total_bytes += static_cast<uint64_t>(size);
}

void Connection::OnDataSendFailed(int64_t now_ms) {
  ++stats_.sent_discarded_packets;
  // The first failure starts the clock and later ones measure the duration; the observer hears of
  // an interruption once, when it passes kNetworkInterruptReportMs.
  if (network_interrupt_start_ms_ != 0) {
    network_interrupt_duration_ms_ = now_ms - network_interrupt_start_ms_;
    if (network_interrupt_duration_ms_ > kNetworkInterruptReportMs &&
        !network_interrupt_reported_) {
      network_interrupt_reported_ = true;
      if (connection_observer_ != nullptr) connection_observer_->UpdateNetworksOnce(this);
    }
  } else {
    network_interrupt_start_ms_ = now_ms;
    network_interrupt_reported_ = false;
  }
}

// ---------------------------------------------------------------------------
// ProxyConnection

ProxyConnection::ProxyConnection(Port* port, size_t local_candidate_index,
                                 uint32_t connection_id, const Candidate& remote_candidate)
    : Connection(port, local_candidate_index, connection_id, remote_candidate) {}

int ProxyConnection::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  ++stats_.sent_total_packets;
  const int result = port()->SendTo(data, size, remote_candidate().address(), options, true);
  const int64_t now = NowMs();
  // A result of 0 counts as a failed send, like a negative one, and the port's error is saved.
  if (result > 0) {
    OnDataSent(result, now);
  } else {
    error_ = port()->GetError();
    OnDataSendFailed(now);
  }
  return result;
}

}  // namespace rtcmedia
