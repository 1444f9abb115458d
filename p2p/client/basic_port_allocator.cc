/*
 * Gathers ICE ports and candidates for each usable network that the network manager reports.
 * BasicPortAllocator holds the shared settings and creates BasicPortAllocatorSession objects.
 * Through messages posted to its network thread, a session builds a PortConfiguration from the
 * allocator's STUN and TURN servers, filters the networks, and starts one AllocationSequence per
 * network. Each sequence cycles through UDP/STUN, relay and TCP phases and passes every port it
 * makes to the session through AddGatheredPort. The session tracks each port's gathering state in
 * a PortData, signals ready ports and filtered candidates, and prunes ports on lost networks or
 * weaker TURN ports. It signals completion once no sequence runs and no port is still gathering.
 */
#include "p2p/client/basic_port_allocator.h"

#include <algorithm>
#include <set>
#include <utility>

#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/relay_port.h"
#include "p2p/base/stun_port.h"
#include "p2p/base/tcp_port.h"
#include "p2p/base/turn_port.h"
#include "p2p/client/turn_port_factory.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/metrics.h"

namespace rtcmedia {
namespace {

// When all of these bits are present in a session's flags, a sequence has nothing to create.
// DoAllocate tests the flags through this mask, so any other bits set alongside them do not
// matter.
constexpr uint32_t kAllPortKindsOmitted =
    PORTALLOCATOR_OMIT_UDP | PORTALLOCATOR_OMIT_STUN | PORTALLOCATOR_OMIT_RELAY |
    PORTALLOCATOR_OMIT_TCP;

// Networks costing more than the cheapest one by this much are "costly".
constexpr int kCostlyNetworkMargin = 10;
// Starting value for the lowest-cost search in GetNetworks. It stays unchanged when every network
// is link-local, and then only networks costing more than 999 + 10 = 1009 are dropped.
constexpr int kHighestNetworkCost = 999;

// Indexed by step_ % kNumPhases in AllocationSequence::OnMessage, so the order of the entries must
// follow the values of the phase enumeration.
const char* const kPhaseNames[AllocationSequence::kNumPhases] = {"Udp", "Relay", "Tcp"};

// Two networks match when they are the same pointer, or when both are non-null and have equal
// keys. Two nulls match through the pointer test; a null and a non-null never match.
bool SameNetwork(const rtc::Network* a, const rtc::Network* b) {
  return a == b || (a != nullptr && b != nullptr && a->key() == b->key());
}

// True when any entry matches `network` under SameNetwork; an empty vector gives false.
bool ContainsNetwork(const std::vector<rtc::Network*>& networks, const rtc::Network* network) {
  return std::any_of(networks.begin(), networks.end(),
                     [network](const rtc::Network* n) { return SameNetwork(n, network); });
}

// UDP first: relaying over TCP or TLS adds head-of-line blocking.
int RelayProtocolPreference(ProtocolType protocol) {
  // A higher value is preferred: UDP gives 2, TCP gives 1, and every other protocol gives 0.
  switch (protocol) {
    case PROTO_UDP:
      return 2;
    case PROTO_TCP:
      return 1;
    default:
      return 0;
  }
}

// IPv6 ranks above IPv4 and every other family ranks 0. When two ports use the same protocol, a
// port on an IPv6 network therefore wins.
int AddressFamilyRank(int family) {
  if (family == AF_INET6) return 2;
  if (family == AF_INET) return 1;
  return 0;
}

// Positive when `a` is the better port.
int ComparePortPreference(const Port* a, const Port* b) {
  // Protocol decides first, and the family of each port's network best IP only breaks a tie.
  // Example: UDP over IPv4 against TCP over IPv6 gives 2 - 1 = 1, so the UDP port wins despite its
  // family.
  const int by_protocol =
      RelayProtocolPreference(a->GetProtocol()) - RelayProtocolPreference(b->GetProtocol());
  if (by_protocol != 0) return by_protocol;
  return AddressFamilyRank(a->Network()->GetBestIP().family()) -
         AddressFamilyRank(b->Network()->GetBestIP().family());
}

// Drops the networks `drop` selects: kept ones are moved to the front
// (their order may change), dropped ones are logged and erased.
template <typename Predicate>
void FilterNetworks(std::vector<rtc::Network*>* networks,
                    Predicate drop,
                    const char* description) {
  // std::partition is not stable, which is why kept networks may change order. It returns the
  // first element for which the keep test is false, and that element marks the start of the
  // dropped tail.
  auto first_dropped = std::partition(networks->begin(), networks->end(),
                                      [&drop](const rtc::Network* n) { return !drop(n); });
  for (auto it = first_dropped; it != networks->end(); ++it) {
    RTC_LOG(LS_INFO) << "Filtered out " << description << " " << (*it)->ToString();
  }
  // Only the tail of the vector is erased; the Network objects themselves are left untouched.
  networks->erase(first_dropped, networks->end());
}

// "candidate_gather_count" as rounds: a negative count means no further
// round, so a sequence that never makes a port still stops.
int64_t GatherRounds() {
  // Example: a CandidateGatherCount of -3 becomes 0, so the first TCP phase may complete the
  // sequence. A count of 2 keeps it going until step_ / kNumPhases reaches 2, unless a port
  // appears sooner.
  return std::max<int64_t>(VexoGlobalConfig::GetInstance()->CandidateGatherCount, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// BasicPortAllocator

BasicPortAllocator::BasicPortAllocator(rtc::NetworkManager* network_manager,
                                       rtc::PacketSocketFactory* socket_factory,
                                       vrtc::TurnCustomizer* customizer,
                                       RelayPortFactoryInterface* relay_port_factory)
    : network_manager_(network_manager), socket_factory_(socket_factory) {
  // This is checked only in debug builds, yet every session and every GetNetworks call
  // dereferences the manager.
  RTC_DCHECK(network_manager_ != nullptr);
  // When the caller passes no factory, the allocator makes and owns a TurnPortFactory, so
  // relay_port_factory_ is never null after construction. A factory passed in is only pointed to,
  // not owned.
  if (relay_port_factory == nullptr) {
    owned_relay_port_factory_ = std::make_unique<TurnPortFactory>();
    relay_port_factory = owned_relay_port_factory_.get();
  }
  relay_port_factory_ = relay_port_factory;
  // Starts with empty STUN and TURN server lists and the given customizer. Real servers arrive
  // through later SetConfiguration calls.
  SetConfiguration(ServerAddresses(), std::vector<RelayServerConfig>(), 0, false, customizer,
                   absl::nullopt);
}

BasicPortAllocator::~BasicPortAllocator() {
  // Pooled sessions point back at this allocator and its relay factory.
  DiscardCandidatePool();
}

// GetNetworks reads the mask on every call, so a new mask takes effect at the next allocation,
// regathering or network change.
void BasicPortAllocator::SetNetworkIgnoreMask(int network_ignore_mask) {
  network_ignore_mask_ = network_ignore_mask;
}

bool BasicPortAllocator::MdnsObfuscationEnabled() const {
  return network_manager_->GetMdnsResponder() != nullptr;
}

// An explicit policy takes precedence; otherwise the boolean prune_turn_ports() picks priority
// pruning or no pruning. Sessions copy this value once in their constructor, so a later change
// does not reach existing sessions.
vrtc::PortPrunePolicy BasicPortAllocator::turn_port_prune_policy() const {
  if (turn_port_prune_policy_) return *turn_port_prune_policy_;
  return prune_turn_ports() ? vrtc::PRUNE_BASED_ON_PRIORITY : vrtc::NO_PRUNE;
}

PortAllocatorSession* BasicPortAllocator::CreateSessionInternal(const std::string& content_name,
                                                                int component,
                                                                const std::string& ice_ufrag,
                                                                const std::string& ice_pwd) {
  // Every session's regathering signal is wired to CountRegatheringReason before the session is
  // handed back.
  auto* session =
      new BasicPortAllocatorSession(this, content_name, component, ice_ufrag, ice_pwd);
  session->SignalIceRegathering.connect(this, &BasicPortAllocator::CountRegatheringReason);
  return session;
}

void BasicPortAllocator::CountRegatheringReason(PortAllocatorSession* session,
                                                IceRegatheringReason reason) {
  // Regathering in a pooled session is not recorded.
  if (session->pooled()) return;
  // The histogram has 3 buckets. When the lookup returns null, nothing is recorded.
  vrtc::MetricsHistogram* histogram =
      vrtc::GetEnumerationHistogram("VRTC.PeerConnection.IceRegatheringReason", 3);
  if (histogram != nullptr) histogram->Add(static_cast<int>(reason));
}

// ---------------------------------------------------------------------------
// PortConfiguration

PortConfiguration::PortConfiguration(const ServerAddresses& stun_servers,
                                     const std::string& username,
                                     const std::string& password)
    : stun_servers(stun_servers), username(username), password(password) {
  // stun_address takes the first server in the set's order, or stays nil when the set is empty.
  if (!stun_servers.empty()) stun_address = *stun_servers.begin();
}

PortConfiguration::~PortConfiguration() = default;

// Merges the listed STUN servers, the single stun_address, and from each TURN relay its first UDP
// address. Duplicates collapse in the set. GTURN relays and TURN relays with no UDP address add
// nothing.
ServerAddresses AllStunServers(const PortConfiguration& config) {
  ServerAddresses servers = config.stun_servers;
  if (!config.stun_address.IsNil()) servers.insert(config.stun_address);
  for (const RelayServerConfig& relay : config.relays) {
    if (relay.type != RELAY_TURN) continue;
    for (const ProtocolAddress& address : relay.ports) {
      if (address.proto == PROTO_UDP) {
        servers.insert(address.address);
        // Only the first UDP address of each relay is taken.
        break;
      }
    }
  }
  return servers;
}

// ---------------------------------------------------------------------------
// BasicPortAllocatorSession

BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator,
                                                     const std::string& content_name,
                                                     int component,
                                                     const std::string& ice_ufrag,
                                                     const std::string& ice_pwd)
    : PortAllocatorSession(content_name, component, ice_ufrag, ice_pwd, allocator->flags()),
      allocator_(allocator),
      network_thread_(rtc::Thread::Current()),
      socket_factory_(allocator->socket_factory()),
      turn_port_prune_policy_(allocator->turn_port_prune_policy()) {
  // Each session starts the manager's updates here, and its destructor stops them. The first
  // SignalNetworksChanged to arrive is what sets network_manager_started_.
  allocator_->network_manager()->SignalNetworksChanged.connect(
      this, &BasicPortAllocatorSession::HandleNetworksChanged);
  allocator_->network_manager()->StartUpdating();
}

BasicPortAllocatorSession::~BasicPortAllocatorSession() {
  allocator_->network_manager()->StopUpdating();
  // Drops queued messages addressed to this session, so none are delivered after it is gone.
  if (network_thread_ != nullptr) network_thread_->Clear(this);
  // The sequences drop their raw pointers to UDP and TURN ports first, so they hold no pointers to
  // the ports deleted below.
  for (const auto& sequence : sequences_) sequence->ForgetPorts();
  // Ports before their sequences: a sequence owns the shared socket.
  std::list<PortData> ports;
  // The list is swapped out before the deletes. If a port's destruction reaches
  // HandlePortDestroyed, it finds an empty ports_ rather than the list being iterated.
  ports.swap(ports_);
  for (PortData& data : ports) delete data.port();
  configs_.clear();
  sequences_.clear();
}

void BasicPortAllocatorSession::SetCandidateFilter(uint32_t filter) {
  // Setting the same filter again changes nothing.
  if (filter == candidate_filter_) return;
  const uint32_t previous = candidate_filter_;
  candidate_filter_ = filter;
  for (PortData& data : ports_) {
    if (data.error() || data.pruned()) continue;
    const PortData::State saved = data.state();
    bool resignalled = false;
    // A copy: the handlers may look at the port while it is re-signalled.
    const std::vector<Candidate> candidates = data.port()->Candidates();
    for (const Candidate& c : candidates) {
      // A handler may stop the session, and then the remaining candidates are not signalled.
      if (IsStopped()) break;
      // Only candidates that the old filter hid and the new one shows are signalled; candidates
      // the new filter hides are not withdrawn here. Example: going from CF_RELAY to CF_RELAY |
      // CF_HOST re-signals just the host candidates.
      if (!PassesCandidateFilter(c, previous) && PassesCandidateFilter(c, filter)) {
        if (!resignalled) {
          // HandleCandidateReady only takes candidates of gathering ports.
          data.set_state(PortData::STATE_INPROGRESS);
          resignalled = true;
        }
        data.port()->SignalCandidateReady(data.port(), c);
      }
    }
    // A port pruned while it was re-signalled stays pruned.
    if (resignalled && data.inprogress()) data.set_state(saved);
    const bool any_pairable =
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const Candidate& c) { return IsPairableCandidate(c, data.port()); });
    // The flag is only cleared here, never set. Setting it happens in HandleCandidateReady during
    // the re-signalling above.
    if (!any_pairable) data.set_has_pairable_candidate(false);
  }
}

void BasicPortAllocatorSession::StartGettingPorts() {
  // A second call while the session is already running is ignored.
  if (IsGettingPorts()) return;
  state_ = State::RUNNING;
  // With no factory from the allocator, the session makes its own, bound to the network thread,
  // and keeps it for the session's lifetime.
  if (socket_factory_ == nullptr) {
    owned_socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_thread_);
    socket_factory_ = owned_socket_factory_.get();
  }
  // Configuration is built asynchronously on the network thread: MSG_CONFIG_START leads to
  // MSG_CONFIG_READY, which leads to MSG_ALLOCATE.
  network_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("StartGettingPorts"), this, MSG_CONFIG_START);
  RTC_LOG(LS_INFO) << "Start getting ports with turn_port_prune_policy "
                   << static_cast<int>(turn_port_prune_policy_);
}

