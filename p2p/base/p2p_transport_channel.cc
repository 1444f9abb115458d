#include "p2p/base/p2p_transport_channel.h"

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "api/async_resolver_factory.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_resolver_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/crc32.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/string_to_number.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace rtcmedia {
namespace {

constexpr uint32_t kMessageProtocolPrune = 1000;
constexpr const char* kUsageNames[] = {"T", "S", "Pub", "Pul", "pul"};
constexpr char kServerErrorReason[] = "Server Error";

std::atomic<P2PTransportChannel*> g_main_channel{nullptr};

// Channels per network thread; read when a channel fails to find a sibling
// that still hears its peer.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::unordered_map<rtc::Thread*, std::set<P2PTransportChannel*>>& Registry() {
  static auto* registry = new std::unordered_map<rtc::Thread*, std::set<P2PTransportChannel*>>();
  return *registry;
}

void RaiseEvent(const char* type, int32_t code, std::vector<std::string> fields) {
  PostRtcEvent(type, code, fields);
}

int ValueOr(const absl::optional<int>& value, int fallback) { return value ? *value : fallback; }

std::string OptionalText(const absl::optional<int>& value, int fallback) {
  return std::to_string(ValueOr(value, fallback));
}

// The regathering controller's settings from the channel's ICE configuration;
// an unset failed-networks interval means the default.
vrtc::BasicRegatheringController::Config RegatheringConfigOf(const IceConfig& config) {
  return vrtc::BasicRegatheringController::Config(
      config.regather_all_networks_interval_range,
      ValueOr(config.regather_on_failed_networks_interval, kRegatherOnFailedNetworksIntervalMs));
}

bool ParseDecimal(const std::string& text, int64_t* value) {
  absl::optional<int64_t> parsed = rtc::StringToNumber<int64_t>(text);
  if (!parsed) return false;
  *value = *parsed;
  return true;
}

// "key:value/key:value" parameters of a field trial.
std::map<std::string, std::string> ParseTrialParameters(const std::string& text) {
  std::map<std::string, std::string> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",/", start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    size_t colon = piece.find(':');
    if (colon != std::string::npos) {
      result[piece.substr(0, colon)] = piece.substr(colon + 1);
    } else if (!piece.empty()) {
      result[piece] = "true";
    }
    start = end + 1;
  }
  return result;
}

bool ParseTrialBool(const std::string& text) {
  return text == "true" || text == "1" || text == "True" || text == "TRUE";
}

bool IsUsable(const Connection* connection) {
  return connection->write_state() == Connection::STATE_WRITABLE ||
         connection->write_state() == Connection::STATE_WRITE_UNRELIABLE;
}

bool IsTimedOut(const Connection* connection) {
  return connection->write_state() == Connection::STATE_WRITE_TIMEOUT;
}

bool IsWeakConnection(const Connection* connection) {
  return !connection->writable() || !connection->receiving() || !connection->connected();
}

bool IsRelayRelay(const Connection* connection) {
  return connection->local_candidate().type() == RELAY_PORT_TYPE &&
         connection->remote_candidate().type() == RELAY_PORT_TYPE;
}

bool IsUdp(const Connection* connection) {
  return connection->local_candidate().protocol() == UDP_PROTOCOL_NAME;
}

uint32_t PortGeneration(const Connection* connection) {
  return connection->port() != nullptr ? connection->port()->generation() : 0;
}

std::string Describe(const Connection* connection) {
  return connection != nullptr ? connection->ToString() : std::string("Null Connection");
}

const rtc::Network* NetworkOf(const Connection* connection) {
  return connection != nullptr && connection->port() != nullptr ? connection->port()->Network()
                                                                : nullptr;
}

int AdapterTypeOf(const Connection* connection) {
  const rtc::Network* network = NetworkOf(connection);
  return network != nullptr ? network->type() : 0;
}

std::string LocalIpOf(const Connection* connection) {
  const rtc::Network* network = NetworkOf(connection);
  return network != nullptr ? network->GetBestIP().ToString() : std::string();
}

// A connection the other channels can follow: on a known adapter with an
// address.
bool HasNetworkAddress(const Connection* connection) {
  return AdapterTypeOf(connection) != 0 && !LocalIpOf(connection).empty();
}

// The packet kinds the channel keeps a rate of, in counter order; the total
// follows them.
constexpr int kRatedKinds[] = {0, 1, 2, 3, 4, 5, 7, 10, 11};
constexpr size_t kTotalRateIndex = sizeof(kRatedKinds) / sizeof(kRatedKinds[0]);

