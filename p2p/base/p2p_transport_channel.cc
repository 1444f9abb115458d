/*
 * Runs ICE for one transport component. It applies local and remote ICE parameters and
 * configuration to its ports and connections, and sends packets over the selected connection,
 * optionally copying them to a back connection. It keeps per-kind byte counters and send rates,
 * and recomputes writable, receiving and transport state, raising signals when these change. The
 * thread that constructs a channel becomes its network thread. Each channel registers itself per
 * network thread in a process-wide registry, so that a failing channel can name a sibling that
 * still hears its peer. One channel may also publish itself as the main channel through an atomic
 * pointer, and a delayed message posted to the network thread repeatedly prunes connections of
 * protocols the selected connection does not use.
 */
#include "p2p/base/p2p_transport_channel.h"

#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "api/async_resolver_factory.h"
#include "p2p/base/internal/p2p_transport_channel_helpers.h"
#include "p2p/base/port.h"
#include "p2p/base/stun.h"
#include "rtc_base/async_resolver_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/string_to_number.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

using channel_internal::AdapterTypeOf;
using channel_internal::Describe;
using channel_internal::IsTimedOut;
using channel_internal::IsUsable;
using channel_internal::IsWeakConnection;
using channel_internal::LocalIpOf;
using channel_internal::RaiseEvent;
using channel_internal::ValueOr;


// Message id of the delayed protocol-prune check; OnMessage ignores every other id.
constexpr uint32_t kMessageProtocolPrune = 1000;
// Five labels indexed by usage_ in ToString, which checks the 0..4 range before indexing.
constexpr const char* kUsageNames[] = {"T", "S", "Pub", "Pul", "pul"};

// The most recently constructed main channel. A destructor clears it only while it still points at
// that channel, so destroying an older main channel leaves a newer one published.
std::atomic<P2PTransportChannel*> g_main_channel{nullptr};

// Channels per network thread; read when a channel fails to find a sibling
// that still hears its peer.
std::mutex& RegistryMutex() {
  // Allocated and never deleted, so the mutex stays valid however late a channel is destroyed
  // during static teardown.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::unordered_map<rtc::Thread*, std::set<P2PTransportChannel*>>& Registry() {
  // Never deleted for the same reason as the mutex; every access must hold RegistryMutex().
  static auto* registry = new std::unordered_map<rtc::Thread*, std::set<P2PTransportChannel*>>();
  return *registry;
}

// Formats an optional setting for logs; for example, an unset value with fallback 10000 gives
// "10000".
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

// Leaves *value untouched and returns false when the text is not a number, including empty text;
// "25" sets 25 and returns true.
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
  // Both ',' and '/' separate pieces, and the key ends at the first colon. For example,
  // "a:1/b,c:x:y" gives a="1", b="true" and c="x:y". Empty pieces are dropped, and a later
  // duplicate key overwrites an earlier one. Once the last piece is read, start becomes size+1 and
  // the loop ends; empty text yields one empty piece and an empty map.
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

// Any other spelling, such as "yes" or "on", counts as false.
bool ParseTrialBool(const std::string& text) {
  return text == "true" || text == "1" || text == "True" || text == "TRUE";
}

// The packet kinds the channel keeps a rate of, in counter order; the total
// follows them.
constexpr int kRatedKinds[] = {0, 1, 2, 3, 4, 5, 7, 10, 11};
// Number of rated kinds (9); it is also the index of the extra slot holding the total rate, so
// send_rates_ has 10 entries.
constexpr size_t kTotalRateIndex = sizeof(kRatedKinds) / sizeof(kRatedKinds[0]);