void BasicPortAllocatorSession::ClearGettingPorts() {
  // Pending allocation is cancelled and every running sequence is halted before MSG_CONFIG_STOP is
  // queued. OnConfigStop therefore sees the sequences already halted and marks ports that are
  // still gathering as errors.
  network_thread_->Clear(this, MSG_ALLOCATE);
  for (const auto& sequence : sequences_) sequence->Halt();
  network_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("ClearGettingPorts"), this, MSG_CONFIG_STOP);
  // StopGettingPorts runs these same steps and then overwrites this state with STOPPED.
  state_ = State::CLEARED;
}

void BasicPortAllocatorSession::StopGettingPorts() {
  ClearGettingPorts();
  state_ = State::STOPPED;
}

void BasicPortAllocatorSession::UpdateNetworksOnce() {
  allocator_->network_manager()->UpdateOnce();
}

void BasicPortAllocatorSession::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_CONFIG_START:
      BuildPortConfiguration();
      break;
    case MSG_CONFIG_READY: {
      // The handler owns the data of a message it takes.
      std::unique_ptr<PortConfiguration> config(static_cast<PortConfiguration*>(msg->pdata));
      // pdata is cleared so the message no longer points at the config, which is now owned here.
      msg->pdata = nullptr;
      OnConfigReady(std::move(config));
      break;
    }
    case MSG_ALLOCATE:
      OnAllocate();
      break;
    case MSG_SEQUENCEOBJECTS_CREATED:
      // Records that DoAllocate has created its sequences. CandidatesAllocationDone reports false
      // until this is set, even when every port has finished.
      allocation_sequences_created_ = true;
      MaybeSignalGatheringDone();
      break;
    case MSG_CONFIG_STOP:
      OnConfigStop();
      break;
    default:
      break;
  }
}