int RateIndex(int kind) {
  for (size_t i = 0; i < kTotalRateIndex; ++i) {
    if (kRatedKinds[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

std::string FloatText(double value) {
  char text[32];
  snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

}  // namespace

P2PTransportChannelSettings P2PTransportChannelSettings::FromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  P2PTransportChannelSettings settings;
  settings.rtc_udp_signal = config->RtcUdpSignalEnabled ? 1 : 0;
  settings.enable_main_back_path = config->EnableMainBackPath;
  settings.enable_ice_mrc = config->EnableIceMrc;
  settings.ice_inactive_timeout = config->IceInactiveTimeout;
  settings.weak_detect_destination = config->WeakDetectDestination;
  settings.network_weak_score_threshold = static_cast<int32_t>(config->NetworkWeakScoreThreshold);
  settings.channel_log_connection_interval = config->ChannelLogConnectionInterval;
  settings.check_connection_type = config->CheckConnectionType;
  settings.ice_prune_unuse_protocol_connection_delay_ms =
      config->IcePruneUnuseProtocolConnectionDelayMs;
  settings.notify_candidate_remove = config->NotifyCandidateRemove;
  settings.enable_force_gather_tcp_candidate = config->EnableForceGatherTcpCandidate;
  settings.enable_detect_gate_way = config->EnableDetectGateWay;
  settings.enable_main_back_send_all_bitrate = config->EnableMainBackSendAllBitrate;
  settings.enable_report_network_signal = config->EnableReportNetworkSignal;
  settings.network_switch_interval = config->NetworkSwitchInterval;
  settings.enable_debug_qoe_trace = config->EnableDebugQoeTrace;
  return settings;
}

P2PTransportChannel::P2PTransportChannel(const std::string& transport_name, int component,
                                         PortAllocator* allocator,
                                         vrtc::AsyncResolverFactory* resolver_factory,
                                         vrtc::IceEventLog* event_log, int usage)
    : P2PTransportChannel(transport_name, component, allocator, resolver_factory, event_log,
                          usage, P2PTransportChannelSettings::FromGlobalConfig()) {}

P2PTransportChannel::P2PTransportChannel(const std::string& transport_name, int component,
                                         PortAllocator* allocator,
                                         vrtc::AsyncResolverFactory* resolver_factory,
                                         vrtc::IceEventLog* /*event_log*/, int usage,
                                         const P2PTransportChannelSettings& settings,
                                         const rtc::MonotonicClock* clock)
    : transport_name_(transport_name),
      component_(component),
      allocator_(allocator),
      resolver_factory_(resolver_factory),
      network_thread_(rtc::Thread::Current()),
      settings_(settings),
      clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      config_(kDefaultReceivingTimeoutMs, kBackupConnectionPingIntervalMs, GATHER_ONCE, false,
              kStableWritableConnectionPingIntervalMs, true, kRegatherOnFailedNetworksIntervalMs,
              kReceivingSwitchingDelayMs),
      usage_(usage) {
  RTC_CHECK(network_thread_ != nullptr);
  creation_time_ms_ = NowMs();
  send_rates_.reserve(kTotalRateIndex + 1);
  for (size_t i = 0; i <= kTotalRateIndex; ++i) send_rates_.emplace_back(1000);
  if (settings_.channel_log_connection_interval > 0) {
    connection_log_interval_ms_ = settings_.channel_log_connection_interval;
  }
  int64_t trial_interval = 0;
  if (ParseDecimal(vrtc::FindFieldTrial("VRTC-StunInterPacketDelay"),
                   &trial_interval) &&
      trial_interval > 0) {
    weak_ping_interval_ = static_cast<int>(trial_interval);
  }
  regathering_controller_ = std::make_unique<vrtc::BasicRegatheringController>(
      RegatheringConfigOf(config_), this, network_thread_);
  if (allocator_ != nullptr) {
    allocator_->SignalCandidateFilterChanged.connect(
        this, &P2PTransportChannel::OnCandidateFilterChanged);
  }
  if (!settings_.ice_inactive_timeout.empty()) {
    int64_t parsed = 0;
    ParseDecimal(settings_.ice_inactive_timeout, &parsed);
    if (parsed >= kMinChannelInactiveTimeoutMs && parsed <= INT32_MAX) {
      channel_inactive_timeout_ = static_cast<int32_t>(parsed);
      config_.ice_inactive_timeout = static_cast<int>(parsed);
    }
    RTC_LOG(LS_INFO) << "P2PTransportChannel ice_inactive_timeout :" << parsed
                     << " ms vexo_ice_inactive_timeout_:" << channel_inactive_timeout_.value_or(0);
  }
  is_main_channel_ = (settings_.rtc_udp_signal == 1 && usage_ == 1) ||
                     (settings_.rtc_udp_signal != 1 && usage_ == 3);
  if (is_main_channel_) {
    g_main_channel.store(this, std::memory_order_release);
    if (!settings_.weak_detect_destination.empty()) {
      if (resolver_factory_ != nullptr) {
        detect_resolver_ = resolver_factory_->Create();
        detect_resolver_->SignalDone.connect(this, &P2PTransportChannel::OnCandidateResolved);
        detect_resolver_->Start(rtc::SocketAddress(settings_.weak_detect_destination, 0));
      } else {
        RTC_LOG(LS_WARNING) << "Dropping Detect Remote Url with hostname address:"
                            << settings_.weak_detect_destination;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry()[network_thread_].insert(this);
  }
  // A negative delay would re-post the check at once, forever: treated as
  // off like 0.
  if (settings_.ice_prune_unuse_protocol_connection_delay_ms > 0) PostProtocolPruneCheck();
  RTC_LOG(LS_INFO) << " New P2PTransportChannel " << ToString() << " On:";
}

P2PTransportChannel::~P2PTransportChannel() {
  RTC_LOG(LS_INFO) << " Delete P2PTransportChannel " << ToString() << " On:";
  network_thread_->Clear(this);
  for (auto& entry : resolvers_) entry.second->Destroy(false);
  resolvers_.clear();
  if (detect_resolver_ != nullptr) {
    detect_resolver_->Destroy(false);
    detect_resolver_ = nullptr;
  }
  P2PTransportChannel* self = this;
  g_main_channel.compare_exchange_strong(self, nullptr, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(network_thread_);
    if (it != Registry().end()) {
      it->second.erase(this);
      if (it->second.empty()) Registry().erase(it);
    }
  }
  invoker_.Clear();
  // Connections die with their ports (owned by the sessions); stop hearing
  // their destruction first.
  for (Connection* connection : connections_) connection->SignalDestroyed.disconnect(this);
  for (PortInterface* port : ports_) port->SignalDestroyed.disconnect(this);
  for (PortInterface* port : pruned_ports_) port->SignalDestroyed.disconnect(this);
  connections_.clear();
  selected_connection_ = nullptr;
  back_connection_ = nullptr;
  allocator_sessions_.clear();
}

P2PTransportChannel* P2PTransportChannel::main_channel() {
  return g_main_channel.load(std::memory_order_acquire);
}

std::string P2PTransportChannel::ToString() const {
  char address[16];
  snprintf(address, sizeof(address), "%x",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  int adapter = 0;
  P2PTransportChannel* main = main_channel();
  if (main != nullptr && main->selected_connection_ != nullptr &&
      main->selected_connection_->port() != nullptr &&
      main->selected_connection_->port()->Network() != nullptr) {
    adapter = main->selected_connection_->port()->Network()->type();
  }
  std::string text = "Channel[";
  text += address;
  text += "|" + transport_name_ + "|" + std::to_string(component_) + "|";
  text += receiving_ ? "R" : "_";
  text += writable_ ? "W" : "_";
  text += "|" + std::to_string(adapter) + "|";
  text += is_main_channel_ ? "M" : "B";
  text += "|";
  text += (usage_ >= 0 && usage_ <= 4) ? kUsageNames[usage_] : "";
  text += "]";
  return text;
}

// ---------------------------------------------------------------------------
// Configuration and parameters.

void P2PTransportChannel::SetIceRole(IceRole role) {
  if (ice_role_ == role) return;
  ice_role_ = role;
  for (PortInterface* port : ports_) port->SetIceRole(role);
  for (PortInterface* port : pruned_ports_) port->SetIceRole(role);
}

void P2PTransportChannel::SetIceTiebreaker(uint64_t tiebreaker) {
  if (!ports_.empty() || !pruned_ports_.empty()) {
    RTC_LOG(LS_WARNING) << "Attempt to change tiebreaker after Port has been allocated.";
    return;
  }
  tiebreaker_ = tiebreaker;
}

void P2PTransportChannel::SetIceParameters(const IceParameters& ice_params) {
  RTC_LOG(LS_VERBOSE) << "Set ICE ufrag: " << ice_params.ufrag << " on transport "
                      << transport_name_;
  ice_parameters_ = ice_params;
}

void P2PTransportChannel::SetRemoteIceParameters(const IceParameters& ice_params) {
  RTC_LOG(LS_VERBOSE) << "Received remote ICE parameters: ufrag=" << ice_params.ufrag
                      << ", renomination " << (ice_params.renomination ? "enabled" : "disabled");
  if (remote_ice_parameters_.empty() || remote_ice_parameters_.back() != ice_params) {
    remote_ice_parameters_.push_back(ice_params);
  }
  for (auto& entry : remote_candidates_) {
    if (entry.first.username() == ice_params.ufrag && entry.first.password().empty()) {
      entry.first.set_password(ice_params.pwd);
    }
  }
  int32_t generation = static_cast<int32_t>(remote_ice_parameters_.size()) - 1;
  for (Connection* connection : connections_) {
    connection->UpdateRemoteIceParameters(ice_params.ufrag, ice_params.pwd, generation);
  }
  RequestSortAndStateUpdate("remote candidate generation maybe changed");
}

void P2PTransportChannel::SetRemoteIceMode(IceMode mode) { remote_ice_mode_ = mode; }

void P2PTransportChannel::SetIceConfig(const IceConfig& config) {
  if (config_.continual_gathering_policy != config.continual_gathering_policy) {
    if (!allocator_sessions_.empty()) {
      RTC_LOG(LS_WARNING)
          << "Trying to change continual gathering policy when gathering has already started!";
    } else {
      config_.continual_gathering_policy = config.continual_gathering_policy;
      RTC_LOG(LS_INFO) << "Set continual_gathering_policy to "
                       << config_.continual_gathering_policy;
    }
  }
  if (config_.backup_connection_ping_interval != config.backup_connection_ping_interval) {
    config_.backup_connection_ping_interval = config.backup_connection_ping_interval;
    RTC_LOG(LS_INFO) << "Set backup connection ping interval to "
                     << OptionalText(config_.backup_connection_ping_interval,
                                     kBackupConnectionPingIntervalMs)
                     << " milliseconds.";
  }
  if (config_.receiving_timeout != config.receiving_timeout) {
    config_.receiving_timeout = config.receiving_timeout;
    for (Connection* connection : connections_) {
      connection->set_receiving_timeout(config_.receiving_timeout);
    }
    RTC_LOG(LS_INFO) << "Set ICE receiving timeout to "
                     << OptionalText(config_.receiving_timeout, kDefaultReceivingTimeoutMs)
                     << " milliseconds";
  }
  config_.prioritize_most_likely_candidate_pairs = config.prioritize_most_likely_candidate_pairs;
  RTC_LOG(LS_INFO) << "Set ping most likely connection to "
                   << config_.prioritize_most_likely_candidate_pairs;
  if (config_.stable_writable_connection_ping_interval !=
      config.stable_writable_connection_ping_interval) {
    config_.stable_writable_connection_ping_interval =
        config.stable_writable_connection_ping_interval;
    RTC_LOG(LS_INFO) << "Set stable_writable_connection_ping_interval to "
                     << OptionalText(config_.stable_writable_connection_ping_interval,
                                     kStableWritableConnectionPingIntervalMs);
  }
  if (config_.presume_writable_when_fully_relayed != config.presume_writable_when_fully_relayed) {
    if (!connections_.empty()) {
      RTC_LOG(LS_WARNING) << "Trying to change 'presume writable' while connections already exist!";
    } else {
      config_.presume_writable_when_fully_relayed = config.presume_writable_when_fully_relayed;
      RTC_LOG(LS_INFO) << "Set presume writable when fully relayed to "
                       << config_.presume_writable_when_fully_relayed;
    }
  }
  config_.surface_ice_candidates_on_ice_transport_type_changed =
      config.surface_ice_candidates_on_ice_transport_type_changed;
  if (config_.surface_ice_candidates_on_ice_transport_type_changed &&
      !config_.gather_continually()) {
    RTC_LOG(LS_WARNING) << "surface_ice_candidates_on_ice_transport_type_changed is ineffective "
                           "since we do not gather continually.";
  }
  if (config_.regather_on_failed_networks_interval !=
      config.regather_on_failed_networks_interval) {
    config_.regather_on_failed_networks_interval = config.regather_on_failed_networks_interval;
    RTC_LOG(LS_INFO) << "Set regather_on_failed_networks_interval to "
                     << OptionalText(config_.regather_on_failed_networks_interval,
                                     kRegatherOnFailedNetworksIntervalMs);
  }
  if (config_.regather_all_networks_interval_range !=
      config.regather_all_networks_interval_range) {
    config_.regather_all_networks_interval_range = config.regather_all_networks_interval_range;
    std::pair<int, int> range = config_.regather_all_networks_interval_range.value_or(
        std::pair<int, int>(-1, 0));
    RTC_LOG(LS_INFO) << "Set regather_all_networks_interval_range to "
                     << "[" << range.first << "," << range.second << "]";
  }
  if (config_.receiving_switching_delay != config.receiving_switching_delay) {
    config_.receiving_switching_delay = config.receiving_switching_delay;
    RTC_LOG(LS_INFO) << "Set receiving_switching_delay to "
                     << OptionalText(config_.receiving_switching_delay,
                                     kReceivingSwitchingDelayMs);
  }
  if (config_.default_nomination_mode != config.default_nomination_mode) {
    config_.default_nomination_mode = config.default_nomination_mode;
    RTC_LOG(LS_INFO) << "Set default nomination mode to "
                     << static_cast<int>(config_.default_nomination_mode);
  }
  if (config_.ice_check_interval_strong_connectivity !=
      config.ice_check_interval_strong_connectivity) {
    config_.ice_check_interval_strong_connectivity = config.ice_check_interval_strong_connectivity;
    RTC_LOG(LS_INFO) << "Set strong ping interval to "
                     << OptionalText(config_.ice_check_interval_strong_connectivity,
                                     kStrongPingIntervalMs);
  }
  if (config_.ice_check_interval_weak_connectivity !=
      config.ice_check_interval_weak_connectivity) {
    config_.ice_check_interval_weak_connectivity = config.ice_check_interval_weak_connectivity;
    RTC_LOG(LS_INFO) << "Set weak ping interval to "
                     << OptionalText(config_.ice_check_interval_weak_connectivity,
                                     kWeakPingIntervalMs);
  }
  if (config_.ice_check_min_interval != config.ice_check_min_interval) {
    config_.ice_check_min_interval = config.ice_check_min_interval;
    RTC_LOG(LS_INFO) << "Set min ping interval to "
                     << OptionalText(config_.ice_check_min_interval, -1);
  }
  if (config_.ice_unwritable_timeout != config.ice_unwritable_timeout) {
    config_.ice_unwritable_timeout = config.ice_unwritable_timeout;
    for (Connection* connection : connections_) {
      connection->set_unwritable_timeout(config_.ice_unwritable_timeout);
    }
    RTC_LOG(LS_INFO) << "Set unwritable timeout to "
                     << OptionalText(config_.ice_unwritable_timeout, kDefaultUnwritableTimeoutMs);
  }
  if (config_.ice_unwritable_min_checks != config.ice_unwritable_min_checks) {
    config_.ice_unwritable_min_checks = config.ice_unwritable_min_checks;
    for (Connection* connection : connections_) {
      connection->set_unwritable_min_checks(config_.ice_unwritable_min_checks);
    }
    RTC_LOG(LS_INFO) << "Set unwritable min checks to "
                     << OptionalText(config_.ice_unwritable_min_checks,
                                     kDefaultUnwritableMinChecks);
  }
  if (!channel_inactive_timeout_ && config_.ice_inactive_timeout != config.ice_inactive_timeout) {
    config_.ice_inactive_timeout = config.ice_inactive_timeout;
    for (Connection* connection : connections_) {
      connection->set_inactive_timeout(config_.ice_inactive_timeout);
    }
    RTC_LOG(LS_INFO) << "Set inactive timeout to "
                     << OptionalText(config_.ice_inactive_timeout, kDefaultInactiveTimeoutMs);
  }
  if (config_.network_preference != config.network_preference) {
    config_.network_preference = config.network_preference;
    RequestSortAndStateUpdate("network preference changed");
    RTC_LOG(LS_INFO) << "Set network preference to "
                     << (config_.network_preference ? static_cast<int>(*config_.network_preference)
                                                    : -1);
  }
  if (config_.stun_keepalive_interval != config.stun_keepalive_interval) {
    config_.stun_keepalive_interval = config.stun_keepalive_interval;
    if (allocator_session() != nullptr) {
      allocator_session()->SetStunKeepaliveIntervalForReadyPorts(config_.stun_keepalive_interval);
    }
    RTC_LOG(LS_INFO) << "Set STUN keepalive interval to "
                     << OptionalText(config_.stun_keepalive_interval, 10000);
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-ExtraICEPing")) {
    RTC_LOG(LS_INFO) << "Set VRTC-ExtraICEPing: Enabled";
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-TurnAddMultiMapping")) {
    RTC_LOG(LS_INFO) << "Set VRTC-TurnAddMultiMapping: Enabled";
  }
  std::map<std::string, std::string> trials =
      ParseTrialParameters(vrtc::FindFieldTrial("VRTC-IceFieldTrials"));
  auto skip = trials.find("skip_relay_to_non_relay_connections");
  skip_relay_to_non_relay_ = skip != trials.end() && ParseTrialBool(skip->second);
  if (skip_relay_to_non_relay_) RTC_LOG(LS_INFO) << "Set skip_relay_to_non_relay_connections";
  auto outstanding = trials.find("max_outstanding_pings");
  int64_t max_pings = 0;
  if (outstanding != trials.end() && ParseDecimal(outstanding->second, &max_pings) &&
      max_pings >= INT32_MIN && max_pings <= INT32_MAX) {
    max_outstanding_pings_ = static_cast<int32_t>(max_pings);
    RTC_LOG(LS_INFO) << "Set max_outstanding_pings: " << *max_outstanding_pings_;
  }
  regathering_controller_->ApplyRegatheringConfig(RegatheringConfigOf(config_));
}

vrtc::RTCError P2PTransportChannel::ValidateIceConfig(const IceConfig& config) const {
  using vrtc::RTCError;
  using vrtc::RTCErrorType;
  if (config.regather_all_networks_interval_range &&
      config.continual_gathering_policy == GATHER_ONCE) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "regather_all_networks_interval_range specified but continual gathering "
                    "policy is GATHER_ONCE");
  }
  int strong = ValueOr(config.ice_check_interval_strong_connectivity, kStrongPingIntervalMs);
  int weak = ValueOr(config.ice_check_interval_weak_connectivity, weak_ping_interval_);
  if (strong < weak) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Ping interval of candidate pairs is shorter when ICE is strongly connected "
                    "than that when ICE is weakly connected");
  }
  if (ValueOr(config.receiving_timeout, kDefaultReceivingTimeoutMs) <
      std::max(strong, ValueOr(config.ice_check_min_interval, -1))) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Receiving timeout is shorter than the minimal ping interval.");
  }
  if (ValueOr(config.backup_connection_ping_interval, kBackupConnectionPingIntervalMs) < strong) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Ping interval of backup candidate pairs is shorter than that of general "
                    "candidate pairs when ICE is strongly connected");
  }
  if (ValueOr(config.stable_writable_connection_ping_interval,
              kStableWritableConnectionPingIntervalMs) < strong) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Ping interval of stable and writable candidate pairs is shorter than that of "
                    "general candidate pairs when ICE is strongly connected");
  }
  if (ValueOr(config.ice_inactive_timeout, kDefaultInactiveTimeoutMs) <
      ValueOr(config.ice_unwritable_timeout, kDefaultUnwritableTimeoutMs)) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "The timeout period for the writability state to become UNRELIABLE is longer "
                    "than that to become TIMEOUT.");
  }
  if (config.regather_all_networks_interval_range &&
      config.regather_all_networks_interval_range->first < 0) {
    return RTCError(RTCErrorType::INVALID_RANGE,
                    "The minimum regathering interval for all networks is negative.");
  }
  return RTCError::OK();
}