// Linear search from packet kind to counter slot. For example, kind 7 gives 6, and kind 6, which
// is not listed, gives -1.
int RateIndex(int kind) {
  for (size_t i = 0; i < kTotalRateIndex; ++i) {
    if (kRatedKinds[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Copies the global configuration field by field; the boolean UDP-signal flag becomes 1 or 0, and
// the weak-score threshold is narrowed to int32.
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

// Reads the global configuration afresh on each construction and passes no clock, so the system
// clock is used.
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
  // The network thread is whichever thread runs the constructor; posted checks and registry
  // entries are keyed by it.
  RTC_CHECK(network_thread_ != nullptr);
  creation_time_ms_ = NowMs();
  send_rates_.reserve(kTotalRateIndex + 1);
  // One rate tracker per rated kind plus one for the total, each constructed with the same
  // argument, 1000.
  for (size_t i = 0; i <= kTotalRateIndex; ++i) send_rates_.emplace_back(1000);
  // A non-positive interval keeps the default connection log interval.
  if (settings_.channel_log_connection_interval > 0) {
    connection_log_interval_ms_ = settings_.channel_log_connection_interval;
  }
  int64_t trial_interval = 0;
  // Only a positive decimal field-trial value replaces weak_ping_interval_, which
  // ValidateIceConfig uses as the default weak ping interval.
  if (ParseDecimal(vrtc::FindFieldTrial("VRTC-StunInterPacketDelay"),
                   &trial_interval) &&
      trial_interval > 0) {
    weak_ping_interval_ = static_cast<int>(trial_interval);
  }
  // Built from the default config_; SetIceConfig reapplies the regathering settings after each
  // change.
  regathering_controller_ = std::make_unique<vrtc::BasicRegatheringController>(
      RegatheringConfigOf(config_), this, network_thread_);
  // A null allocator is allowed. No filter-change signal is then connected, and
  // SanitizeLocalCandidate returns candidates unchanged.
  if (allocator_ != nullptr) {
    allocator_->SignalCandidateFilterChanged.connect(
        this, &P2PTransportChannel::OnCandidateFilterChanged);
  }
  if (!settings_.ice_inactive_timeout.empty()) {
    int64_t parsed = 0;
    // Unparseable text leaves parsed at 0, and it then goes through the same bounds check as any
    // other value.
    ParseDecimal(settings_.ice_inactive_timeout, &parsed);
    // An accepted value overrides the inactive timeout for good: SetIceConfig then never changes
    // it, and UpdateState uses it as the empty-connection wait. The log line prints parsed even
    // when the value was rejected.
    if (parsed >= kMinChannelInactiveTimeoutMs && parsed <= INT32_MAX) {
      channel_inactive_timeout_ = static_cast<int32_t>(parsed);
      config_.ice_inactive_timeout = static_cast<int>(parsed);
    }
    RTC_LOG(LS_INFO) << "P2PTransportChannel ice_inactive_timeout :" << parsed
                     << " ms vexo_ice_inactive_timeout_:" << channel_inactive_timeout_.value_or(0);
  }
  // The main channel depends on the UDP-signal flag. With the flag at 1, usage 1 is main; with any
  // other flag value, usage 3 is main. For example, flag 0 with usage 1 gives a non-main channel.
  is_main_channel_ = (settings_.rtc_udp_signal == 1 && usage_ == 1) ||
                     (settings_.rtc_udp_signal != 1 && usage_ == 3);
  if (is_main_channel_) {
    // Release pairs with the acquire load in main_channel(), so a reader that sees the pointer
    // also sees the channel's initialised fields.
    g_main_channel.store(this, std::memory_order_release);
    if (!settings_.weak_detect_destination.empty()) {
      if (resolver_factory_ != nullptr) {
        // The resolver's completion is delivered to OnCandidateResolved; the destructor destroys
        // this resolver.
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
    // Locked because channels on different network threads may be created and destroyed
    // concurrently.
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
  // Drops pending messages posted to this channel, including the repeating prune check, so none
  // reaches a destroyed object.
  network_thread_->Clear(this);
  for (auto& entry : resolvers_) entry.second->Destroy(false);
  resolvers_.clear();
  if (detect_resolver_ != nullptr) {
    detect_resolver_->Destroy(false);
    detect_resolver_ = nullptr;
  }
  P2PTransportChannel* self = this;
  // Clears the published pointer only if it still equals this; the expected value is passed
  // through a local because compare_exchange may overwrite it.
  g_main_channel.compare_exchange_strong(self, nullptr, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(network_thread_);
    if (it != Registry().end()) {
      it->second.erase(this);
      // An emptied thread entry is removed, so the map never keeps a thread with no channels.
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

// May return a channel owned by another network thread; code that reads its connections goes
// through MainChannelOnNetworkThread instead.
P2PTransportChannel* P2PTransportChannel::main_channel() {
  return g_main_channel.load(std::memory_order_acquire);
}

// The main channel's connections belong to its network thread: a channel
// reads them only when it runs on that same thread. Several factories in one
// process (each with its own network thread) otherwise read another thread's
// connections while they change, or after they are gone.
P2PTransportChannel* P2PTransportChannel::MainChannelOnNetworkThread() const {
  P2PTransportChannel* main = main_channel();
  return main != nullptr && main->network_thread_ == network_thread_ ? main : nullptr;
}

std::string P2PTransportChannel::ToString() const {
  // The low 32 bits of this pointer in hex; at most 8 digits plus the terminator fit in 16 bytes.
  char address[16];
  snprintf(address, sizeof(address), "%x",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
  // Adapter type of the main channel's selected network. It stays 0 when there is no main channel
  // on this thread or any link in the chain is null.
  int adapter = 0;
  P2PTransportChannel* main = MainChannelOnNetworkThread();
  if (main != nullptr && main->selected_connection_ != nullptr &&
      main->selected_connection_->port() != nullptr &&
      main->selected_connection_->port()->Network() != nullptr) {
    adapter = main->selected_connection_->port()->Network()->type();
  }
  // For example, a receiving, writable main channel "audio", component 1, adapter 0 and usage 0
  // prints as Channel[<hex>|audio|1|RW|0|M|T].
  std::string text = "Channel[";
  text += address;
  text += "|" + transport_name_ + "|" + std::to_string(component_) + "|";
  text += receiving_ ? "R" : "_";
  text += writable_ ? "W" : "_";
  text += "|" + std::to_string(adapter) + "|";
  text += is_main_channel_ ? "M" : "B";
  text += "|";
  // A usage outside 0..4 leaves this field empty.
  text += (usage_ >= 0 && usage_ <= 4) ? kUsageNames[usage_] : "";
  text += "]";
  return text;
}

// ---------------------------------------------------------------------------
// Configuration and parameters.

void P2PTransportChannel::SetIceRole(IceRole role) {
  // Setting the same role again is a no-op; otherwise the new role reaches pruned ports as well as
  // active ones.
  if (ice_role_ == role) return;
  ice_role_ = role;
  for (PortInterface* port : ports_) port->SetIceRole(role);
  for (PortInterface* port : pruned_ports_) port->SetIceRole(role);
}

void P2PTransportChannel::SetIceTiebreaker(uint64_t tiebreaker) {
  // The tiebreaker can only change before any port, active or pruned, exists; later calls are
  // ignored with a warning.
  if (!ports_.empty() || !pruned_ports_.empty()) {
    RTC_LOG(LS_WARNING) << "Attempt to change tiebreaker after Port has been allocated.";
    return;
  }
  tiebreaker_ = tiebreaker;
}

void P2PTransportChannel::SetIceParameters(const IceParameters& ice_params) {
  RTC_LOG(LS_VERBOSE) << "Set ICE ufrag: " << ice_params.ufrag << " on transport "
                      << transport_name_;
  // Only stored here; nothing is pushed to existing ports or connections.
  ice_parameters_ = ice_params;
}

void P2PTransportChannel::SetRemoteIceParameters(const IceParameters& ice_params) {
  RTC_LOG(LS_VERBOSE) << "Received remote ICE parameters: ufrag=" << ice_params.ufrag
                      << ", renomination " << (ice_params.renomination ? "enabled" : "disabled");
  // A set is appended only when it differs from the last one, and its index becomes its
  // generation. For example, A, A, B gives [A, B], so B has generation 1, while A, B, A gives [A,
  // B, A] and the second A has generation 2.
  if (remote_ice_parameters_.empty() || remote_ice_parameters_.back() != ice_params) {
    remote_ice_parameters_.push_back(ice_params);
  }
  // Remote candidates that arrived before their parameters, matched by ufrag and still without a
  // password, get the password now.
  for (auto& entry : remote_candidates_) {
    if (entry.first.username() == ice_params.ufrag && entry.first.password().empty()) {
      entry.first.set_password(ice_params.pwd);
    }
  }
  int32_t generation = static_cast<int32_t>(remote_ice_parameters_.size()) - 1;
  for (Connection* connection : connections_) {
    // Every connection receives the new credentials and generation.
    connection->UpdateRemoteIceParameters(ice_params.ufrag, ice_params.pwd, generation);
  }
  RequestSortAndStateUpdate("remote candidate generation maybe changed");
}

void P2PTransportChannel::SetRemoteIceMode(IceMode mode) { remote_ice_mode_ = mode; }

// Copies each changed field, pushing timeouts to existing connections. The gathering policy is
// frozen once a session exists, presume-writable is frozen once a connection exists, and the
// inactive timeout is frozen when the settings supplied one.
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
  // Unlike most fields, this flag is overwritten and logged on every call, changed or not.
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
    // An unset range is logged as [-1,0].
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
  // A timeout taken from the settings in the constructor wins over any later ICE configuration.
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
    // Connections are re-sorted because network preference changes their ranking.
    RequestSortAndStateUpdate("network preference changed");
    RTC_LOG(LS_INFO) << "Set network preference to "
                     << (config_.network_preference ? static_cast<int>(*config_.network_preference)
                                                    : -1);
  }
  if (config_.stun_keepalive_interval != config.stun_keepalive_interval) {
    config_.stun_keepalive_interval = config.stun_keepalive_interval;
    // Only the current allocator session's ready ports receive the new keepalive interval.
    if (allocator_session() != nullptr) {
      allocator_session()->SetStunKeepaliveIntervalForReadyPorts(config_.stun_keepalive_interval);
    }
    RTC_LOG(LS_INFO) << "Set STUN keepalive interval to "
                     << OptionalText(config_.stun_keepalive_interval, 10000);
  }
  // These two trials are only logged here.
  if (vrtc::IsFieldTrialEnabled("VRTC-ExtraICEPing")) {
    RTC_LOG(LS_INFO) << "Set VRTC-ExtraICEPing: Enabled";
  }
  if (vrtc::IsFieldTrialEnabled("VRTC-TurnAddMultiMapping")) {
    RTC_LOG(LS_INFO) << "Set VRTC-TurnAddMultiMapping: Enabled";
  }
  // Trial parameters are re-read on every call. The skip flag becomes false when the key is
  // absent; max_outstanding_pings_ keeps its previous value when its key is absent, unparseable or
  // outside int32.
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
  // Applied last, so the controller sees the already-updated intervals.
  regathering_controller_->ApplyRegatheringConfig(RegatheringConfigOf(config_));
}

vrtc::RTCError P2PTransportChannel::ValidateIceConfig(const IceConfig& config) const {
  using vrtc::RTCError;
  using vrtc::RTCErrorType;
  // Checks run in order, and the first failure is returned.
  if (config.regather_all_networks_interval_range &&
      config.continual_gathering_policy == GATHER_ONCE) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "regather_all_networks_interval_range specified but continual gathering "
                    "policy is GATHER_ONCE");
  }
  // Unset intervals fall back to defaults; the weak default is weak_ping_interval_, which the
  // field trial may have set. For example, strong 1000 with weak 2000 fails the next check.
  int strong = ValueOr(config.ice_check_interval_strong_connectivity, kStrongPingIntervalMs);
  int weak = ValueOr(config.ice_check_interval_weak_connectivity, weak_ping_interval_);
  if (strong < weak) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "Ping interval of candidate pairs is shorter when ICE is strongly connected "
                    "than that when ICE is weakly connected");
  }
  // An unset minimum interval counts as -1, so only the strong interval matters. For example, a
  // receiving timeout of 500 with strong 1000 is rejected.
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
  // The inactive timeout must be at least the unwritable timeout.
  if (ValueOr(config.ice_inactive_timeout, kDefaultInactiveTimeoutMs) <
      ValueOr(config.ice_unwritable_timeout, kDefaultUnwritableTimeoutMs)) {
    return RTCError(RTCErrorType::INVALID_PARAMETER,
                    "The timeout period for the writability state to become UNRELIABLE is longer "
                    "than that to become TIMEOUT.");
  }
  // Only a negative lower bound is rejected; the upper bound is not compared with it.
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
  // Only flags equal to 0 are accepted; anything else sets EINVAL and returns -1 without sending.
  if (flags != 0) {
    error_ = EINVAL;
    return -1;
  }
  // Recorded before any send, so it is updated even when nothing goes out.
  last_sent_packet_id_ = static_cast<int>(options.packet_id);
  rtc::PacketOptions modified(options);
  // The copy marks the packet as data for the after-send info; the caller's options are left
  // unchanged.
  modified.info_signaled_after_sent.packet_type = rtc::PacketInfoPacketType::kData;
  int kind = options.packet_type;
  int sent = 0;
  // If the selected connection is not ready, sent stays 0 and error_ keeps its previous value.
  if (ReadyToSend(selected_connection_)) {
    sent = selected_connection_->Send(data, len, modified);
    if (sent > 0) {
      const int64_t now = NowMs();
      // The global statistics count every kind. Per-kind bytes and rates are kept only for rated
      // kinds, and the total rate counts everything that was sent.
      rtc::NetworkRateStats::GetInstance()->OnPacketSent(kind, sent);
      int index = RateIndex(kind);
      if (index >= 0) {
        // Indexed by the kind itself, not by its rate slot; the largest rated kind, 11, matches
        // the 0..11 range accepted by sent_bytes_of_kind.
        sent_bytes_by_kind_[kind] += static_cast<uint64_t>(sent);
        send_rates_[index].AddSample(now, sent);
      }
      send_rates_[kTotalRateIndex].AddSample(now, sent);
      total_sent_bytes_ += static_cast<uint64_t>(sent);
    } else {
      error_ = selected_connection_->GetError();
    }
  }
  // The packet is copied to the back connection when the back path is enabled, the kind is 0, 1, 4
  // or 10 (or all kinds are allowed), the back connection differs from the selected one and has at
  // least one RTT sample. This happens even if the selected send failed or was skipped, and the
  // copy's result is neither counted nor returned.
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
  // Kind -1 asks for the total rate; kinds without a slot report 0.0.
  int index = kind == -1 ? static_cast<int>(kTotalRateIndex) : RateIndex(kind);
  return index >= 0 ? send_rates_[index].Rate(NowMs(), 1) : 0.0;
}

uint64_t P2PTransportChannel::sent_bytes_of_kind(int kind) const {
  return (kind >= 0 && kind < 12) ? sent_bytes_by_kind_[kind] : 0;
}

int P2PTransportChannel::SetOption(rtc::Socket::Option option, int value) {
  // Options are stored even when no port exists yet. Repeating a stored value returns early
  // without touching the ports, and a port's failure is only logged, so the result is always 0.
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

// *value is left untouched when the option was never set.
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
  // Both lists are cleared first, so the result holds only this call's data.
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
    // Each connection is marked as reported once its stats are copied.
    connection->set_reported(true);
  }
  stats->selected_candidate_pair_changes = selected_candidate_pair_changes_;
  return true;
}

absl::optional<int> P2PTransportChannel::GetRttEstimate() {
  // No estimate until the selected connection has at least one RTT sample.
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
  // A hostname ending in ".local", such as "abc.local", and any peer-reflexive candidate have
  // their address replaced by an empty one that keeps only the port; the other candidate fields
  // are copied unchanged.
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

// Post-increment: the first call returns the initial values and each later call returns the next
// ones; both are unsigned and wrap on overflow.
void P2PTransportChannel::NextRequestIds(Connection*, uint32_t* connection_id,
                                         uint32_t* switch_request_id) {
  *connection_id = next_connection_id_++;
  *switch_request_id = next_switch_request_id_++;
}

void P2PTransportChannel::UpdateNetworksOnce(Connection*) {
  if (allocator_session() != nullptr) allocator_session()->UpdateNetworksOnce();
}

void P2PTransportChannel::OnConnectionExitAddressChange(Connection*, uint32_t) {
  // Only the main channel, or a channel with usage 2, reports exit address changes.
  if (!is_main_channel_ && usage_ != 2) return;
  if (selected_connection_ == nullptr) {
    RTC_LOG(LS_INFO) << ToString()
                     << " OnConnectionExitAddressChange But selected_connection_ is null";
    return;
  }
  SignalAdapterInfo(SelectedAdapterInfo(true));
}

rtc::AdapterInfo P2PTransportChannel::SelectedAdapterInfo(bool exit_address_changed) const {
  // The adapter type and IP helpers receive the selected connection even when it is null.
  rtc::AdapterInfo info;
  info.network_type = AdapterTypeOf(selected_connection_);
  info.ip = LocalIpOf(selected_connection_);
  // The remote protocol is filled in only when connection-type checking is enabled and a
  // connection is selected.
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
    // When no connection differs in protocol, the check stops for good and is not posted again.
    if (std::none_of(connections_.begin(), connections_.end(), differs)) return;
    // Only UDP selections prune. A weak UDP selection, a non-UDP selection or no selection at all
    // falls through and reschedules the check.
    if (selected_protocol == PROTO_UDP) {
      if (!IsWeakConnection(selected_connection_)) {
        // Loops over a copy so that destroying a connection, which may remove it from
        // connections_, does not disturb the iteration; after pruning, the check is not
        // rescheduled.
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
  // Clamped because PostDelayed takes an int; for example, 3000000000 becomes 2147483647.
  const int64_t delay =
      std::min<int64_t>(settings_.ice_prune_unuse_protocol_connection_delay_ms, INT32_MAX);
  network_thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(delay), this,
                               kMessageProtocolPrune);
}

// ---------------------------------------------------------------------------
// State.

void P2PTransportChannel::UpdateState() {
  // The channel counts as writable if either the selected or the back connection can send.
  bool writable = ReadyToSend(selected_connection_) || ReadyToSend(back_connection_);
  if (writable != writable_) {
    writable_ = writable;
    RTC_LOG(LS_VERBOSE) << ToString() << ": Changed writable_ to " << writable_;
    if (writable_) {
      has_been_writable_ = true;
      // SignalReadyToSend fires only on a change to writable, and before SignalWritableState.
      SignalReadyToSend(this);
    }
    SignalWritableState(this);
  }
  // Receiving when any connection is receiving; an empty list gives false.
  bool receiving = std::any_of(connections_.begin(), connections_.end(),
                               [](const Connection* c) { return c->receiving(); });
  if (receiving != receiving_) {
    receiving_ = receiving;
    SignalReceivingState(this);
  }
  int64_t now = NowMs();
  // Empty-connection grace period with wait W. The first empty update stamps time t0 and returns
  // before any state is computed. Updates before t0+W also return. The update at t0+W restamps and
  // goes on, so while the list stays empty the state is recomputed at most once per W. A stream
  // connection being added skips the wait.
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
    // Raised at most once: when the state first leaves COMPLETED, with the milliseconds since
    // construction; clearing creation_time_ms_ blocks repeats.
    if (state_ == IceTransportState::STATE_COMPLETED && creation_time_ms_) {
      RaiseEvent("rtcEvent", 0,
                 {"120002", ToString(), std::to_string(now - *creation_time_ms_), "1004"});
      creation_time_ms_.reset();
    }
    if (state == IceTransportState::STATE_FAILED) {
      // Looks for another channel on the same network thread whose selected connection received a
      // ping or a ping response within half of that channel's inactive timeout; an unset timeout
      // gives a half of 0. The registry lock is held while reading the other channels.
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
      // The ufrag of the newest remote parameters is added when any exist.
      if (remote_ice() != nullptr) description += " ufrag:" + remote_ice()->ufrag;
      RaiseEvent("rtcError", 0, {"34000003", description, sibling, "1004"});
    }
    // The new state is stored only after the events, so both ToString calls above still describe
    // the old state.
    state_ = state;
    SignalStateChanged(this);
  }
  if (standardized != standardized_state_) {
    standardized_state_ = standardized;
    SignalIceTransportStateChanged(this);
  }
}

IceTransportState P2PTransportChannel::ComputeState() const {
  // INIT until the channel has ever had a connection. After that, an empty list counts as all
  // timed out (all_of on an empty range is true), so losing every connection gives FAILED.
  if (!had_connection_) return IceTransportState::STATE_INIT;
  if (std::all_of(connections_.begin(), connections_.end(), IsTimedOut)) {
    return IceTransportState::STATE_FAILED;
  }
  if (std::any_of(connections_.begin(), connections_.end(), IsUsable)) {
    return IceTransportState::STATE_COMPLETED;
  }
  // Two live connections on the same network (a null network counts as one key) mean CONNECTING;
  // otherwise COMPLETED, which is also what any usable connection gives above.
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
  // Order matters. Once every connection has timed out the result is kFailed, even if the channel
  // was writable before; kDisconnected applies only while some connection is still alive.
  if (had_connection_ && !active) return StandardIceTransportState::kFailed;
  if (!writable_ && has_been_writable_) return StandardIceTransportState::kDisconnected;
  if (!had_connection_) return StandardIceTransportState::kNew;
  if (!writable_) return StandardIceTransportState::kChecking;
  return StandardIceTransportState::kConnected;
}

}  // namespace rtcmedia