void BasicPortAllocatorSession::BuildPortConfiguration() {
  // Held by a raw pointer until MSG_CONFIG_READY hands it to OnConfigReady as a unique_ptr.
  auto* config = new PortConfiguration(allocator_->stun_servers(), ice_ufrag(), ice_pwd());
  for (const RelayServerConfig& turn_server : allocator_->turn_servers()) {
    config->AddRelay(turn_server);
  }
  ConfigReady(config);
}

void BasicPortAllocatorSession::ConfigReady(PortConfiguration* config) {
  network_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("ConfigReady"), this, MSG_CONFIG_READY,
                        config);
}

void BasicPortAllocatorSession::OnConfigReady(std::unique_ptr<PortConfiguration> config) {
  // Every config is kept until the session is destroyed. DoAllocate gives only the newest one to
  // new sequences, while older sequences keep raw pointers to earlier ones.
  if (config) configs_.push_back(std::move(config));
  network_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("AllocatePorts"), this, MSG_ALLOCATE);
}

void BasicPortAllocatorSession::OnConfigStop() {
  // Any port still gathering when gathering stops is counted as failed, so it no longer holds back
  // completion.
  bool changed = false;
  for (PortData& data : ports_) {
    if (data.inprogress()) {
      data.set_state(PortData::STATE_ERROR);
      changed = true;
    }
  }
  const bool any_stopped = std::any_of(sequences_.begin(), sequences_.end(), [](const auto& s) {
    return s->state() == AllocationSequence::kStopped;
  });
  // Completion is re-checked only when some port changed state or some sequence is in the kStopped
  // state.
  if (changed || any_stopped) MaybeSignalGatheringDone();
}

void BasicPortAllocatorSession::OnAllocate() {
  // Allocation waits for the first network update. allocation_started_ is set either way, so if
  // the update has not yet arrived, HandleNetworksChanged calls DoAllocate when it does.
  if (network_manager_started_ && !IsStopped()) {
    RTC_LOG(LS_INFO) << "DoAllocate  On OnAllocate";
    DoAllocate();
  }
  allocation_started_ = true;
}

std::vector<rtc::Network*> BasicPortAllocatorSession::GetNetworks() {
  rtc::NetworkManager* manager = allocator_->network_manager();
  // Blocked enumeration turns on PORTALLOCATOR_ANY_ADDRESS_ONLY in the session's own flags, and
  // the flag stays on for every later call.
  if (manager->enumeration_permission() == rtc::NetworkManager::ENUMERATION_BLOCKED) {
    set_flags(flags() | PORTALLOCATOR_ANY_ADDRESS_ONLY);
  }
  std::vector<rtc::Network*> networks;
  // When only any-address networks are requested, or the global config forces binding to
  // localhost, the usual network list is not consulted at all.
  if ((flags() & PORTALLOCATOR_ANY_ADDRESS_ONLY) ||
      VexoGlobalConfig::GetInstance()->NetWorkForceBindLocalHost) {
    manager->GetAnyAddressNetworks(&networks);
  } else {
    manager->GetNetworks(&networks);
    // Any-address networks serve as a fallback when no real network is known, and are appended
    // anyway when PORTALLOCATOR_WITH_ANY_ADDRESS_NETWORKS is set.
    if (networks.empty() || (flags() & PORTALLOCATOR_WITH_ANY_ADDRESS_NETWORKS)) {
      std::vector<rtc::Network*> any_address_networks;
      manager->GetAnyAddressNetworks(&any_address_networks);
      networks.insert(networks.end(), any_address_networks.begin(), any_address_networks.end());
    }
  }

  if (flags() & PORTALLOCATOR_OMIT_LINK_LOCAL) {
    FilterNetworks(
        &networks, [](const rtc::Network* n) { return rtc::IPIsLinkLocal(n->prefix()); },
        "link-local");
  }
  const int ignore_mask = allocator_->network_ignore_mask();
  // A network is dropped when its adapter type shares any bit with the mask; a mask of 0 drops
  // nothing.
  FilterNetworks(
      &networks, [ignore_mask](const rtc::Network* n) { return (n->type() & ignore_mask) != 0; },
      "ignored");
  if (flags() & PORTALLOCATOR_OMIT_COSTLY_NETWORKS) {
    // Link-local networks are left out of the lowest-cost search but are still filtered by cost.
    // Example: with costs 10 and 50 the lowest is 10, so 50 > 20 is dropped while a network of
    // cost 20 stays.
    int lowest_cost = kHighestNetworkCost;
    for (const rtc::Network* n : networks) {
      if (!rtc::IPIsLinkLocal(n->GetBestIP())) lowest_cost = std::min<int>(lowest_cost, n->GetCost());
    }
    FilterNetworks(
        &networks,
        [lowest_cost](const rtc::Network* n) {
          return n->GetCost() > lowest_cost + kCostlyNetworkMargin;
        },
        "costly");
  }

  // IPv6 networks are many on some devices; IPv4 ones are never capped.
  const int max_ipv6 = allocator_->max_ipv6_networks();
  int ipv6_seen = 0;
  auto it = networks.begin();
  while (it != networks.end()) {
    if ((*it)->GetBestIP().family() == AF_INET6) {
      // The first max_ipv6 IPv6 networks in the current order survive, and that order may already
      // have been changed by FilterNetworks. A limit of 0 or less drops every IPv6 network.
      if (ipv6_seen >= max_ipv6) {
        it = networks.erase(it);
        continue;
      }
      ++ipv6_seen;
    }
    ++it;
  }
  return networks;
}