// ---------------------------------------------------------------------------
// Sending and options.

int P2PTransportChannel::SendPacket(const char* data, size_t len,
                                    const rtc::PacketOptions& options, int flags) {
  if (flags != 0) {
    error_ = EINVAL;
    return -1;
  }
  last_sent_packet_id_ = static_cast<int>(options.packet_id);
  rtc::PacketOptions modified(options);
  modified.info_signaled_after_sent.packet_type = rtc::PacketInfoPacketType::kData;
  int kind = options.packet_type;
  int sent = 0;
  if (ReadyToSend(selected_connection_)) {
    sent = selected_connection_->Send(data, len, modified);
    if (sent > 0) {
      const int64_t now = NowMs();
      rtc::NetworkRateStats::GetInstance()->OnPacketSent(kind, sent);
      int index = RateIndex(kind);
      if (index >= 0) {
        sent_bytes_by_kind_[kind] += static_cast<uint64_t>(sent);
        send_rates_[index].AddSample(now, sent);
      }
      send_rates_[kTotalRateIndex].AddSample(now, sent);
      total_sent_bytes_ += static_cast<uint64_t>(sent);
    } else {
      error_ = selected_connection_->GetError();
    }
  }
  if (settings_.enable_main_back_path &&
      (settings_.enable_main_back_send_all_bitrate || kind == 0 || kind == 1 || kind == 4 ||
       kind == 10) &&
      back_connection_ != nullptr && back_connection_ != selected_connection_ &&
      back_connection_->rtt_samples() > 0) {
    back_connection_->Send(data, len, modified);
  }
  return sent;
}

double P2PTransportChannel::SendRate(int kind) {
  int index = kind == -1 ? static_cast<int>(kTotalRateIndex) : RateIndex(kind);
  return index >= 0 ? send_rates_[index].Rate(NowMs(), 1) : 0.0;
}

uint64_t P2PTransportChannel::sent_bytes_of_kind(int kind) const {
  return (kind >= 0 && kind < 12) ? sent_bytes_by_kind_[kind] : 0;
}

int P2PTransportChannel::SetOption(rtc::Socket::Option option, int value) {
  auto it = std::find_if(options_.begin(), options_.end(),
                         [option](const std::pair<rtc::Socket::Option, int>& entry) {
                           return entry.first == option;
                         });
  if (it == options_.end()) {
    options_.emplace_back(option, value);
  } else if (it->second == value) {
    return 0;
  } else {
    it->second = value;
  }
  for (PortInterface* port : ports_) {
    if (port->SetOption(option, value) < 0) {
      RTC_LOG(LS_WARNING) << port->ToString() << ": SetOption(" << option << ", " << value
                          << ") failed: " << port->GetError();
    }
  }
  return 0;
}

bool P2PTransportChannel::GetOption(rtc::Socket::Option option, int* value) {
  for (const auto& entry : options_) {
    if (entry.first == option) {
      *value = entry.second;
      return true;
    }
  }
  return false;
}

