// Network switching (the main channel and the channels following it), ICMP
// probes and the periodic reports of the ICE transport channel.
#include <stdio.h>

#include <string>
#include <vector>

#include "p2p/base/internal/p2p_transport_channel_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/vexo_event_monitor.h"

namespace rtcmedia {
namespace {

using channel_internal::AdapterTypeOf;
using channel_internal::Describe;
using channel_internal::LocalIpOf;
using channel_internal::NetworkOf;
using channel_internal::RaiseEvent;

// A connection the other channels can follow: on a known adapter with an
// address.
bool HasNetworkAddress(const Connection* connection) {
  // False when the adapter type is 0 or the local IP text is empty; PassiveSwitch follows the main
  // channel's selected or back connection only when this holds.
  return AdapterTypeOf(connection) != 0 && !LocalIpOf(connection).empty();
}

std::string FloatText(double value) {
  char text[32];
  // Two decimals in a 32-byte buffer: 25.0 gives "25.00".
  snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Network switching.

bool P2PTransportChannel::IsSameNetworkPath(const Connection* a, const Connection* b,
                                            bool compare_remote) const {
  // Connections without a network never match. Otherwise the adapter type and local IP must agree;
  // compare_remote also requires the same remote address text, and check_connection_type the same
  // remote protocol. Example: two Wi-Fi connections from one local IP to different remote hosts
  // match only when compare_remote is false.
  if (a == nullptr || b == nullptr || NetworkOf(a) == nullptr || NetworkOf(b) == nullptr) {
    return false;
  }
  if (AdapterTypeOf(a) != AdapterTypeOf(b) || LocalIpOf(a) != LocalIpOf(b)) return false;
  if (compare_remote &&
      a->remote_candidate().address().ToString() != b->remote_candidate().address().ToString()) {
    return false;
  }
  if (settings_.check_connection_type) {
    return a->remote_candidate().protocol() == b->remote_candidate().protocol();
  }
  return true;
}

void P2PTransportChannel::LogConnectionsForPassiveSearch(const Connection* target,
                                                         const char* what) {
  // Lists every connection of this channel, marking the selected one, then the main channel's
  // connection that had no counterpart here.
  for (const Connection* c : connections_) {
    RTC_LOG(LS_INFO) << "[NetWork] Local Connection Type:" << AdapterTypeOf(c)
                     << " Ip:" << LocalIpOf(c) << " Protocol:" << c->remote_candidate().protocol()
                     << " Remote Ip:" << c->remote_candidate().address().ToSensitiveString()
                     << (c == selected_connection_ ? " Selected" : " Backend");
  }
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " Can`t Find Global " << what
                   << " NetWork Adapter Type:" << AdapterTypeOf(target)
                   << " Ip:" << LocalIpOf(target)
                   << " Protocol:" << target->remote_candidate().protocol()
                   << " Remote Ip:" << target->remote_candidate().address().ToSensitiveString()
                   << " Wait Next Time";
}

// A channel that is not the main one follows the main channel's selected
// and back connections onto the same local network.
void P2PTransportChannel::PassiveSwitch(int64_t now) {
  P2PTransportChannel* main = MainChannelOnNetworkThread();
  // Only a channel other than the main one follows; without a main channel nothing changes.
  if (main == nullptr || main == this) return;
  // With enable_ice_mrc the followed path must also reach the same remote address.
  const bool mrc = settings_.enable_ice_mrc;
  // Kept so the change is logged only when one happened.
  Connection* const old_selected = selected_connection_;
  const Connection* m = main->selected_connection_;
  // Only a connection that can carry the traffic is followed onto; the
  // others are waited for like a missing one.
  auto find = [this](const Connection* target, bool compare_remote) -> Connection* {
    // Connections are tried in connections_ order and the first match wins; the current selection
    // is skipped because moving onto it would change nothing.
    for (Connection* c : connections_) {
      if (c != selected_connection_ && ReadyToSend(c) &&
          IsSameNetworkPath(c, target, compare_remote)) {
        return c;
      }
    }
    return nullptr;
  };
  // Nothing happens while the selection is already on the main channel's path; a null selection
  // always starts the search.
  if (HasNetworkAddress(m) &&
      (selected_connection_ == nullptr || !IsSameNetworkPath(selected_connection_, m, mrc))) {
    if (Connection* found = find(m, mrc)) {
      SwitchSelectedConnection(found, "Global adapter change");
    } else {
      // The listing is rate-limited to once per kPassiveListingIntervalMs through the shared
      // rate_limited_runs_, so a channel waiting for a usable connection does not log on every
      // check.
      rtc::RunRateLimited(&rate_limited_runs_, kPassiveListingIntervalMs,
                          [&] { LogConnectionsForPassiveSearch(m, "Select"); }, __FILE__,
                          __LINE__, now);
      // Fallback only when nothing is selected at all: with mrc the remote address is dropped from
      // the match, so any ready connection on the same local network is still taken.
      if (selected_connection_ == nullptr && mrc) {
        if (Connection* same_local = find(m, false)) {
          SwitchSelectedConnection(same_local, "Can`t Find Same Remote Candidate");
        }
      }
    }
  }
  if (selected_connection_ != old_selected) {
    RTC_LOG(LS_INFO) << "[NetWork]" << ToString() << " PassiveCheckSwitch Select Connection Success"
                     << (old_selected != nullptr ? old_selected->ToString()
                                                 : std::string("empty connection"))
                     << " -> " << Describe(selected_connection_);
  }

  // The back connection follows the main channel's back connection. Unlike the selection it needs
  // no ReadyToSend check, only to differ from this channel's selected connection.
  Connection* const old_back = back_connection_;
  const Connection* b = main->back_connection_;
  if (HasNetworkAddress(b) &&
      (back_connection_ == nullptr || !IsSameNetworkPath(back_connection_, b, mrc))) {
    Connection* found = nullptr;
    for (Connection* c : connections_) {
      if (c != selected_connection_ && IsSameNetworkPath(c, b, mrc)) {
        found = c;
        break;
      }
    }
    if (found != nullptr) {
      // Zeroing the stamp lets the next miss log at once, since now minus 0 exceeds the interval.
      last_back_search_log_ms_ = 0;
      back_connection_ = found;
    } else if (now - last_back_search_log_ms_ > kBackSearchLogIntervalMs) {
      // Misses are logged at most once per kBackSearchLogIntervalMs, tracked apart from the
      // selection's listing.
      LogConnectionsForPassiveSearch(b, "Back");
      last_back_search_log_ms_ = now;
    }
  }
  if (back_connection_ != old_back) {
    RTC_LOG(LS_INFO) << "[NetWork]" << ToString() << " PassiveCheckSwitch Back Connection Success"
                     << Describe(old_back) << " -> " << Describe(back_connection_);
  }
}

bool P2PTransportChannel::QualifiesAsBack(const Connection* connection) const {
  // A back connection must be able to send, have at least one RTT sample and sit on a port that is
  // not pruned.
  return connection != nullptr && ReadyToSend(connection) && connection->rtt_samples() > 0 &&
         !IsPortPruned(connection->port());
}

void P2PTransportChannel::FindBackConnection(int64_t now) {
  Connection* first = nullptr;
  Connection* same_ip = nullptr;
  // Without a selection there is nothing to back, so nothing is found and the code falls through
  // to the listing.
  if (selected_connection_ != nullptr) {
    for (Connection* c : connections_) {
      // Candidates must qualify and use the selected connection's remote protocol, so a TCP
      // selection never gets a UDP back connection.
      if (c == selected_connection_ || !QualifiesAsBack(c) ||
          c->remote_candidate().protocol() != selected_connection_->remote_candidate().protocol()) {
        continue;
      }
      if (first == nullptr) first = c;
      // same_ip keeps the first qualifying connection on the selection's own local IP.
      if (same_ip == nullptr && LocalIpOf(c) == LocalIpOf(selected_connection_)) same_ip = c;
    }
  }
  // With enable_ice_mrc a same-IP candidate beats the first one: qualifying [cellular, Wi-Fi on
  // the selection's IP] gives the Wi-Fi one with mrc and the cellular one without.
  Connection* found = settings_.enable_ice_mrc && same_ip != nullptr ? same_ip : first;
  if (found != nullptr) {
    back_connection_ = found;
    RTC_LOG(LS_INFO) << "[NetWork] Find Back Connection:" << found->ToString();
    return;
  }
  // The full listing runs at most once per kBackSearchLogIntervalMs, measured from
  // last_back_list_log_ms_.
  if (now - last_back_list_log_ms_ <= kBackSearchLogIntervalMs) return;
  last_back_list_log_ms_ = now;
  RTC_LOG(LS_INFO) << "Can`t Find Back Connection List All Connection";
  for (const Connection* c : connections_) {
    RTC_LOG(LS_INFO) << "Connection:" << c->ToString() << " Rtt:" << c->rtt()
                     << " Loss:" << c->loss_percent() << (ReadyToSend(c) ? " " : " No ")
                     << "ReadySend " << (c->rtt_samples() > 0 ? " CanBeBack" : " Can`tBeBack")
                     << (IsPortPruned(c->port()) ? " PrunedPort" : " NotPrunedPort");
  }
}

// The main channel keeps a back connection on a second path and moves the
// traffic to a connection the switch decision prefers.
void P2PTransportChannel::MainChannelSwitchCheck(int64_t now) {
  // Rate-limited verbose trace of the current selected and back connections.
  rtc::RunRateLimited(
      &rate_limited_runs_, kSwitchCheckLogIntervalMs,
      [&] {
        RTC_LOG(LS_VERBOSE) << ToString() << " Cycle Check SelectConnection "
                            << (selected_connection_ != nullptr ? selected_connection_->ToString()
                                                                : "Null SelectConnection")
                            << "  Back SelectConnection "
                            << (back_connection_ != nullptr ? back_connection_->ToString()
                                                            : " Null Connection");
      },
      __FILE__, __LINE__, now);
  // A back connection is searched for when it is missing, cannot send or its port is pruned, and
  // only when a second connection exists.
  if ((back_connection_ == nullptr || !ReadyToSend(back_connection_) ||
       IsPortPruned(back_connection_->port())) &&
      connections_.size() > 1) {
    FindBackConnection(now);
  }
  Connection* const selected = selected_connection_;
  // Without a selection there is nothing to switch away from.
  if (selected == nullptr) return;
  Connection* target = nullptr;
  int32_t code = kSwitchNone;
  // The first non-pruned connection in connections_ order whose CompareForSwitch against the
  // selection gives a code other than kSwitchNone becomes the target; later ones are not looked
  // at.
  for (Connection* c : connections_) {
    if (c == selected || IsPortPruned(c->port())) continue;
    code = c->CompareForSwitch(selected, settings_.enable_ice_mrc);
    if (code != kSwitchNone) {
      target = c;
      break;
    }
  }
  // If no connection beats the selection but the selection's port is pruned, traffic moves to the
  // back connection, provided it is still one of this channel's connections.
  if (target == nullptr && IsPortPruned(selected->port()) && back_connection_ != nullptr &&
      std::find(connections_.begin(), connections_.end(), back_connection_) !=
          connections_.end()) {
    target = back_connection_;
    code = kSwitchBackConnection;
  }
  if (target == nullptr) return;
  RTC_LOG(LS_INFO) << "[NetWork]>>Connection Switch Info:" << code;
  RTC_LOG(LS_INFO) << "[NetWork]>>Old Connection : " << selected->ToString()
                   << " avgrtt :" << selected->EffectiveRtt() << " rtt :" << selected->rtt()
                   << " loss :" << selected->loss_percent();
  RTC_LOG(LS_INFO) << "[NetWork]>>New Connection :" << target->ToString()
                   << " avgrtt :" << target->EffectiveRtt() << " rtt :" << target->rtt()
                   << " loss :" << target->loss_percent();
  // The decision time and interval are recorded whether or not the switch happens now.
  last_network_switch_ms_ = now;
  network_switch_interval_ms_ = settings_.network_switch_interval;
  // Only an interval of 0 switches immediately, after which the interval becomes
  // kDefaultNetworkSwitchIntervalMs. A non-zero interval records the decision and leaves the
  // selection, e.g. with 3000 the selection stays and network_switch_interval_ms_ is 3000.
  if (settings_.network_switch_interval == 0) {
    // The reason text depends only on whether the old selection was on Wi-Fi.
    SwitchSelectedConnection(target, AdapterTypeOf(selected) == rtc::ADAPTER_TYPE_WIFI
                                         ? "Wifi is weak switch to other"
                                         : "Wifi is strong switch to Wifi");
    network_switch_interval_ms_ = kDefaultNetworkSwitchIntervalMs;
  }
  // A switch towards Wi-Fi counts against the target even when no switch took place.
  if (code == kSwitchToWifi) target->increment_bad_switch_count();
  // Stops here unless the selection really became the target, which does not happen with a
  // non-zero interval or when SwitchSelectedConnection did not take it.
  if (selected_connection_ != target) return;
  RTC_LOG(LS_INFO) << "[NetWork]>>Switch success for send";
  // When the back connection was promoted, the old selection becomes the back connection if it
  // still qualifies; otherwise there is none and the next check searches again.
  if (target == back_connection_) {
    back_connection_ = QualifiesAsBack(selected) ? selected : nullptr;
  }
  RTC_LOG(LS_INFO) << "Back Connection be:"
                   << (back_connection_ != nullptr ? back_connection_->ToString() : std::string());
}

// ---------------------------------------------------------------------------
// Probes and reports.

void P2PTransportChannel::OnIcmpPing(PortInterface* port, bool gateway,
                                     const rtc::SocketAddress& address, float rtt, float loss) {
  // operator[] makes a record on a port's first probe; gateway and remote probes are kept in
  // separate maps.
  IcmpProbeRecord& record = gateway ? gateway_probes_[port] : remote_probes_[port];
  record.address = address.ipaddr();
  record.rtt = rtt;
  record.loss = loss;
  record.time_ms = NowMs();
  // The first sample is taken as it is (smoothed_rtt is -1 until then); later ones weigh the old
  // value 3 to 1, so 30 then 10 gives (3*30+10)/4 = 25.
  record.smoothed_rtt = record.smoothed_rtt == -1 ? rtt : (3 * record.smoothed_rtt + rtt) / 4;
}

const IcmpProbeRecord* P2PTransportChannel::gateway_probe(const PortInterface* port) const {
  // Null when no gateway probe has been heard on the port.
  auto it = gateway_probes_.find(port);
  return it != gateway_probes_.end() ? &it->second : nullptr;
}

const IcmpProbeRecord* P2PTransportChannel::remote_probe(const PortInterface* port) const {
  // Null when no remote probe has been heard on the port.
  auto it = remote_probes_.find(port);
  return it != remote_probes_.end() ? &it->second : nullptr;
}

std::vector<rtc::NetWorkInfo> P2PTransportChannel::BuildNetworkInfos() {
  const int64_t now = NowMs();
  std::vector<rtc::NetWorkInfo> infos;
  for (Connection* c : connections_) {
    // Connections without an RTT sample are left out, so the list can be empty.
    if (c->rtt_samples() == 0) continue;
    rtc::NetWorkInfo info;
    info.adapter_type = AdapterTypeOf(c);
    info.local_ip = LocalIpOf(c);
    const int64_t gap = c->ReceiveGapMs();
    // Silence beyond 500 ms is added to the rtt: rtt 40 with an 800 ms receive gap reports 340,
    // while gaps up to 500 add nothing.
    int64_t rtt = c->rtt() + (gap >= 500 ? gap - 500 : 0);
    // Clamped so the 64-bit sum fits the 32-bit field.
    info.rtt = static_cast<int32_t>(std::min<int64_t>(rtt, INT32_MAX));
    info.path_rtt = info.rtt;
    const IcmpProbeRecord* probe = gateway_probe(c->port());
    // A fresh gateway probe can lower path_rtt to its smoothed rtt but never raise it above rtt; a
    // stale or missing probe leaves path_rtt equal to rtt.
    if (probe != nullptr && probe->smoothed_rtt >= 0 && now - probe->time_ms < kProbeFreshMs) {
      info.path_rtt = std::min(info.rtt, static_cast<int32_t>(probe->smoothed_rtt));
    }
    info.loss = c->loss_percent();
    info.selected = c == selected_connection_;
    info.port = c->port();
    infos.push_back(std::move(info));
  }
  return infos;
}

void P2PTransportChannel::ReportNetworkQuality() {
  // Only the main channel or a channel of usage 2 reports, and an empty list is not signalled.
  if (!is_main_channel_ && usage_ != 2) return;
  std::vector<rtc::NetWorkInfo> infos = BuildNetworkInfos();
  if (!infos.empty()) SignalAdapterAux(infos);
}

void P2PTransportChannel::RunPeriodicReports(int64_t now) {
  // Network-quality reports run under their own rate limit.
  if (is_main_channel_ || usage_ == 2) {
    rtc::RunRateLimited(&rate_limited_runs_, kNetworkQualityReportIntervalMs,
                        [this] { ReportNetworkQuality(); }, __FILE__, __LINE__, now);
  }
  // The connection report uses the smallest of connection_log_interval_ms_, a positive monitor
  // capture interval and, until the state is completed, kUncompletedConnectionReportIntervalMs;
  // with no monitor interval and a completed state it is just connection_log_interval_ms_.
  int64_t interval = connection_log_interval_ms_;
  const int32_t monitor_interval = VexoGlobalEventMonitor::GetInstance()->GetEventCaptureInterval();
  if (monitor_interval > 0) interval = std::min<int64_t>(interval, monitor_interval);
  if (state_ != IceTransportState::STATE_COMPLETED) {
    interval = std::min(interval, kUncompletedConnectionReportIntervalMs);
  }
  rtc::RunRateLimited(&rate_limited_runs_, interval, [this, now] { ReportConnections(now); },
                      __FILE__, __LINE__, now);
}

std::vector<std::string> P2PTransportChannel::ConnectionReportFields(Connection* c) {
  const int64_t now = NowMs();
  ConnectionInfo stats = c->stats();
  const int32_t effective_rtt = c->EffectiveRtt();
  // Fixed positions: 0 to 14 are connection data (5 effective rtt, 6 raw rtt, 9 selected flag, 10
  // usage, 13 "2" for TCP else "1", 14 remote port), 15 to 18 the gateway probe, 19 to 22 the
  // remote probe, 23 and 24 the signal, 25 the local IP and 26 the remote IP, 27 fields in all.
  std::vector<std::string> fields = {
      "1004",
      ToString(),
      c->ToString(),
      std::to_string(stats.sent_bytes_second),
      std::to_string(stats.recv_bytes_second),
      std::to_string(effective_rtt),
      std::to_string(c->rtt()),
      std::to_string(c->loss_percent()),
      c->LossSummary(),
      c == selected_connection_ ? "1" : "0",
      std::to_string(usage_),
      std::to_string(AdapterTypeOf(c)),
      // Infinite at 100 % loss: the score's limit, never a finite number.
      std::to_string(QualityScoreOf(effective_rtt, c->loss_percent())),
      c->remote_candidate().protocol() == "tcp" ? "2" : "1",
      std::to_string(c->remote_candidate().address().port()),
  };
  // Each probe adds exactly four fields, left empty when the channel is not the main one or no
  // probe was heard, so later positions never move; the raw probe rtt is blank once older than
  // kProbeFreshMs.
  for (const IcmpProbeRecord* probe : {gateway_probe(c->port()), remote_probe(c->port())}) {
    if (is_main_channel_ && probe != nullptr) {
      fields.push_back(probe->address.ToString());
      fields.push_back(FloatText(probe->smoothed_rtt));
      fields.push_back(now - probe->time_ms < kProbeFreshMs ? FloatText(probe->rtt) : "");
      fields.push_back(FloatText(probe->loss));
    } else {
      fields.insert(fields.end(), 4, std::string());
    }
  }
  // Signal fields come from signal_info_ as ReportConnections last set it, and only for Wi-Fi or
  // cellular on the main channel.
  const int adapter = AdapterTypeOf(c);
  if (is_main_channel_ && adapter == rtc::ADAPTER_TYPE_WIFI) {
    fields.push_back(std::to_string(signal_info_.wifi_signal_level));
    fields.push_back(signal_info_.wifi_network_type);
  } else if (is_main_channel_ && adapter == rtc::ADAPTER_TYPE_CELLULAR) {
    fields.push_back(std::to_string(signal_info_.signal_level));
    fields.push_back(signal_info_.network_type);
  } else {
    fields.insert(fields.end(), 2, std::string());
  }
  fields.push_back(LocalIpOf(c));
  fields.push_back(c->remote_candidate().address().ipaddr().ToString());
  return fields;
}

void P2PTransportChannel::ReportConnections(int64_t now) {
  // Reset to placeholder values every round, so no earlier reading carries over; it is replaced
  // only on the main channel with signal reporting enabled and a network monitor reachable.
  signal_info_ = rtc::NetWorkSingalInfo{-1, "unknow", -1, "unknow"};
  if (is_main_channel_ && settings_.enable_report_network_signal && allocator_ != nullptr &&
      allocator_->network_manager() != nullptr &&
      allocator_->network_manager()->GetNetworkMonitor() != nullptr) {
    signal_info_ = allocator_->network_manager()->GetNetworkMonitor()->GetNetWorkSingalInfo();
  }
  for (Connection* c : connections_) {
    std::vector<std::string> fields = ConnectionReportFields(c);
    // The receive gap is split into silence after this side's ping and the rest; e.g. a 3000 ms
    // gap with 1000 ms of silence logs u_i:1000 d_i:2000, and nothing is printed when both are
    // zero.
    const int64_t silence = c->SilenceAfterPingMs(now, kReceiveGapBaseMs);
    const int64_t interrupt = c->ReceiveGapMs() - silence;
    std::string gaps;
    if (silence + interrupt > 0) {
      gaps = " u_i:" + std::to_string(silence) + " d_i:" + std::to_string(interrupt);
    }
    const int adapter = AdapterTypeOf(c);
    std::string signal;
    if (adapter == rtc::ADAPTER_TYPE_WIFI) {
      signal = " " + signal_info_.wifi_network_type + " " +
               std::to_string(signal_info_.wifi_signal_level);
    } else if (adapter == rtc::ADAPTER_TYPE_CELLULAR) {
      signal = " " + signal_info_.network_type + " " + std::to_string(signal_info_.signal_level);
    }
    // The send and receive rates are parsed back from fields 3 and 4 and shown in KB/s; the
    // trailing mark is + for the selected, - for the back and * for any other connection.
    RTC_LOG(LS_INFO) << "[Connection]" << ToString() << " " << c->ToString()
                     << " u:" << FloatText(std::stod(fields[3]) / 1024) << " KB/s"
                     << " d:" << FloatText(std::stod(fields[4]) / 1024) << " KB/s" << gaps
                     << " a_r[" << fields[5] << "-" << fields[6] << "] l:" << fields[7] << " "
                     << fields[8] << signal
                     << (c == selected_connection_  ? " +"
                         : c == back_connection_ ? " -"
                                                 : " *");
    // One rtcCon event per connection, with the same fields the log line uses.
    RaiseEvent("rtcCon", 0, fields);
  }
  if (is_main_channel_) {
    rtc::NetworkRateStats* stats = rtc::NetworkRateStats::GetInstance();
    const rtc::NetworkRateStats::Rates sent = stats->GetSendRates();
    const rtc::NetworkRateStats::Rates received = stats->GetRecvRates();
    RTC_LOG(LS_INFO) << "[SendRate] " << rtc::NetworkRateStats::RatesToString(sent);
    RTC_LOG(LS_INFO) << "[RecvRate] " << rtc::NetworkRateStats::RatesToString(received);
    // Two network_rate events, outbound then inbound, each holding the total followed by one value
    // per packet type.
    for (const auto& side : {std::make_pair("outbound-rtp", &sent),
                             std::make_pair("inbound-rtp", &received)}) {
      std::vector<std::string> fields = {side.first, FloatText(side.second->total)};
      for (const auto& kind : side.second->by_type) fields.push_back(FloatText(kind.second));
      RaiseEvent("network_rate", 0, fields);
    }
  }
  // The send-rate line appears only when audio, video, SCTP or RTCP is sending; kbps turns bytes
  // per second into kilobits, so 1024 B/s shows as "8.00".
  if (SendRate(rtc::kPacketTypeAudioRtp) > 0 || SendRate(rtc::kPacketTypeVideoRtp) > 0 ||
      SendRate(rtc::kPacketTypeSctp) > 0 || SendRate(rtc::kPacketTypeRtcp) > 0) {
    auto kbps = [this](int kind) { return FloatText(SendRate(kind) / 1024 * 8); };
    // SCTP and RTCP are shown in bits per second rather than kilobits.
    auto bps = [this](int kind) { return FloatText(SendRate(kind) * 8); };
    // Kind -1 gives the total over all kinds, as the tests read it with SendRate(-1).
    RTC_LOG(LS_INFO) << "[SendRate] audio:" << kbps(rtc::kPacketTypeAudioRtp)
                     << " kbps audio_retrans:" << kbps(rtc::kPacketTypeAudioRtx)
                     << " kbps audio_fec:" << kbps(rtc::kPacketTypeAudioFec)
                     << " kbps video:" << kbps(rtc::kPacketTypeVideoRtp)
                     << " kbps video_retrans:" << kbps(rtc::kPacketTypeVideoRtx)
                     << " kbps video_fec:" << kbps(rtc::kPacketTypeVideoFec)
                     << " kbps padding:" << kbps(rtc::kPacketTypePadding)
                     << " kbps sctp:" << bps(rtc::kPacketTypeSctp)
                     << " bps rtcp:" << bps(rtc::kPacketTypeRtcp)
                     << " bps totalSent:" << kbps(-1) << " kbps";
  }
}

}  // namespace rtcmedia