void BasicPortAllocatorSession::DoAllocate() {
  // Set when there are no networks, when every port kind is omitted, or when a sequence is
  // created. A pass that only skips networks posts nothing.
  bool done_signal_needed = false;
  const std::vector<rtc::Network*> networks = GetNetworks();
  if (networks.empty()) {
    RTC_LOG(LS_WARNING) << "Machine has no networks; no ports will be allocated";
    done_signal_needed = true;
  } else {
    RTC_LOG(LS_VERBOSE) << "Allocate ports on " << networks.size() << " networks";
    // New sequences get the newest config. Before any config has arrived they get none, and relays
    // are then omitted.
    PortConfiguration* config = configs_.empty() ? nullptr : configs_.back().get();
    for (rtc::Network* network : networks) {
      // A network already served by a sequence that is not marked failed is skipped. Sequences
      // marked failed by HandleNetworksChanged or RegatherNetworks do not block a replacement.
      const bool live = std::any_of(sequences_.begin(), sequences_.end(), [network](const auto& s) {
        return !s->network_failed() && SameNetwork(s->network(), network);
      });
      if (live) {
        RTC_LOG(LS_INFO) << "[NetWork] DoAllocate NetWork: " << network->ToString()
                         << " already Create AllocationSequence";
        continue;
      }
      uint32_t sequence_flags = flags();
      if ((sequence_flags & kAllPortKindsOmitted) == kAllPortKindsOmitted) {
        // Nothing would ever be made.
        done_signal_needed = true;
        break;
      }
      if (config == nullptr || config->relays.empty()) sequence_flags |= PORTALLOCATOR_OMIT_RELAY;
      if (network->GetBestIP().family() == AF_INET6) {
        // IPv6 networks need PORTALLOCATOR_USE_IPV6, and Wi-Fi IPv6 networks also need
        // PORTALLOCATOR_USE_IPV6_ON_WIFI.
        if (!(sequence_flags & PORTALLOCATOR_USE_IPV6)) continue;
        if (network->type() == rtc::ADAPTER_TYPE_WIFI &&
            !(sequence_flags & PORTALLOCATOR_USE_IPV6_ON_WIFI)) {
          continue;
        }
      }
      auto sequence = std::make_unique<AllocationSequence>(this, network, config, sequence_flags);
      // The shared UDP socket is opened before the first phase runs, because that phase's UDP
      // port, and later the UDP TURN ports, bind to it.
      sequence->OpenSharedSocket();
      sequence->SignalSequenceDone.connect(this, &BasicPortAllocatorSession::HandleSequenceDone);
      AllocationSequence* raw = sequence.get();
      sequences_.push_back(std::move(sequence));
      raw->Start();
      // Start only posts the first phase, so the IP is set before that phase runs.
      raw->set_network_ip(network->GetBestIP());
      done_signal_needed = true;
      RTC_LOG(LS_INFO) << "[NetWork] DoAllocate NetWork: " << network->ToString()
                       << " Create AllocationSequence :" << raw << " Session:" << this;
    }
  }
  if (done_signal_needed) {
    network_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("DoAllocate"), this,
                          MSG_SEQUENCEOBJECTS_CREATED);
  }
}

void BasicPortAllocatorSession::HandleNetworksChanged() {
  const std::vector<rtc::Network*> networks = GetNetworks();
  std::vector<rtc::Network*> failed_networks;
  for (const auto& sequence : sequences_) {
    // A sequence whose network has left the current list is marked failed and halted once. Its
    // network is collected so that the ports on it can be pruned.
    if (!sequence->network_failed() && !ContainsNetwork(networks, sequence->network())) {
      sequence->set_network_failed();
      sequence->Halt();
      failed_networks.push_back(sequence->network());
    }
  }
  const std::vector<PortData*> to_prune = PortsOnNetworks(failed_networks);
  if (!to_prune.empty()) {
    RTC_LOG(LS_INFO) << "Prune " << to_prune.size() << " ports because their networks were gone";
    PrunePortsAndWithdrawCandidates(to_prune);
  }
  RTC_LOG(LS_INFO) << "[NetWork] OnNetWorkChanged " << allocation_started_ << " " << IsStopped()
                   << " " << network_manager_started_ << " " << to_prune.size() << " "
                   << sequences_.size();
  for (const rtc::Network* network : networks) {
    RTC_LOG(LS_INFO) << "[NetWork] normal connect " << network->ToString();
  }
  for (const PortData* data : to_prune) {
    RTC_LOG(LS_INFO) << "[NetWork] prune connect" << data->port()->ToString();
  }
  // Observers are told of a switch on every network change, including the first.
  SignalNetworkSwitched(this);

  // Regathering is announced only when the manager had already started. The first change merely
  // performs the DoAllocate that OnAllocate deferred.
  if (allocation_started_ && !IsStopped()) {
    if (network_manager_started_) {
      SignalIceRegathering(this, IceRegatheringReason::NETWORK_CHANGE);
    }
    RTC_LOG(LS_INFO) << "DoAllocate  On OnNetworksChanged";
    DoAllocate();
  }
  if (!network_manager_started_) {
    RTC_LOG(LS_INFO) << "Network manager has started";
    network_manager_started_ = true;
  }
}

void BasicPortAllocatorSession::RegatherOnFailedNetworks() {
  std::vector<rtc::Network*> networks = GetNetworks();
  // Networks are matched by name here, whereas elsewhere they are matched by key. Any port with
  // connections keeps every network of that name out of regathering.
  std::set<std::string> names_with_connections;
  for (const PortData& data : ports_) {
    if (!data.port()->connections().empty()) {
      names_with_connections.insert(data.port()->Network()->name());
    }
  }
  // Only networks whose ports have no connections are regathered. For example, with one network
  // carrying connections and another idle, only the idle one is redone.
  networks.erase(std::remove_if(networks.begin(), networks.end(),
                                [&](const rtc::Network* n) {
                                  return names_with_connections.count(n->name()) != 0;
                                }),
                 networks.end());
  if (networks.empty()) return;
  RTC_LOG(LS_INFO) << "Regather candidates on failed networks";
  RegatherNetworks(networks, IceRegatheringReason::NETWORK_FAILURE);
}

void BasicPortAllocatorSession::RegatherOnAllNetworks() {
  const std::vector<rtc::Network*> networks = GetNetworks();
  if (networks.empty()) return;
  RTC_LOG(LS_INFO) << "Regather candidates on all networks";
  RegatherNetworks(networks, IceRegatheringReason::OCCASIONAL_REFRESH);
}

void BasicPortAllocatorSession::RegatherNetworks(const std::vector<rtc::Network*>& networks,
                                                 IceRegatheringReason reason) {
  // The ports of these networks are pruned below; their sequences must not
  // count as live, or no new ports would be made in their place.
  for (const auto& sequence : sequences_) {
    if (!sequence->network_failed() && ContainsNetwork(networks, sequence->network())) {
      sequence->set_network_failed();
    }
  }
  const std::vector<PortData*> to_prune = PortsOnNetworks(networks);
  if (!to_prune.empty()) {
    RTC_LOG(LS_INFO) << "Prune " << to_prune.size() << " ports";
    PrunePortsAndWithdrawCandidates(to_prune);
  }
  // Without a started allocation and a started manager, ports are pruned but none are made in
  // their place.
  if (allocation_started_ && network_manager_started_ && !IsStopped()) {
    SignalIceRegathering(this, reason);
    RTC_LOG(LS_INFO) << "DoAllocate  On Regather";
    DoAllocate();
  }
}

std::vector<BasicPortAllocatorSession::PortData*> BasicPortAllocatorSession::PortsOnNetworks(
    const std::vector<rtc::Network*>& networks) {
  std::vector<PortData*> found;
  if (networks.empty()) return found;
  for (PortData& data : ports_) {
    // Ports that are already pruned are skipped, so their candidates are not withdrawn twice.
    if (!data.pruned() && ContainsNetwork(networks, data.port()->Network())) {
      found.push_back(&data);
    }
  }
  return found;
}