bool P2PTransportChannel::GetStats(IceTransportStats* stats) {
  stats->candidate_stats_list.clear();
  stats->connection_infos.clear();
  if (allocator_session() != nullptr) {
    allocator_session()->GetCandidateStatsFromReadyPorts(&stats->candidate_stats_list);
  }
  for (Connection* connection : connections_) {
    ConnectionInfo info = connection->stats();
    info.local_candidate = SanitizeLocalCandidate(info.local_candidate);
    info.remote_candidate = SanitizeRemoteCandidate(info.remote_candidate);
    info.best_connection = connection == selected_connection_;
    stats->connection_infos.push_back(std::move(info));
    connection->set_reported(true);
  }
  stats->selected_candidate_pair_changes = selected_candidate_pair_changes_;
  return true;
}

absl::optional<int> P2PTransportChannel::GetRttEstimate() {
  if (selected_connection_ != nullptr && selected_connection_->rtt_samples() > 0) {
    return selected_connection_->rtt();
  }
  return absl::nullopt;
}

Candidate P2PTransportChannel::SanitizeLocalCandidate(const Candidate& candidate) const {
  return allocator_ != nullptr ? allocator_->SanitizeCandidate(candidate) : candidate;
}

Candidate P2PTransportChannel::SanitizeRemoteCandidate(const Candidate& candidate) const {
  Candidate copy(candidate);
  const std::string& host = candidate.address().hostname();
  bool mdns = host.size() >= 6 && host.compare(host.size() - 6, 6, ".local") == 0;
  if (mdns || candidate.type() == PRFLX_PORT_TYPE) {
    rtc::SocketAddress hidden;
    hidden.SetPort(candidate.address().port());
    copy.set_address(hidden);
  }
  return copy;
}

absl::optional<CandidatePair> P2PTransportChannel::GetSelectedCandidatePair() const {
  if (selected_connection_ == nullptr) return absl::nullopt;
  CandidatePair pair;
  pair.local = SanitizeLocalCandidate(selected_connection_->local_candidate());
  pair.remote = SanitizeRemoteCandidate(selected_connection_->remote_candidate());
  return pair;
}

void P2PTransportChannel::OnConnectionSwitchSuccess(Connection* connection) {
  RTC_LOG(LS_INFO) << ToString() << " OnConnectionSwitchSuccess to:" << Describe(connection);
}

void P2PTransportChannel::NextRequestIds(Connection*, uint32_t* connection_id,
                                         uint32_t* switch_request_id) {
  *connection_id = next_connection_id_++;
  *switch_request_id = next_switch_request_id_++;
}

void P2PTransportChannel::UpdateNetworksOnce(Connection*) {
  if (allocator_session() != nullptr) allocator_session()->UpdateNetworksOnce();
}

void P2PTransportChannel::OnConnectionExitAddressChange(Connection*, uint32_t) {
  if (!is_main_channel_ && usage_ != 2) return;
  if (selected_connection_ == nullptr) {
    RTC_LOG(LS_INFO) << ToString()
                     << " OnConnectionExitAddressChange But selected_connection_ is null";
    return;
  }
  SignalAdapterInfo(SelectedAdapterInfo(true));
}

rtc::AdapterInfo P2PTransportChannel::SelectedAdapterInfo(bool exit_address_changed) const {
  rtc::AdapterInfo info;
  info.network_type = AdapterTypeOf(selected_connection_);
  info.ip = LocalIpOf(selected_connection_);
  if (settings_.check_connection_type && selected_connection_ != nullptr) {
    info.protocol = selected_connection_->remote_candidate().protocol();
  }
  info.exit_address_changed = exit_address_changed;
  return info;
}

// Prunes the connections of a protocol the selected connection does not
// use, once a good UDP connection carries the traffic.
void P2PTransportChannel::OnMessage(rtc::Message* msg) {
  if (msg == nullptr || msg->message_id != kMessageProtocolPrune) return;
  if (selected_connection_ != nullptr && selected_connection_->port() != nullptr) {
    const ProtocolType selected_protocol = selected_connection_->port()->GetProtocol();
    auto differs = [selected_protocol](const Connection* c) {
      return c->port() != nullptr && c->port()->GetProtocol() != selected_protocol;
    };
    if (std::none_of(connections_.begin(), connections_.end(), differs)) return;
    if (selected_protocol == PROTO_UDP) {
      if (!IsWeakConnection(selected_connection_)) {
        std::vector<Connection*> copy(connections_);
        for (Connection* connection : copy) {
          if (!differs(connection)) continue;
          RTC_LOG(LS_INFO) << ToString()
                           << " PruneUnuseProtocolConnection prune different protocol connection: "
                           << connection->ToString() << " selected is UDP and network is good";
          connection->Prune();
          connection->Destroy();
        }
        return;
      }
      RTC_LOG(LS_INFO) << ToString()
                       << " PruneUnuseProtocolConnection selected connection is weak, wait for "
                          "next round";
    } else {
      RTC_LOG(LS_INFO) << ToString()
                       << " PruneUnuseProtocolConnection selected connection is not UDP, keep all "
                          "connections";
    }
  }
  PostProtocolPruneCheck();
}

void P2PTransportChannel::PostProtocolPruneCheck() {
  const int64_t delay =
      std::min<int64_t>(settings_.ice_prune_unuse_protocol_connection_delay_ms, INT32_MAX);
  network_thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(delay), this,
                               kMessageProtocolPrune);
}

// ---------------------------------------------------------------------------
// State.

void P2PTransportChannel::UpdateState() {
  bool writable = ReadyToSend(selected_connection_) || ReadyToSend(back_connection_);
  if (writable != writable_) {
    writable_ = writable;
    RTC_LOG(LS_VERBOSE) << ToString() << ": Changed writable_ to " << writable_;
    if (writable_) {
      has_been_writable_ = true;
      SignalReadyToSend(this);
    }
    SignalWritableState(this);
  }
  bool receiving = std::any_of(connections_.begin(), connections_.end(),
                               [](const Connection* c) { return c->receiving(); });
  if (receiving != receiving_) {
    receiving_ = receiving;
    SignalReceivingState(this);
  }
  int64_t now = NowMs();
  if (connections_.empty() && !stream_connection_added_) {
    if (empty_since_ms_ < 0) {
      RTC_LOG(LS_INFO) << ToString() << " UpdateState Connection Empty But We Will Wait 20Second";
      empty_since_ms_ = now;
      return;
    }
    int64_t wait = channel_inactive_timeout_ ? *channel_inactive_timeout_ : kConnectionEmptyWaitMs;
    if (now - empty_since_ms_ < wait) return;
    empty_since_ms_ = now;
    RTC_LOG(LS_INFO) << ToString() << " UpdateState Connection Empty More Than 20Second";
  } else if (!connections_.empty() && empty_since_ms_ >= 0) {
    RTC_LOG(LS_INFO) << ToString()
                     << " UpdateState Connection Last is Empty But Not Empty in 20Second";
    empty_since_ms_ = -1;
  }
  IceTransportState state = ComputeState();
  StandardIceTransportState standardized = ComputeIceTransportState();
  if (state != state_) {
    RTC_LOG(LS_INFO) << ToString() << ": Transport channel state changed from "
                     << static_cast<int>(state_) << " to " << static_cast<int>(state);
    if (state_ == IceTransportState::STATE_COMPLETED && creation_time_ms_) {
      RaiseEvent("rtcEvent", 0,
                 {"120002", ToString(), std::to_string(now - *creation_time_ms_), "1004"});
      creation_time_ms_.reset();
    }
    if (state == IceTransportState::STATE_FAILED) {
      std::string sibling;
      {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Registry().find(network_thread_);
        if (it != Registry().end()) {
          for (P2PTransportChannel* other : it->second) {
            if (other == this || other->selected_connection_ == nullptr) continue;
            int64_t half = other->config_.ice_inactive_timeout.value_or(0) / 2;
            const Connection* c = other->selected_connection_;
            if (now - std::max(c->last_ping_received(), c->last_ping_response_received()) < half) {
              sibling = other->ToString();
              break;
            }
          }
        }
      }
      std::string description = ToString();
      if (remote_ice() != nullptr) description += " ufrag:" + remote_ice()->ufrag;
      RaiseEvent("rtcError", 0, {"34000003", description, sibling, "1004"});
    }
    state_ = state;
    SignalStateChanged(this);
  }
  if (standardized != standardized_state_) {
    standardized_state_ = standardized;
    SignalIceTransportStateChanged(this);
  }
}

IceTransportState P2PTransportChannel::ComputeState() const {
  if (!had_connection_) return IceTransportState::STATE_INIT;
  if (std::all_of(connections_.begin(), connections_.end(), IsTimedOut)) {
    return IceTransportState::STATE_FAILED;
  }
  if (std::any_of(connections_.begin(), connections_.end(), IsUsable)) {
    return IceTransportState::STATE_COMPLETED;
  }
  std::set<const rtc::Network*> networks;
  for (const Connection* connection : connections_) {
    if (IsTimedOut(connection) || connection->port() == nullptr) continue;
    const rtc::Network* network = connection->port()->Network();
    if (!networks.insert(network).second) {
      RTC_LOG(LS_VERBOSE) << ToString() << ": Ice not completed yet for this channel as "
                          << (network != nullptr ? network->ToString() : std::string())
                          << " has more than 1 connection.";
      return IceTransportState::STATE_CONNECTING;
    }
  }
  return IceTransportState::STATE_COMPLETED;
}