void BasicPortAllocatorSession::AddGatheredPort(Port* port,
                                                AllocationSequence* sequence,
                                                bool prepare_address) {
  if (port == nullptr) return;
  RTC_LOG(LS_INFO) << "Adding allocated port for " << content_name();
  port->set_content_name(content_name());
  port->set_component(component());
  port->set_generation(generation());
  // Proxy settings are passed on only when a proxy type is set.
  if (allocator_->proxy().type != rtc::PROXY_NONE) {
    port->set_proxy(allocator_->user_agent(), allocator_->proxy());
  }
  port->set_send_retransmit_count_attribute((flags() & PORTALLOCATOR_SEND_RETRANSMIT_COUNT) != 0);
  // The port is recorded before its signals connect and before PrepareAddress, so candidates
  // signalled during PrepareAddress find their PortData through FindPort.
  ports_.emplace_back(port, sequence);
  port->SignalCandidateReady.connect(this, &BasicPortAllocatorSession::HandleCandidateReady);
  port->SignalCandidateError.connect(this, &BasicPortAllocatorSession::HandleCandidateError);
  port->SignalPortComplete.connect(this, &BasicPortAllocatorSession::HandlePortComplete);
  port->SignalDestroyed.connect(this, &BasicPortAllocatorSession::HandlePortDestroyed);
  port->SignalPortError.connect(this, &BasicPortAllocatorSession::HandlePortError);
  RTC_LOG(LS_INFO) << port->ToString() << ": Added port to allocator";
  // Legacy relay ports pass false here and start gathering only after their servers are appended.
  if (prepare_address) port->PrepareAddress();
}

// The TCP phase uses this to end a sequence once it has produced any port. Ports removed through
// destruction no longer count.
bool BasicPortAllocatorSession::HasPortFrom(const AllocationSequence* sequence) const {
  return std::any_of(ports_.begin(), ports_.end(),
                     [sequence](const PortData& data) { return data.sequence() == sequence; });
}

BasicPortAllocatorSession::PortData* BasicPortAllocatorSession::FindPort(
    const PortInterface* port) {
  for (PortData& data : ports_) {
    if (static_cast<const PortInterface*>(data.port()) == port) return &data;
  }
  return nullptr;
}

void BasicPortAllocatorSession::HandleCandidateReady(Port* port, const Candidate& c) {
  PortData* data = FindPort(port);
  // Candidates from ports this session no longer tracks are dropped.
  if (data == nullptr) return;
  RTC_LOG(LS_INFO) << port->ToString() << ": Gathered candidate: " << c.ToSensitiveString();
  if (!data->inprogress()) {
    RTC_LOG(LS_WARNING) << "Discarding candidate because port is already done gathering.";
    return;
  }
  bool pruned = false;
  // Only the first pairable candidate of a port enters this block; later ones skip it.
  if (IsPairableCandidate(c, port) && !data->has_pairable_candidate()) {
    data->set_has_pairable_candidate(true);
    if (port->Type() == RELAY_PORT_TYPE) {
      if (turn_port_prune_policy_ == vrtc::PRUNE_BASED_ON_PRIORITY) {
        pruned = PruneWeakerTurnPorts(port);
      } else if (turn_port_prune_policy_ == vrtc::KEEP_FIRST_READY) {
        pruned = PruneLaterTurnPort(data);
      }
    }
    // A port that its own TURN comparison just pruned is never announced as ready.
    if (!data->pruned()) {
      RTC_LOG(LS_INFO) << port->ToString() << ": Port ready.";
      SignalPortReady(this, port);
      if (port->state() == Port::INIT) port->KeepAliveUntilPruned();
    }
  }
  // Each candidate is handed out sanitized, in its own signal, and only when the port counts as
  // ready and the current filter passes.
  if (data->ready() && PassesCandidateFilter(c, candidate_filter_)) {
    SignalCandidatesReady(this, std::vector<Candidate>{allocator_->SanitizeCandidate(c)});
  } else {
    RTC_LOG(LS_INFO) << "Discarding candidate because it doesn't match filter.";
  }
  // Pruning may have removed the last port still holding up completion, so completion is checked
  // again.
  if (pruned) MaybeSignalGatheringDone();
}

void BasicPortAllocatorSession::HandleCandidateError(Port* /*port*/,
                                                     const IceCandidateErrorEvent& event) {
  SignalCandidateError(this, event);
}

bool BasicPortAllocatorSession::PruneWeakerTurnPorts(Port* newly_pairable_turn_port) {
  // Ports are compared only against others with the same network name, so TURN ports on other
  // networks are unaffected.
  const std::string& network_name = newly_pairable_turn_port->Network()->name();
  const Port* best_turn_port = nullptr;
  for (const PortData& data : ports_) {
    if (data.port()->Network()->name() == network_name && data.port()->Type() == RELAY_PORT_TYPE &&
        data.ready() &&
        (best_turn_port == nullptr || ComparePortPreference(data.port(), best_turn_port) > 0)) {
      best_turn_port = data.port();
    }
  }
  // RTC_CHECK aborts the process if no ready TURN port exists on this network.
  RTC_CHECK(best_turn_port != nullptr);

  bool pruned = false;
  std::vector<PortData*> to_prune;
  for (PortData& data : ports_) {
    if (data.port()->Network()->name() == network_name && data.port()->Type() == RELAY_PORT_TYPE &&
        !data.pruned() && ComparePortPreference(data.port(), best_turn_port) < 0) {
      pruned = true;
      if (data.port() == newly_pairable_turn_port) {
        // Its candidate was never signalled; nothing to withdraw.
        data.Prune();
      } else {
        to_prune.push_back(&data);
      }
    }
  }
  if (!to_prune.empty()) {
    RTC_LOG(LS_INFO) << "Prune " << to_prune.size() << " low-priority TURN ports";
    PrunePortsAndWithdrawCandidates(to_prune);
  }
  return pruned;
}

bool BasicPortAllocatorSession::PruneLaterTurnPort(PortData* data) {
  // The first ready TURN port on a network wins, and any later one is pruned as soon as it becomes
  // pairable.
  const std::string& network_name = data->port()->Network()->name();
  for (const PortData& other : ports_) {
    if (&other != data && other.port()->Network()->name() == network_name &&
        other.port()->Type() == RELAY_PORT_TYPE && other.ready()) {
      RTC_LOG(LS_INFO) << "Port pruned: " << data->port()->ToString();
      data->Prune();
      return true;
    }
  }
  return false;
}

void BasicPortAllocatorSession::PrunePortsAndWithdrawCandidates(
    const std::vector<PortData*>& port_data_list) {
  std::vector<PortInterface*> pruned_ports;
  std::vector<Candidate> removed_candidates;
  for (PortData* data : port_data_list) {
    // Every listed port is pruned and reported. Only ports that had a pairable candidate get their
    // filtered candidates withdrawn, and clearing the flag means a second prune withdraws nothing.
    data->Prune();
    pruned_ports.push_back(data->port());
    if (data->has_pairable_candidate()) {
      AppendFilteredCandidates(*data, &removed_candidates);
      data->set_has_pairable_candidate(false);
    }
  }
  if (!pruned_ports.empty()) SignalPortsPruned(this, pruned_ports);
  if (!removed_candidates.empty()) {
    RTC_LOG(LS_INFO) << "Removed " << removed_candidates.size() << " candidates";
    SignalCandidatesRemoved(this, removed_candidates);
  }
}

void BasicPortAllocatorSession::HandlePortComplete(Port* port) {
  RTC_LOG(LS_INFO) << port->ToString() << ": Port completed gathering candidates.";
  PortData* data = FindPort(port);
  // Reports from unknown ports, or from ports no longer in progress, are ignored.
  if (data == nullptr || !data->inprogress()) return;
  data->set_state(PortData::STATE_COMPLETE);
  MaybeSignalGatheringDone();
}

void BasicPortAllocatorSession::HandlePortError(Port* port) {
  RTC_LOG(LS_INFO) << port->ToString() << ": Port encountered error while gathering candidates.";
  PortData* data = FindPort(port);
  if (data == nullptr || !data->inprogress()) return;
  data->set_state(PortData::STATE_ERROR);
  MaybeSignalGatheringDone();
}

void BasicPortAllocatorSession::HandlePortDestroyed(PortInterface* port) {
  // The loop returns right after erasing, so the invalidated iterator is never advanced.
  for (auto it = ports_.begin(); it != ports_.end(); ++it) {
    if (static_cast<PortInterface*>(it->port()) == port) {
      ports_.erase(it);
      RTC_LOG(LS_INFO) << port->ToString() << ": Removed port from allocator (" << ports_.size()
                       << " remaining)";
      return;
    }
  }
}

void BasicPortAllocatorSession::HandleSequenceDone(AllocationSequence* /*sequence*/) {
  MaybeSignalGatheringDone();
}

bool BasicPortAllocatorSession::CandidatesAllocationDone() const {
  // Example: with one sequence completed, one halted and no port gathering, gathering is done;
  // with one sequence still kRunning, it is not.
  if (!allocation_sequences_created_) return false;
  for (const auto& sequence : sequences_) {
    if (sequence->state() == AllocationSequence::kRunning) return false;
  }
  return std::none_of(ports_.begin(), ports_.end(),
                      [](const PortData& data) { return data.inprogress(); });
}

void BasicPortAllocatorSession::MaybeSignalGatheringDone() {
  if (!CandidatesAllocationDone()) return;
  if (pooled()) {
    RTC_LOG(LS_INFO) << "All candidates gathered for pooled session.";
  } else {
    RTC_LOG(LS_INFO) << "All candidates gathered for " << content_name() << ":" << component()
                     << ":" << generation();
  }
  SignalCandidatesAllocationDone(this);
}

bool BasicPortAllocatorSession::PassesCandidateFilter(const Candidate& c, uint32_t filter) {
  const rtc::IPAddress& ip = c.address().ipaddr();
  // A candidate on an any address never passes a filter; IsPairableCandidate handles that case
  // separately.
  if (rtc::IPIsAny(ip)) return false;
  if (c.type() == RELAY_PORT_TYPE) return (filter & CF_RELAY) != 0;
  if (c.type() == STUN_PORT_TYPE) return (filter & CF_REFLEXIVE) != 0;
  if (c.type() == LOCAL_PORT_TYPE) {
    // A public host address is what a reflexive one would show anyway.
    if ((filter & CF_REFLEXIVE) && !rtc::IPIsPrivate(ip)) return true;
    // Example: with CF_REFLEXIVE alone, a host candidate on a public address passes and one on a
    // private address does not.
    return (filter & CF_HOST) != 0;
  }
  return false;
}

bool BasicPortAllocatorSession::IsPairableCandidate(const Candidate& c, const Port* port) const {
  if (PassesCandidateFilter(c, candidate_filter_)) return true;
  // With enumeration off, checks still go out from the "any" address of a
  // shared socket or a TCP port, unless host candidates are off altogether.
  const bool any_address = rtc::IPIsAny(c.address().ipaddr());
  const bool can_ping_from = port->SharedSocket() || c.protocol() == TCP_PROTOCOL_NAME;
  return any_address && can_ping_from && (candidate_filter_ & CF_HOST) != 0;
}

void BasicPortAllocatorSession::AppendFilteredCandidates(
    const PortData& data,
    std::vector<Candidate>* candidates) const {
  // Each candidate that passes is sanitized through the allocator before it is appended.
  for (const Candidate& c : data.port()->Candidates()) {
    if (PassesCandidateFilter(c, candidate_filter_)) {
      candidates->push_back(allocator_->SanitizeCandidate(c));
    }
  }
}

std::vector<PortInterface*> BasicPortAllocatorSession::ReadyPorts() const {
  std::vector<PortInterface*> ports;
  for (const PortData& data : ports_) {
    if (data.ready()) ports.push_back(data.port());
  }
  return ports;
}

std::vector<Candidate> BasicPortAllocatorSession::ReadyCandidates() const {
  std::vector<Candidate> candidates;
  for (const PortData& data : ports_) {
    if (data.ready()) AppendFilteredCandidates(data, &candidates);
  }
  return candidates;
}

void BasicPortAllocatorSession::GetCandidateStatsFromReadyPorts(
    std::vector<CandidateStats>* candidate_stats_list) const {
  RTC_CHECK(candidate_stats_list != nullptr);
  for (const PortData& data : ports_) {
    if (!data.ready()) continue;
    absl::optional<StunStats> stun_stats;
    data.port()->GetStunStats(&stun_stats);
    for (const Candidate& c : data.port()->Candidates()) {
      // Every candidate of a ready port gets that port's STUN stats, and candidate_filter_ is not
      // applied here.
      CandidateStats stats(allocator_->SanitizeCandidate(c));
      stats.stun_stats = stun_stats;
      candidate_stats_list->push_back(std::move(stats));
    }
  }
}

void BasicPortAllocatorSession::SetStunKeepaliveIntervalForReadyPorts(
    const absl::optional<int>& stun_keepalive_interval) {
  for (const PortData& data : ports_) {
    if (!data.ready()) continue;
    Port* port = data.port();
    // STUN ports and UDP host ports are both handled through a cast to UDPPort.
    if (port->Type() == STUN_PORT_TYPE ||
        (port->Type() == LOCAL_PORT_TYPE && port->GetProtocol() == PROTO_UDP)) {
      static_cast<UDPPort*>(port)->set_stun_keepalive_delay(stun_keepalive_interval);
    }
  }
}

void BasicPortAllocatorSession::PruneAllPorts() {
  // Marks every port pruned, without signalling SignalPortsPruned and without withdrawing any
  // candidates.
  for (PortData& data : ports_) data.Prune();
}

void BasicPortAllocatorSession::UpdateIceParametersInternal() {
  // Existing ports take on the new content name and ICE credentials in place.
  for (PortData& data : ports_) {
    data.port()->set_content_name(content_name());
    data.port()->SetIceParameters(component(), ice_ufrag(), ice_pwd());
  }
}

// ---------------------------------------------------------------------------
// AllocationSequence

AllocationSequence::AllocationSequence(BasicPortAllocatorSession* session,
                                       rtc::Network* network,
                                       PortConfiguration* config,
                                       uint32_t flags)
    : session_(session), network_(network), config_(config), flags_(flags) {}

AllocationSequence::~AllocationSequence() {
  // Drops pending phase messages so none reach the sequence after destruction.
  session_->network_thread()->Clear(this);
}

void AllocationSequence::OpenSharedSocket() {
  // Without the shared-socket flag, udp_socket_ stays null and every port opens its own socket.
  if (!(flags_ & PORTALLOCATOR_ENABLE_SHARED_SOCKET)) return;
  BasicPortAllocator* allocator = session_->allocator();
  // Binds to the network's best IP with port 0 and the allocator's port range. If the result is
  // null, sharing is off for this sequence and MakeUdpPorts opens its own socket.
  udp_socket_.reset(session_->socket_factory()->CreateUdpSocket(
      rtc::SocketAddress(network_->GetBestIP(), 0), static_cast<uint16_t>(allocator->min_port()),
      static_cast<uint16_t>(allocator->max_port())));
  if (udp_socket_) {
    // Packets arriving on the shared socket go to DispatchSharedSocketPacket, which routes them to
    // a TURN port or the UDP port.
    udp_socket_->SignalReadPacket.connect(this, &AllocationSequence::DispatchSharedSocketPacket);
  }
}