StandardIceTransportState P2PTransportChannel::ComputeIceTransportState() const {
  bool active = std::any_of(connections_.begin(), connections_.end(),
                            [](const Connection* c) { return !IsTimedOut(c); });
  if (had_connection_ && !active) return StandardIceTransportState::kFailed;
  if (!writable_ && has_been_writable_) return StandardIceTransportState::kDisconnected;
  if (!had_connection_) return StandardIceTransportState::kNew;
  if (!writable_) return StandardIceTransportState::kChecking;
  return StandardIceTransportState::kConnected;
}

// ---------------------------------------------------------------------------
// Ranking and selection.

bool P2PTransportChannel::PresumedWritable(const Connection* connection) const {
  return connection->write_state() == Connection::STATE_WRITE_INIT &&
         config_.presume_writable_when_fully_relayed &&
         connection->local_candidate().type() == RELAY_PORT_TYPE &&
         (connection->remote_candidate().type() == RELAY_PORT_TYPE ||
          connection->remote_candidate().type() == PRFLX_PORT_TYPE);
}

bool P2PTransportChannel::ReadyToSend(const Connection* connection) const {
  return connection != nullptr && (IsUsable(connection) || PresumedWritable(connection));
}

bool P2PTransportChannel::IsPortPruned(const PortInterface* port) const {
  return std::find(ports_.begin(), ports_.end(), port) == ports_.end();
}

bool P2PTransportChannel::IsRemoteCandidatePruned(const Candidate& candidate) const {
  return std::none_of(remote_candidates_.begin(), remote_candidates_.end(),
                      [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                        return entry.first == candidate;
                      });
}

int P2PTransportChannel::CompareCandidatePairNetworks(const Connection* a,
                                                      const Connection* b) const {
  const rtc::Network* na = a->port() != nullptr ? a->port()->Network() : nullptr;
  const rtc::Network* nb = b->port() != nullptr ? b->port()->Network() : nullptr;
  if (config_.network_preference) {
    bool a_preferred = na != nullptr && na->type() == *config_.network_preference;
    bool b_preferred = nb != nullptr && nb->type() == *config_.network_preference;
    if (a_preferred && !b_preferred) return 1;
    if (b_preferred && !a_preferred) return -1;
  }
  uint32_t cost_a = (na != nullptr ? na->GetCost() : 0) + a->remote_candidate().network_cost();
  uint32_t cost_b = (nb != nullptr ? nb->GetCost() : 0) + b->remote_candidate().network_cost();
  if (cost_a < cost_b) return 1;
  if (cost_a > cost_b) return -1;
  return 0;
}

int P2PTransportChannel::CompareConnectionCandidates(const Connection* a,
                                                     const Connection* b) const {
  int result = CompareCandidatePairNetworks(a, b);
  if (result != 0) return result;
  uint64_t pa = a->priority();
  uint64_t pb = b->priority();
  if (pa > pb) return 1;
  if (pa < pb) return -1;
  int64_t ga = static_cast<int64_t>(a->remote_candidate().generation()) + PortGeneration(a);
  int64_t gb = static_cast<int64_t>(b->remote_candidate().generation()) + PortGeneration(b);
  if (ga != gb) return ga > gb ? 1 : -1;
  bool a_pruned = IsPortPruned(a->port()) || IsRemoteCandidatePruned(a->remote_candidate());
  bool b_pruned = IsPortPruned(b->port()) || IsRemoteCandidatePruned(b->remote_candidate());
  if (a_pruned && !b_pruned) return -1;
  if (b_pruned && !a_pruned) return 1;
  return 0;
}

int P2PTransportChannel::CompareConnections(const Connection* a, const Connection* b,
                                            absl::optional<int64_t> threshold,
                                            bool* missed_threshold) const {
  RTC_CHECK(a != nullptr);
  RTC_CHECK(b != nullptr);
  bool a_ready = ReadyToSend(a);
  bool b_ready = ReadyToSend(b);
  if (a_ready && !b_ready) return 1;
  if (b_ready && !a_ready) return -1;
  if (a->write_state() < b->write_state()) return 1;
  if (a->write_state() > b->write_state()) return -1;
  if (a->receiving() && !b->receiving()) return 1;
  if (!a->receiving() && b->receiving()) {
    if (!threshold || (a->receiving_unchanged_since() <= *threshold &&
                       b->receiving_unchanged_since() <= *threshold)) {
      return -1;
    }
    if (missed_threshold != nullptr) *missed_threshold = true;
  }
  if (a->write_state() == Connection::STATE_WRITABLE &&
      b->write_state() == Connection::STATE_WRITABLE) {
    if (a->connected() && !b->connected()) return 1;
    if (!a->connected() && b->connected()) return -1;
  }
  if (ice_role_ == ICEROLE_CONTROLLED) {
    if (a->remote_nomination() > b->remote_nomination()) return 1;
    if (a->remote_nomination() < b->remote_nomination()) return -1;
    if (a->last_data_received() > b->last_data_received()) return 1;
    if (a->last_data_received() < b->last_data_received()) return -1;
  }
  return CompareConnectionCandidates(a, b);
}

bool P2PTransportChannel::SortsBefore(Connection* a, Connection* b) const {
  return SortsBefore(a, a->QualityScore(), b, b->QualityScore());
}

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
  scored.reserve(connections->size());
  for (Connection* connection : *connections) {
    scored.emplace_back(connection, connection->QualityScore());
  }
  StableInsertionSort(&scored, [this](const std::pair<Connection*, int32_t>& a,
                                      const std::pair<Connection*, int32_t>& b) {
    return SortsBefore(a.first, a.second, b.first, b.second);
  });
  for (size_t i = 0; i < scored.size(); ++i) (*connections)[i] = scored[i].first;
}

void P2PTransportChannel::RequestSortAndStateUpdate(const std::string& reason) {
  if (sort_dirty_) return;
  sort_dirty_ = true;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_,
                             [this, reason] { SortConnectionsAndUpdateState(reason); });
}

void P2PTransportChannel::UpdateConnectionStates() {
  int64_t now = NowMs();
  // UpdateState may destroy a connection (through a posted message), so walk
  // a copy.
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) connection->UpdateState(now);
  if (connections_.empty()) UpdateState();
}

void P2PTransportChannel::SortConnectionsAndUpdateState(const std::string& reason) {
  UpdateConnectionStates();
  sort_dirty_ = false;
  SortConnections(&connections_);
  RTC_LOG(LS_VERBOSE) << "Sorting " << connections_.size() << " available connections "
                      << reason;
  for (Connection* connection : connections_) {
    RTC_LOG(LS_VERBOSE) << connection->ToString() << " Score:" << connection->QualityScore();
  }
  MaybeSwitchSelectedConnection(connections_.empty() ? nullptr : connections_.front(), reason);
  if (!settings_.enable_ice_mrc && !settings_.enable_force_gather_tcp_candidate &&
      (ice_role_ == ICEROLE_CONTROLLING ||
       (selected_connection_ != nullptr && (selected_connection_->acked_nomination() != 0 ||
                                            selected_connection_->remote_nomination() != 0)))) {
    PruneConnections();
  }
  if (std::all_of(connections_.begin(), connections_.end(), IsTimedOut)) {
    std::vector<Connection*> copy(connections_);
    for (Connection* connection : copy) connection->Destroy();
  }
  UpdateState();
  MaybeStartPinging();
}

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

void P2PTransportChannel::PruneConnections() {
  std::map<const rtc::Network*, Connection*> best = GetBestConnectionByNetwork();
  for (Connection* connection : connections_) {
    if (connection->port() == nullptr) continue;
    const rtc::Network* network = connection->port()->Network();
    Connection* reference = nullptr;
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
    int cmp = CompareConnections(selected_connection_, connection, NowMs() - delay,
                                 &missed_threshold);
    if (cmp < 0) {
      do_switch = true;
    } else if (cmp > 0) {
      RTC_LOG(LS_INFO) << "ShouldSwitchSelectedConnection Failed Compare Failed";
    } else {
      do_switch = connection->rtt() <= selected_connection_->rtt() - kMinRttImprovementMs;
    }
  }
  if (do_switch) {
    RTC_LOG(LS_INFO) << "Switching selected connection due to: " << reason;
    SwitchSelectedConnection(connection, reason);
    return true;
  }
  int delay = ValueOr(config_.receiving_switching_delay, kReceivingSwitchingDelayMs);
  if (missed_threshold && delay != 0) {
    std::string delayed_reason = reason + " (after switching dampening interval)";
    invoker_.AsyncInvokeDelayed<void>(
        RTC_FROM_HERE, network_thread_,
        [this, delayed_reason] { SortConnectionsAndUpdateState(delayed_reason); },
        static_cast<uint32_t>(delay));
  }
  return false;
}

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
    route.packet_overhead = (family == AF_INET ? 20 : family == AF_INET6 ? 40 : 0) +
                            rtc::ProtocolHeaderOverhead(connection->local_candidate().protocol());
    network_route_ = route;
    SignalAdapterInfo(SelectedAdapterInfo(false));
  } else {
    RTC_LOG(LS_INFO) << ToString() << ": No selected connection";
  }
  SignalNetworkRouteChanged(network_route_);
  if (connection != nullptr) {
    CandidatePairChangeEvent event;
    event.selected_candidate_pair = *GetSelectedCandidatePair();
    event.reason = reason;
    event.last_data_received_ms = connection->last_data_received();
    SignalCandidatePairChanged(event);
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString()
                     << " Send Switch Request:" << next_switch_request_id_;
    connection->StartSwitchConnection(next_switch_request_id_++);
  }
  ++selected_candidate_pair_changes_;
}