void AllocationSequence::Start() {
  // The first phase is posted with no delay.
  state_ = kRunning;
  session_->network_thread()->Post(RTC_FROM_HERE_WITH_FUNCTION("Start"), this,
                                   MSG_ALLOCATION_PHASE);
}

void AllocationSequence::Halt() {
  // Only a running sequence can be halted; a completed one keeps its state. The kStopped check in
  // OnConfigStop therefore sees only halted sequences.
  if (state_ != kRunning) return;
  state_ = kStopped;
  session_->network_thread()->Clear(this, MSG_ALLOCATION_PHASE);
}

void AllocationSequence::ForgetPorts() {
  // Also resets the UDP retry bookkeeping, so a later UDP phase counts its retries from zero.
  udp_port_ = nullptr;
  turn_ports_.clear();
  udp_retries_ = 0;
  udp_creation_failed_ = false;
}

void AllocationSequence::OnMessage(rtc::Message* msg) {
  if (msg->message_id != MSG_ALLOCATION_PHASE) return;
  // A mode of 1 makes TCP ports together with the UDP phase; any other value leaves them to the
  // TCP phase.
  const int32_t mode = VexoGlobalConfig::GetInstance()->OptimizeForPortAllocator;
  // step_ counts phases across rounds. With three phases, step 4 is the relay phase of round 1.
  const int phase = step_ % kNumPhases;
  RTC_LOG(LS_INFO) << network_->ToString() << ": Allocation Phase=" << kPhaseNames[phase];

  switch (phase) {
    case PHASE_UDP: {
      MakeUdpPorts();
      const int64_t max_retries = VexoGlobalConfig::GetInstance()->UdpBindFailRetryCount;
      // A retry re-runs the UDP phase after kUdpRetryDelayMs without advancing step_, and STUN and
      // TCP wait. A success does not reset udp_retries_, so the limit covers all rounds of the
      // sequence together.
      if (udp_creation_failed_ && udp_retries_ < max_retries && state_ == kRunning) {
        ++udp_retries_;
        RTC_LOG(LS_INFO) << "AllocationSequence: UDP port creation failed, retrying "
                         << udp_retries_ << "/" << max_retries;
        session_->network_thread()->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("OnMessage"),
                                                kUdpRetryDelayMs, this, MSG_ALLOCATION_PHASE);
        // Returning here skips ScheduleNextStep, so the retry is the only phase message queued.
        return;
      }
      MakeStunPorts();
      if (mode == 1) {
        MakeTcpPorts();
        // Records the round, so the TCP phase of the same round does not make a second TCP port.
        tcp_made_in_round_ = step_ / kNumPhases;
      }
      break;
    }
    case PHASE_RELAY:
      MakeRelayPorts();
      break;
    case PHASE_TCP: {
      // Made already with this round's UDP phase.
      if (tcp_made_in_round_ != step_ / kNumPhases) MakeTcpPorts();
      const bool has_port = session_->HasPortFrom(this);
      // The sequence completes when its rounds run out or once it has any port; otherwise another
      // round begins.
      if (step_ / kNumPhases >= GatherRounds() || has_port) {
        RTC_LOG(LS_INFO) << "AllocationSequence: Stop AllocationSequence " << step_
                         << " RetryCount:" << VexoGlobalConfig::GetInstance()->CandidateGatherCount
                         << " IsAllocationSequenceHasPort:" << has_port;
        state_ = kCompleted;
      }
      break;
    }
    default:
      break;
  }
  ScheduleNextStep();
}

void AllocationSequence::ScheduleNextStep() {
  // A halted or completed sequence clears its queued phase and tells the session, which re-checks
  // completion.
  if (state_ != kRunning) {
    session_->network_thread()->Clear(this, MSG_ALLOCATION_PHASE);
    SignalSequenceDone(this);
    return;
  }
  // Every mode goes on through the relay and TCP phases: repeating the UDP
  // phase would open new sockets every second on every network.
  const int phase = step_ % kNumPhases;
  // Example: after the TCP phase the wait is kRoundDelayMs before the next round's UDP phase;
  // after the UDP or relay phase it is the allocator's step delay.
  const int delay_ms =
      phase == PHASE_TCP ? kRoundDelayMs : static_cast<int>(session_->allocator()->step_delay());
  ++step_;
  session_->network_thread()->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("OnMessage"), delay_ms, this,
                                          MSG_ALLOCATION_PHASE);
}

void AllocationSequence::MakeUdpPorts() {
  if (flags_ & PORTALLOCATOR_OMIT_UDP) {
    RTC_LOG(LS_VERBOSE) << "AllocationSequence: UDP ports disabled, skipping.";
    return;
  }
  BasicPortAllocator* allocator = session_->allocator();
  const bool emit_local_for_any_address = !(flags_ & PORTALLOCATOR_OMIT_DEFAULT_LOCAL);
  UDPPort* port = nullptr;
  if ((flags_ & PORTALLOCATOR_ENABLE_SHARED_SOCKET) && udp_socket_) {
    port = UDPPort::Create(session_->network_thread(), session_->socket_factory(), network_,
                           udp_socket_.get(), session_->ice_ufrag(), session_->ice_pwd(),
                           allocator->origin(), emit_local_for_any_address);
  } else {
    port = UDPPort::Create(session_->network_thread(), session_->socket_factory(), network_,
                           static_cast<uint16_t>(allocator->min_port()),
                           static_cast<uint16_t>(allocator->max_port()), session_->ice_ufrag(),
                           session_->ice_pwd(), allocator->origin(), emit_local_for_any_address);
  }
  // A failed creation only sets udp_creation_failed_; OnMessage decides whether to retry.
  if (port == nullptr) {
    udp_creation_failed_ = true;
    RTC_LOG(LS_WARNING) << "AllocationSequence: UDP port creation failed, retry count: "
                        << udp_retries_;
    return;
  }
  udp_creation_failed_ = false;
  port->set_stun_keepalive_delay(allocator->stun_candidate_keepalive_interval());
  // Only a port on the shared socket is tracked for dispatch and handed every known STUN server.
  // MakeStunPorts makes no separate STUN port whenever the shared-socket flag is set.
  if (port->SharedSocket()) {
    udp_port_ = port;
    port->SignalDestroyed.connect(this, &AllocationSequence::ForgetDestroyedPort);
    if (!(flags_ & PORTALLOCATOR_OMIT_STUN) && config_ != nullptr) {
      const ServerAddresses servers = AllStunServers(*config_);
      if (!servers.empty()) {
        RTC_LOG(LS_INFO)
            << "AllocationSequence: UDPPort will be handling the STUN candidate generation.";
        port->set_server_addresses(servers);
      }
    }
  }
  session_->AddGatheredPort(port, this, true);
}