// ---------------------------------------------------------------------------
// Pinging.

int P2PTransportChannel::weak_ping_interval() const {
  return std::max(ValueOr(config_.ice_check_interval_weak_connectivity, weak_ping_interval_),
                  ValueOr(config_.ice_check_min_interval, -1));
}

int P2PTransportChannel::strong_ping_interval() const {
  return std::max(ValueOr(config_.ice_check_interval_strong_connectivity, kStrongPingIntervalMs),
                  ValueOr(config_.ice_check_min_interval, -1));
}

bool P2PTransportChannel::IsWeak() {
  bool weak = selected_connection_ == nullptr ||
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
  return connection->last_ping_sent() + WritableConnectionPingInterval(connection, now) <= now;
}

bool P2PTransportChannel::IsBackupConnection(const Connection* connection) const {
  return state_ == IceTransportState::STATE_COMPLETED && connection != selected_connection_ &&
         !IsTimedOut(connection);
}

bool P2PTransportChannel::IsPingable(const Connection* connection, int64_t now) const {
  const Candidate& remote = connection->remote_candidate();
  if (remote.username().empty() || remote.password().empty()) return false;
  if (connection->state() == Connection::STATE_FAILED) return false;
  if (!connection->connected() && !IsUsable(connection)) return false;
  if (connection->HasTooManyPendingPings(max_outstanding_pings_)) return false;
  if (const_cast<P2PTransportChannel*>(this)->IsWeak()) return true;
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

void P2PTransportChannel::MaybeStartPinging() {
  if (started_pinging_) return;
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
  return false;
}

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

void P2PTransportChannel::MainBackPathPing(int64_t now) {
  int interval = kStrongPingIntervalMs;
  if (selected_connection_ == nullptr || IsWeakConnection(selected_connection_)) {
    interval = kWeakPingIntervalMs;
  } else if (settings_.enable_debug_qoe_trace) {
    interval = 240;
  }
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) {
    if (connection->pruned()) continue;
    int64_t since = now - connection->last_ping_sent();
    bool young = connection->num_pings_sent() < kMinPingsAtWeakPingInterval;
    if (since > interval || (young && since > kWeakPingIntervalMs)) {
      // The nomination value stays as it is; a standard controlled peer
      // still needs USE-CANDIDATE to finish its checks.
      connection->set_use_candidate_attr(ShouldUseCandidate(connection));
      connection->Ping(now, PtpPingParam());
      unpinged_connections_.erase(connection);
      pinged_connections_.insert(connection);
    }
  }
  if (!is_main_channel_) {
    PassiveSwitch(now);
  } else if (selected_connection_ == nullptr ||
             now - last_network_switch_ms_ >= network_switch_interval_ms_) {
    MainChannelSwitchCheck(now);
  }
}

void P2PTransportChannel::CheckAndPing() {
  UpdateConnectionStates();
  int64_t now = NowMs();
  bool young = std::any_of(connections_.begin(), connections_.end(), [](const Connection* c) {
    return !IsTimedOut(c) && c->num_pings_sent() < kMinPingsAtWeakPingInterval;
  });
  bool weak = IsWeak();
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

// ---------------------------------------------------------------------------
// Gathering.

void P2PTransportChannel::MaybeStartGathering() {
  if (ice_parameters_.ufrag.empty() || ice_parameters_.pwd.empty()) {
    RTC_LOG(LS_ERROR) << "Cannot gather candidates because ICE parameters are empty ufrag: "
                      << ice_parameters_.ufrag;
    return;
  }
  PortAllocatorSession* newest = allocator_session();
  if (newest != nullptr && newest->ice_ufrag() == ice_parameters_.ufrag &&
      newest->ice_pwd() == ice_parameters_.pwd) {
    return;
  }
  if (allocator_ == nullptr) return;
  if (gathering_state_ != kIceGatheringGathering) {
    gathering_state_ = kIceGatheringGathering;
    SignalGatheringState(this);
  }
  if (newest != nullptr) {
    int sample = writable_ ? 1 : (newest->IsGettingPorts() ? 0 : 2);
    if (vrtc::MetricsHistogram* histogram =
            vrtc::GetEnumerationHistogram("VRTC.PeerConnection.IceRestartState", 3)) {
      histogram->Add(sample);
    }
  }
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
    std::unique_ptr<PortAllocatorSession> session = allocator_->CreateSession(
        transport_name_, component_, ice_parameters_.ufrag, ice_parameters_.pwd);
    PortAllocatorSession* raw = session.get();
    AddAllocatorSession(std::move(session));
    raw->StartGettingPorts();
  }
}

void P2PTransportChannel::AddAllocatorSession(std::unique_ptr<PortAllocatorSession> session) {
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  session->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  session->SignalPortsPruned.connect(this, &P2PTransportChannel::OnPortsPruned);
  session->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  session->SignalCandidateError.connect(this, &P2PTransportChannel::OnCandidateError);
  session->SignalCandidatesRemoved.connect(this, &P2PTransportChannel::OnCandidatesRemoved);
  session->SignalCandidatesAllocationDone.connect(
      this, &P2PTransportChannel::OnCandidatesAllocationDone);
  session->SignalNetworkSwitched.connect(this, &P2PTransportChannel::OnNetworkSwitched);
  if (!allocator_sessions_.empty()) allocator_sessions_.back()->PruneAllPorts();
  RTC_LOG(LS_INFO) << ToString() << " add session:" << session.get();
  allocator_sessions_.push_back(std::move(session));
  regathering_controller_->AttachSession(allocator_sessions_.back().get());
  pruned_ports_.insert(pruned_ports_.end(), ports_.begin(), ports_.end());
  ports_.clear();
}

void P2PTransportChannel::OnPortReady(PortAllocatorSession*, PortInterface* port) {
  for (const auto& option : options_) {
    if (port->SetOption(option.first, option.second) < 0) {
      RTC_LOG(LS_WARNING) << port->ToString() << ": SetOption(" << option.first << ", "
                          << option.second << ") failed: " << port->GetError();
    }
  }
  port->SetIceRole(ice_role_);
  port->SetIceTiebreaker(tiebreaker_);
  ports_.push_back(port);
  port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  port->SignalRoleConflict.connect(this, &P2PTransportChannel::OnRoleConflict);
  port->SignalSentPacket.connect(this, &P2PTransportChannel::OnSentPacket);
  const bool gateway_probe = settings_.enable_detect_gate_way && usage_ == 1 &&
                             port->Network() != nullptr &&
                             (port->Network()->type() == rtc::ADAPTER_TYPE_ETHERNET ||
                              port->Network()->type() == rtc::ADAPTER_TYPE_WIFI);
  // Remote probes start on whichever port carries the traffic when the
  // network turns weak, so the main channel hears every port of it.
  if (gateway_probe || (is_main_channel_ && !settings_.weak_detect_destination.empty())) {
    port->SignalIcmpPing.connect(this, &P2PTransportChannel::OnIcmpPing);
  }
  if (gateway_probe) port->PingGateWay();
  std::vector<std::pair<Candidate, PortInterface*>> remembered(remote_candidates_);
  for (const auto& entry : remembered) {
    if (!CreateConnection(port, entry.first, entry.second)) {
      RTC_LOG(LS_VERBOSE) << ToString() << " Create Connection Failed";
    }
  }
  SortConnectionsAndUpdateState("new candidate pairs created from a new local candidate");
}

void P2PTransportChannel::RemoveConnectionsOfPrunedPort(PortInterface* port) {
  std::vector<Connection*> copy(connections_);
  for (Connection* connection : copy) {
    if (connection->port() != port) continue;
    RTC_LOG(LS_INFO) << "[NetWork][Connection] " << ToString()
                     << "Connection Pruned: " << connection->ToString()
                     << " Remove Connection From Connections";
    pinged_connections_.erase(connection);
    unpinged_connections_.erase(connection);
    if (connection == selected_connection_) {
      selected_connection_ = nullptr;
      connection->set_selected(false);
      if (is_main_channel_ && back_connection_ != nullptr && back_connection_ != connection) {
        Connection* back = back_connection_;
        back_connection_ = nullptr;
        SwitchSelectedConnection(back, "Select Connection Pruned,Change Back");
      }
    }
    if (connection == back_connection_) back_connection_ = nullptr;
    connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    // The connection lives on with its port; stop hearing it.
    connection->SignalPacketReceived.disconnect(this);
    connection->SignalReadyToSend.disconnect(this);
    connection->SignalStateChanged.disconnect(this);
    connection->SignalDestroyed.disconnect(this);
    connection->SignalNominated.disconnect(this);
    connection->set_connection_observer(nullptr);
    connection->set_exit_address_observer(nullptr);
  }
}

void P2PTransportChannel::OnPortsPruned(PortAllocatorSession*,
                                        const std::vector<PortInterface*>& ports) {
  for (PortInterface* port : ports) {
    auto it = std::find(ports_.begin(), ports_.end(), port);
    if (it == ports_.end()) continue;
    ports_.erase(it);
    pruned_ports_.push_back(port);
    RemoveConnectionsOfPrunedPort(port);
    RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << "Removed port: " << port->ToString() << " "
                     << ports_.size() << " remaining";
  }
  ReportNetworkQuality();
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession*,
                                            const std::vector<Candidate>& candidates) {
  for (const Candidate& candidate : candidates) SignalCandidateGathered(this, candidate);
}