void AllocationSequence::MakeStunPorts() {
  if (flags_ & PORTALLOCATOR_OMIT_STUN) {
    RTC_LOG(LS_VERBOSE) << "AllocationSequence: STUN ports disabled, skipping.";
    return;
  }
  if (flags_ & PORTALLOCATOR_ENABLE_SHARED_SOCKET) {
    RTC_LOG(LS_VERBOSE)
        << "AllocationSequence: PORTALLOCATOR_ENABLE_SHARED_SOCKET enable, skipping.";
    return;
  }
  // Without a config no STUN server is known, and no STUN port is made.
  const ServerAddresses servers = config_ ? AllStunServers(*config_) : ServerAddresses();
  if (servers.empty()) {
    RTC_LOG(LS_WARNING) << "AllocationSequence: No STUN server configured, skipping.";
    return;
  }
  BasicPortAllocator* allocator = session_->allocator();
  StunPort* port = StunPort::Build(
      session_->network_thread(), session_->socket_factory(), network_,
      static_cast<uint16_t>(allocator->min_port()), static_cast<uint16_t>(allocator->max_port()),
      session_->ice_ufrag(), session_->ice_pwd(), servers, allocator->origin(),
      allocator->stun_candidate_keepalive_interval());
  if (port != nullptr) session_->AddGatheredPort(port, this, true);
}

void AllocationSequence::MakeRelayPorts() {
  if (flags_ & PORTALLOCATOR_OMIT_RELAY) {
    RTC_LOG(LS_VERBOSE) << "AllocationSequence: Relay ports disabled, skipping.";
    return;
  }
  if (config_ == nullptr || config_->relays.empty()) {
    RTC_LOG(LS_WARNING) << "AllocationSequence: No relay server configured, skipping.";
    return;
  }
  // Relay types other than TURN and GTURN are ignored.
  for (const RelayServerConfig& relay : config_->relays) {
    if (relay.type == RELAY_TURN) {
      MakeTurnPorts(relay);
    } else if (relay.type == RELAY_GTURN) {
      MakeLegacyRelayPort(relay);
    }
  }
}

void AllocationSequence::MakeTurnPorts(const RelayServerConfig& config) {
  BasicPortAllocator* allocator = session_->allocator();
  for (const ProtocolAddress& server : config.ports) {
    // PORTALLOCATOR_OMIT_UDP_RELAY drops only the UDP server entries; entries with other protocols
    // still get ports.
    if (server.proto == PROTO_UDP && (flags_ & PORTALLOCATOR_OMIT_UDP_RELAY)) continue;
    const int server_family = server.address.family();
    // A server of unspecified family matches any network. Otherwise the server and the network's
    // best IP must share a family; for example, an IPv6 server is skipped on an IPv4 network.
    if (server_family != AF_UNSPEC && server_family != network_->GetBestIP().family()) {
      RTC_LOG(LS_INFO) << "Server and local address families are not compatible. Server address: "
                       << server.address.ipaddr().ToSensitiveString()
                       << " Local address: " << network_->GetBestIP().ToSensitiveString();
      continue;
    }
    CreateRelayPortArgs args;
    args.network_thread = session_->network_thread();
    args.socket_factory = session_->socket_factory();
    args.network = network_;
    args.server_address = &server;
    args.config = &config;
    args.username = session_->ice_ufrag();
    args.password = session_->ice_pwd();
    args.origin = allocator->origin();
    args.turn_customizer = allocator->turn_customizer();

    std::unique_ptr<TurnPort> port;
    // Only UDP TURN servers use the shared socket. Those ports are listed in turn_ports_ so that
    // DispatchSharedSocketPacket can route packets to them.
    if ((flags_ & PORTALLOCATOR_ENABLE_SHARED_SOCKET) && server.proto == PROTO_UDP &&
        udp_socket_) {
      port = allocator->relay_port_factory()->CreateOnSharedSocket(args, udp_socket_.get());
      if (port) {
        turn_ports_.push_back(port.get());
        port->SignalDestroyed.connect(this, &AllocationSequence::ForgetDestroyedPort);
      }
    } else {
      port = allocator->relay_port_factory()->CreateWithPortRange(args, allocator->min_port(),
                                                                  allocator->max_port());
    }
    if (!port) {
      RTC_LOG(LS_WARNING) << "Failed to create relay port with "
                          << server.address.ToSensitiveString();
      continue;
    }
    // Ownership passes to the session, whose destructor deletes the ports it still holds.
    session_->AddGatheredPort(port.release(), this, true);
  }
}

void AllocationSequence::MakeLegacyRelayPort(const RelayServerConfig& config) {
  BasicPortAllocator* allocator = session_->allocator();
  // The credentials come from the session's config_, not from the relay entry passed in.
  RelayPort* port = RelayPort::Create(
      session_->network_thread(), session_->socket_factory(), network_,
      static_cast<uint16_t>(allocator->min_port()), static_cast<uint16_t>(allocator->max_port()),
      config_->username, config_->password);
  if (port == nullptr) {
    RTC_LOG(LS_WARNING) << "AllocationSequence: Relay port creation failed.";
    return;
  }
  // Added before its servers are known, gathered only once it has them.
  session_->AddGatheredPort(port, this, false);
  for (const ProtocolAddress& server : config.ports) {
    port->AppendServerAddress(server);
    port->AppendExternalAddress(server);
  }
  port->PrepareAddress();
}

void AllocationSequence::MakeTcpPorts() {
  if (flags_ & PORTALLOCATOR_OMIT_TCP) {
    RTC_LOG(LS_VERBOSE) << "AllocationSequence: TCP ports disabled, skipping.";
    return;
  }
  BasicPortAllocator* allocator = session_->allocator();
  TCPPort* port = TCPPort::Create(
      session_->network_thread(), session_->socket_factory(), network_,
      static_cast<uint16_t>(allocator->min_port()), static_cast<uint16_t>(allocator->max_port()),
      session_->ice_ufrag(), session_->ice_pwd(), allocator->allow_tcp_listen());
  if (port != nullptr) session_->AddGatheredPort(port, this, true);
}

void AllocationSequence::DispatchSharedSocketPacket(rtc::AsyncPacketSocket* socket,
                                                    const char* data,
                                                    size_t size,
                                                    const rtc::SocketAddress& remote_addr,
                                                    const int64_t& packet_time_us) {
  bool turn_port_accepted = false;
  // TURN ports that accept the sender get the first try, and the first one that handles the packet
  // ends the dispatch.
  for (TurnPort* port : turn_ports_) {
    if (!port->CanHandleIncomingPacketsFrom(remote_addr)) continue;
    if (port->HandleIncomingPacket(socket, data, size, remote_addr, packet_time_us)) return;
    turn_port_accepted = true;
  }
  if (udp_port_ == nullptr) return;
  // A TURN server is often a STUN server too: its binding responses go to
  // the UDP port; anything else from it is not the UDP port's business.
  if (!turn_port_accepted || udp_port_->server_addresses().count(remote_addr) != 0) {
    // Example: a packet from an address no TURN port claims goes to the UDP port. A packet from a
    // TURN server goes to the UDP port only when that server is also among the UDP port's STUN
    // servers.
    udp_port_->HandleIncomingPacket(socket, data, size, remote_addr, packet_time_us);
  }
}

void AllocationSequence::ForgetDestroyedPort(PortInterface* port) {
  // A destroyed port is removed from whichever list holds it, so dispatch never reaches it again.
  if (udp_port_ != nullptr && static_cast<PortInterface*>(udp_port_) == port) {
    udp_port_ = nullptr;
    return;
  }
  auto it = std::find_if(turn_ports_.begin(), turn_ports_.end(),
                         [port](TurnPort* p) { return static_cast<PortInterface*>(p) == port; });
  if (it != turn_ports_.end()) {
    turn_ports_.erase(it);
    return;
  }
  RTC_LOG(LS_ERROR) << "Unexpected OnPortDestroyed for nonexistent port.";
}

}  // namespace rtcmedia