void P2PTransportChannel::OnCandidateError(PortAllocatorSession*,
                                           const IceCandidateErrorEvent& event) {
  SignalCandidateError(this, event);
}

void P2PTransportChannel::OnCandidatesRemoved(PortAllocatorSession* session,
                                              const std::vector<Candidate>& candidates) {
  if (!settings_.notify_candidate_remove &&
      !(config_.gather_continually() && session == allocator_session())) {
    return;
  }
  std::vector<Candidate> copies;
  for (const Candidate& candidate : candidates) {
    Candidate copy(candidate);
    copy.set_transport_name(transport_name_);
    copies.push_back(copy);
  }
  SignalCandidatesRemoved(this, copies);
}

void P2PTransportChannel::OnCandidatesAllocationDone(PortAllocatorSession*) {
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
  last_network_switch_ms_ = 0;
  session->StartGettingPorts();
}

void P2PTransportChannel::OnPortDestroyed(PortInterface* port) {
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
  if (previous == current || allocator_session() == nullptr) return;
  if (config_.surface_ice_candidates_on_ice_transport_type_changed) {
    allocator_session()->SetCandidateFilter(current);
  }
}

void P2PTransportChannel::MaybeStopPortAllocatorSessions() {
  if (settings_.enable_force_gather_tcp_candidate) return;
  if (allocator_session() == nullptr || !allocator_session()->IsGettingPorts()) return;
  RTC_LOG(LS_INFO) << ToString() << " MaybeStopPortAllocatorSessions";
  for (const auto& session : allocator_sessions_) {
    if (session->IsStopped()) continue;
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
  if (generation < newest) {
    RTC_LOG(LS_WARNING) << "Dropping a remote candidate because its ufrag "
                        << candidate.username() << " indicates it was for a previous generation.";
    return;
  }
  Candidate copy(candidate);
  copy.set_generation(generation);
  if (remote_ice() != nullptr) {
    if (copy.username().empty()) copy.set_username(remote_ice()->ufrag);
    if (copy.username() == remote_ice()->ufrag) {
      if (copy.password().empty()) copy.set_password(remote_ice()->pwd);
    } else {
      RTC_LOG(LS_WARNING) << "A remote candidate arrives with an unknown ufrag: "
                          << copy.username();
    }
  }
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
  const std::string ip = copy.address().ipaddr().ToString();
  VexoGlobalEventMonitor::GetInstance()->ReportAddressChange(ip, ip);
  FinishAddingRemoteCandidate(copy);
}

void P2PTransportChannel::DestroyResolverLater(rtc::AsyncResolverInterface* resolver) {
  resolver->SignalDone.disconnect(this);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, network_thread_,
                             [resolver] { resolver->Destroy(false); });
}

void P2PTransportChannel::OnCandidateResolved(rtc::AsyncResolverInterface* resolver) {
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
  if (it == resolvers_.end()) {
    RTC_LOG(LS_ERROR) << "Unexpected AsyncResolver signal";
    return;
  }
  Candidate candidate = it->first;
  resolvers_.erase(it);
  DestroyResolverLater(resolver);
  const std::string& host = candidate.address().hostname();
  if (resolver->GetError() != 0) {
    RTC_LOG(LS_WARNING) << " Failed to resolve ICE candidate hostname " << host << " with error "
                        << resolver->GetError();
    RaiseEvent("rtcError", 0,
               {"34000004", candidate.address().ToString(),
                std::to_string(resolver->GetError()) + "|" + ToString()});
    return;
  }
  rtc::SocketAddress resolved;
  if (!resolver->GetResolvedAddress(AF_INET6, &resolved) &&
      !resolver->GetResolvedAddress(AF_INET, &resolved)) {
    RTC_LOG(LS_INFO) << "ICE candidate hostname " << host << " could not be resolved";
    return;
  }
  RTC_LOG(LS_INFO) << "Resolved ICE candidate hostname " << host << " to "
                   << resolved.ipaddr().ToString();
  VexoGlobalEventMonitor::GetInstance()->ReportAddressChange(host, resolved.ipaddr().ToString());
  rtc::SocketAddress address(resolved.ipaddr(), candidate.address().port());
  candidate.set_address(address);
  FinishAddingRemoteCandidate(candidate);
}

void P2PTransportChannel::FinishAddingRemoteCandidate(const Candidate& candidate) {
  for (Connection* connection : connections_) {
    connection->ReplacePeerReflexiveRemoteCandidate(candidate);
  }
  CreateConnections(candidate, nullptr);
  SortConnectionsAndUpdateState("new candidate pairs created from a new remote candidate");
}

void P2PTransportChannel::RemoveRemoteCandidate(const Candidate& candidate) {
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
  return std::any_of(remote_candidates_.begin(), remote_candidates_.end(),
                     [&candidate](const std::pair<Candidate, PortInterface*>& entry) {
                       return entry.first == candidate;
                     });
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& candidate,
                                                  PortInterface* origin_port) {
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
  if (origin_port == nullptr && IsDuplicateRemoteCandidate(remote_candidate)) return false;
  bool created = false;
  std::vector<PortInterface*> ports(ports_);
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
    if (CreateConnection(*it, remote_candidate, origin_port)) created = true;
  }
  if (origin_port != nullptr &&
      std::find(ports.begin(), ports.end(), origin_port) == ports.end()) {
    if (CreateConnection(origin_port, remote_candidate, origin_port)) created = true;
  }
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
  if (skip_relay_to_non_relay_ && port->Type() != remote_candidate.type() &&
      (port->Type() == RELAY_PORT_TYPE || remote_candidate.type() == RELAY_PORT_TYPE)) {
    RTC_LOG(LS_INFO) << ToString() << ": skip creating connection " << port->Type() << " to "
                     << remote_candidate.type();
    return false;
  }
  Connection* existing = port->GetConnection(remote_candidate.address());
  if (existing != nullptr) {
    if (existing->remote_candidate().generation() >= remote_candidate.generation()) return false;
    if (!existing->remote_candidate().IsEquivalent(remote_candidate)) {
      RTC_LOG(LS_INFO) << "Attempt to change a remote candidate. Existing remote candidate: "
                       << existing->remote_candidate().ToSensitiveString()
                       << "New remote candidate: " << remote_candidate.ToSensitiveString();
    }
  }
  CandidateOrigin origin = origin_port == nullptr ? ORIGIN_MESSAGE
                           : origin_port == port  ? ORIGIN_THIS_PORT
                                                  : ORIGIN_OTHER_PORT;
  if (origin == ORIGIN_MESSAGE && incoming_only_) return false;
  uint32_t id = next_connection_id_++;
  Connection* connection = port->MakeConnection(remote_candidate, id, origin);
  if (connection == nullptr) {
    RTC_LOG(LS_WARNING) << ToString() << " CreateConnection failed :"
                        << remote_candidate.ToSensitiveString();
    return false;
  }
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
  for (const auto& entry : remote_candidates_) {
    if (entry.first.username() == remote_username && entry.first.address() == address &&
        entry.first.protocol() == ProtoToString(proto)) {
      known = &entry.first;
      break;
    }
  }
  std::string password;
  uint32_t generation = 0;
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
    remote.set_foundation(std::to_string(rtc::ComputeCrc32(remote.id())));
  }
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
  connection->HandleBindingRequest(stun_msg);
  SortConnectionsAndUpdateState("a new candidate pair created from an unknown remote address");
}

void P2PTransportChannel::AddConnection(Connection* connection) {
  RTC_LOG(LS_VERBOSE) << ToString() << " session:" << allocator_session()
                      << " Connection:" << connection->ToString()
                      << " connection_port:" << connection->port();
  if (!connection->IsPacketBased()) stream_connection_added_ = true;
  connections_.push_back(connection);
  unpinged_connections_.insert(connection);
  connection->set_connection_observer(this);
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
  if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
    return;
  }
  SignalReadPacket(this, data, len, packet_time_us, 0);
  if (ice_role_ == ICEROLE_CONTROLLED) MaybeSwitchSelectedConnection(connection, "data received");
}

void P2PTransportChannel::OnReadyToSend(Connection* connection) {
  if (connection == selected_connection_ && writable_) SignalReadyToSend(this);
}

void P2PTransportChannel::OnConnectionStateChange(Connection* connection, const char* reason) {
  RTC_LOG(LS_INFO) << "[NetWork] " << ToString() << " " << Describe(connection)
                   << " from:" << (reason != nullptr ? reason : "");
  if (!IsWeakConnection(connection) && allocator_session() != nullptr &&
      connection->local_candidate().generation() >= allocator_session()->generation()) {
    MaybeStopPortAllocatorSessions();
  }
  if (settings_.enable_main_back_path && selected_connection_ != nullptr &&
      selected_connection_ != connection) {
    return;
  }
  RequestSortAndStateUpdate("candidate pair state changed");
  ReportNetworkQuality();
}

void P2PTransportChannel::OnConnectionDestroyed(Connection* connection) {
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) {
    RTC_LOG(LS_INFO) << ToString() << ": connection " << connection->ToString()
                     << " connection size:(" << connections_.size() << " ) Already removed";
  } else {
    connections_.erase(it);
  }
  if (pinged_connections_.erase(connection) == 0 && unpinged_connections_.erase(connection) == 0) {
    RTC_LOG(LS_INFO) << ToString() << ": connection " << connection->ToString()
                     << " unpinged_connections_ size:(" << unpinged_connections_.size()
                     << " ) Already removed";
  }
  RTC_LOG(LS_INFO) << ToString() << ": Removed connection " << connection->ToString() << " ("
                   << connections_.size() << " remaining)";
  if (connection == back_connection_) back_connection_ = nullptr;
  ReportNetworkQuality();
  if (connection == selected_connection_) {
    RTC_LOG(LS_INFO) << "Selected connection destroyed. Will choose a new one.";
    SwitchSelectedConnection(nullptr, "selected candidate pair destroyed");
    RequestSortAndStateUpdate("selected candidate pair destroyed");
  } else {
    UpdateState();
  }
}

void P2PTransportChannel::OnNominated(Connection* connection) {
  if (ice_role_ != ICEROLE_CONTROLLED || connection == selected_connection_) return;
  if (MaybeSwitchSelectedConnection(connection, "nomination on the controlled side")) {
    RequestSortAndStateUpdate("nomination on the controlled side");
  } else {
    RTC_LOG(LS_INFO) << "Not switching the selected connection on controlled side yet: "
                     << connection->ToString();
  }
}

// ---------------------------------------------------------------------------
// Network switching.

bool P2PTransportChannel::IsSameNetworkPath(const Connection* a, const Connection* b,
                                            bool compare_remote) const {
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
  P2PTransportChannel* main = main_channel();
  if (main == nullptr || main == this) return;
  const bool mrc = settings_.enable_ice_mrc;
  Connection* const old_selected = selected_connection_;
  const Connection* m = main->selected_connection_;
  // Only a connection that can carry the traffic is followed onto; the
  // others are waited for like a missing one.
  auto find = [this](const Connection* target, bool compare_remote) -> Connection* {
    for (Connection* c : connections_) {
      if (c != selected_connection_ && ReadyToSend(c) &&
          IsSameNetworkPath(c, target, compare_remote)) {
        return c;
      }
    }
    return nullptr;
  };
  if (HasNetworkAddress(m) &&
      (selected_connection_ == nullptr || !IsSameNetworkPath(selected_connection_, m, mrc))) {
    if (Connection* found = find(m, mrc)) {
      SwitchSelectedConnection(found, "Global adapter change");
    } else {
      rtc::RunRateLimited(&rate_limited_runs_, kPassiveListingIntervalMs,
                          [&] { LogConnectionsForPassiveSearch(m, "Select"); }, __FILE__,
                          __LINE__, now);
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
      last_back_search_log_ms_ = 0;
      back_connection_ = found;
    } else if (now - last_back_search_log_ms_ > kBackSearchLogIntervalMs) {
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
  return connection != nullptr && ReadyToSend(connection) && connection->rtt_samples() > 0 &&
         !IsPortPruned(connection->port());
}

void P2PTransportChannel::FindBackConnection(int64_t now) {
  Connection* first = nullptr;
  Connection* same_ip = nullptr;
  if (selected_connection_ != nullptr) {
    for (Connection* c : connections_) {
      if (c == selected_connection_ || !QualifiesAsBack(c) ||
          c->remote_candidate().protocol() != selected_connection_->remote_candidate().protocol()) {
        continue;
      }
      if (first == nullptr) first = c;
      if (same_ip == nullptr && LocalIpOf(c) == LocalIpOf(selected_connection_)) same_ip = c;
    }
  }
  Connection* found = settings_.enable_ice_mrc && same_ip != nullptr ? same_ip : first;
  if (found != nullptr) {
    back_connection_ = found;
    RTC_LOG(LS_INFO) << "[NetWork] Find Back Connection:" << found->ToString();
    return;
  }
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
  if ((back_connection_ == nullptr || !ReadyToSend(back_connection_) ||
       IsPortPruned(back_connection_->port())) &&
      connections_.size() > 1) {
    FindBackConnection(now);
  }
  Connection* const selected = selected_connection_;
  if (selected == nullptr) return;
  Connection* target = nullptr;
  int32_t code = kSwitchNone;
  for (Connection* c : connections_) {
    if (c == selected || IsPortPruned(c->port())) continue;
    code = c->CompareForSwitch(selected, settings_.enable_ice_mrc);
    if (code != kSwitchNone) {
      target = c;
      break;
    }
  }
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
  last_network_switch_ms_ = now;
  network_switch_interval_ms_ = settings_.network_switch_interval;
  if (settings_.network_switch_interval == 0) {
    SwitchSelectedConnection(target, AdapterTypeOf(selected) == rtc::ADAPTER_TYPE_WIFI
                                         ? "Wifi is weak switch to other"
                                         : "Wifi is strong switch to Wifi");
    network_switch_interval_ms_ = kDefaultNetworkSwitchIntervalMs;
  }
  if (code == kSwitchToWifi) target->increment_bad_switch_count();
  if (selected_connection_ != target) return;
  RTC_LOG(LS_INFO) << "[NetWork]>>Switch success for send";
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
  IcmpProbeRecord& record = gateway ? gateway_probes_[port] : remote_probes_[port];
  record.address = address.ipaddr();
  record.rtt = rtt;
  record.loss = loss;
  record.time_ms = NowMs();
  record.smoothed_rtt = record.smoothed_rtt == -1 ? rtt : (3 * record.smoothed_rtt + rtt) / 4;
}

const IcmpProbeRecord* P2PTransportChannel::gateway_probe(const PortInterface* port) const {
  auto it = gateway_probes_.find(port);
  return it != gateway_probes_.end() ? &it->second : nullptr;
}

const IcmpProbeRecord* P2PTransportChannel::remote_probe(const PortInterface* port) const {
  auto it = remote_probes_.find(port);
  return it != remote_probes_.end() ? &it->second : nullptr;
}

std::vector<rtc::NetWorkInfo> P2PTransportChannel::BuildNetworkInfos() {
  const int64_t now = NowMs();
  std::vector<rtc::NetWorkInfo> infos;
  for (Connection* c : connections_) {
    if (c->rtt_samples() == 0) continue;
    rtc::NetWorkInfo info;
    info.adapter_type = AdapterTypeOf(c);
    info.local_ip = LocalIpOf(c);
    const int64_t gap = c->ReceiveGapMs();
    int64_t rtt = c->rtt() + (gap >= 500 ? gap - 500 : 0);
    info.rtt = static_cast<int32_t>(std::min<int64_t>(rtt, INT32_MAX));
    info.path_rtt = info.rtt;
    const IcmpProbeRecord* probe = gateway_probe(c->port());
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
  if (!is_main_channel_ && usage_ != 2) return;
  std::vector<rtc::NetWorkInfo> infos = BuildNetworkInfos();
  if (!infos.empty()) SignalAdapterAux(infos);
}

void P2PTransportChannel::RunPeriodicReports(int64_t now) {
  if (is_main_channel_ || usage_ == 2) {
    rtc::RunRateLimited(&rate_limited_runs_, kNetworkQualityReportIntervalMs,
                        [this] { ReportNetworkQuality(); }, __FILE__, __LINE__, now);
  }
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
  signal_info_ = rtc::NetWorkSingalInfo{-1, "unknow", -1, "unknow"};
  if (is_main_channel_ && settings_.enable_report_network_signal && allocator_ != nullptr &&
      allocator_->network_manager() != nullptr &&
      allocator_->network_manager()->GetNetworkMonitor() != nullptr) {
    signal_info_ = allocator_->network_manager()->GetNetworkMonitor()->GetNetWorkSingalInfo();
  }
  for (Connection* c : connections_) {
    std::vector<std::string> fields = ConnectionReportFields(c);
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
    RTC_LOG(LS_INFO) << "[Connection]" << ToString() << " " << c->ToString()
                     << " u:" << FloatText(std::stod(fields[3]) / 1024) << " KB/s"
                     << " d:" << FloatText(std::stod(fields[4]) / 1024) << " KB/s" << gaps
                     << " a_r[" << fields[5] << "-" << fields[6] << "] l:" << fields[7] << " "
                     << fields[8] << signal
                     << (c == selected_connection_  ? " +"
                         : c == back_connection_ ? " -"
                                                 : " *");
    RaiseEvent("rtcCon", 0, fields);
  }
  if (is_main_channel_) {
    rtc::NetworkRateStats* stats = rtc::NetworkRateStats::GetInstance();
    const rtc::NetworkRateStats::Rates sent = stats->GetSendRates();
    const rtc::NetworkRateStats::Rates received = stats->GetRecvRates();
    RTC_LOG(LS_INFO) << "[SendRate] " << rtc::NetworkRateStats::RatesToString(sent);
    RTC_LOG(LS_INFO) << "[RecvRate] " << rtc::NetworkRateStats::RatesToString(received);
    for (const auto& side : {std::make_pair("outbound-rtp", &sent),
                             std::make_pair("inbound-rtp", &received)}) {
      std::vector<std::string> fields = {side.first, FloatText(side.second->total)};
      for (const auto& kind : side.second->by_type) fields.push_back(FloatText(kind.second));
      RaiseEvent("network_rate", 0, fields);
    }
  }
  if (SendRate(rtc::kPacketTypeAudioRtp) > 0 || SendRate(rtc::kPacketTypeVideoRtp) > 0 ||
      SendRate(rtc::kPacketTypeSctp) > 0 || SendRate(rtc::kPacketTypeRtcp) > 0) {
    auto kbps = [this](int kind) { return FloatText(SendRate(kind) / 1024 * 8); };
    auto bps = [this](int kind) { return FloatText(SendRate(kind) * 8); };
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
