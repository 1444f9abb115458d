/*
 * Keeps the device's networks current. BasicNetworkManager reads the interfaces with getifaddrs
 * and turns each running IPv4 or IPv6 address into a Network, grouped by a key built from name,
 * prefix (or address) and prefix length. NetworkManagerBase::MergeNetworkList folds each
 * enumeration into a map that owns every network ever seen: it reuses known networks, marks
 * missing ones inactive, then sorts the current ones and gives them preferences. Updates run on
 * the thread that called StartUpdating, from a self-reposting poll message, from platform monitor
 * callbacks and from UpdateOnce. Each update also probes the route per family to learn the default
 * local addresses; when no enumerated network holds them, it reports an event and may append
 * synthetic networks.
 */
#include "rtc_base/network.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "rtc_base/async_socket.h"
#include "rtc_base/ifaddrs_converter.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/netlink_ifaddrs.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

// Message ids on the manager's thread.
constexpr uint32_t kUpdateNetworksMessage = 1;
// Lets a later StartUpdating caller hear about the current networks without running a new
// enumeration.
constexpr uint32_t kSignalNetworksMessage = 2;
// A single update asked for by UpdateOnce. A message rather than a task, so
// that destroying the manager drops it.
constexpr uint32_t kUpdateOnceMessage = 3;

// The first network in sort order gets 127, and each one after it gets one less, down to 0.
constexpr int kHighestNetworkPreference = 127;
// Used only as the destination port of a UDP connect. The connect chooses a route but sends
// nothing.
constexpr int kRouteProbePort = 53;
constexpr char kPublicIPv4Host[] = "8.8.8.8";
constexpr char kPublicIPv6Host[] = "2001:4860:4860::8888";

// Raised when the route probe's local address is not the best address of
// any network.
constexpr char kDefaultAddressNotFoundEvent[] = "34000006";

// Read from the global configuration on every call. When it is true, each address gets its own
// key, so two addresses in one /24 become two networks instead of one.
bool KeyByAddress() {
  return VexoGlobalConfig::GetInstance()->NetworkMakeIpKey;
}

// The description up to its first space.
std::string ShortDescription(const std::string& description) {
  // If there is no space, find returns npos and substr keeps the whole string. For example, "wlan0
  // foo" gives "wlan0" and "eth0" stays "eth0".
  return description.substr(0, description.find(' '));
}

// `name` is `word` followed only by decimal digits (possibly none).
bool MatchesWordAndNumber(const std::string& name, const char* word) {
  const size_t word_length = strlen(word);
  // compare clamps the length to the name, so a name shorter than `word` compares unequal and is
  // rejected.
  if (name.compare(0, word_length, word) != 0 || name.size() < word_length) {
    return false;
  }
  // An empty tail passes all_of. So "eth" and "eth0" match "eth", while "ethx" and "eth0.100" do
  // not.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(word_length), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Each word is tried with the full word-plus-digits rule. So "rmnet_data3" fails on "rmnet",
// because "_data3" is not all digits, and then matches "rmnet_data".
bool MatchesAnyWord(const std::string& name, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (MatchesWordAndNumber(name, word)) {
      return true;
    }
  }
  return false;
}

// A modified EUI-64 interface identifier with the universal bit set: the
// address carries the hardware address, so it is not used.
bool IsUniversalEui64(const IPAddress& ip) {
  // Bytes 8 to 15 are the interface identifier. In modified EUI-64 form, bytes 11 and 12 are the
  // inserted FF FE, and bit 0x02 of byte 8 is the universal/local bit.
  const in6_addr address = ip.ipv6_address();
  return (address.s6_addr[8] & 0x02) != 0 && address.s6_addr[11] == 0xFF &&
         address.s6_addr[12] == 0xFE;
}

// Ordering for std::sort of the current list: adapter type in ascending enum order, then higher
// precedence of the best address first, then key as the last tie-break.
bool SortNetworks(const Network* a, const Network* b) {
  if (a->type() != b->type()) {
    return a->type() < b->type();
  }
  const int precedence_a = IPAddressPrecedence(a->GetBestIP());
  const int precedence_b = IPAddressPrecedence(b->GetBestIP());
  if (precedence_a != precedence_b) {
    return precedence_a > precedence_b;
  }
  return a->key() < b->key();
}

// Groups an enumeration by interface: by name, then prefix length, then
// prefix.
bool CompareNetworks(const Network* a, const Network* b) {
  // The merge runs this with stable_sort, so networks that compare equal keep their enumeration
  // order. The first one per key is the one that is kept.
  if (a->name() != b->name()) {
    return a->name() < b->name();
  }
  if (a->prefix_length() != b->prefix_length()) {
    return a->prefix_length() < b->prefix_length();
  }
  return a->prefix() < b->prefix();
}

}  // namespace

std::string MakeNetworkKey(const std::string& name, const IPAddress& prefix, int prefix_length,
                           const IPAddress& address) {
  return name + "%" + (KeyByAddress() ? address.ToString() : prefix.ToString()) + "/" +
         std::to_string(prefix_length);
}

// NetworkManager ------------------------------------------------------------

NetworkManager::NetworkManager() = default;
NetworkManager::~NetworkManager() = default;

// No default address is known at this level. NetworkManagerBase answers from the addresses that
// the route probe stored.
bool NetworkManager::GetDefaultLocalAddress(int /*family*/, IPAddress* /*ipaddr*/) const {
  return false;
}

void NetworkManager::Initialize() {}

NetworkManager::EnumerationPermission NetworkManager::enumeration_permission() const {
  return ENUMERATION_ALLOWED;
}

NetworkMonitorInterface* NetworkManager::GetNetworkMonitor() {
  return nullptr;
}

// Adds nothing. NetworkManagerBase appends two wildcard networks.
void NetworkManager::GetAnyAddressNetworks(NetworkList* /*networks*/) {}

void NetworkManager::DumpNetworks() {}

MdnsResponderInterface* NetworkManager::GetMdnsResponder() const {
  return nullptr;
}

// NetworkManagerBase --------------------------------------------------------

NetworkManagerBase::NetworkManagerBase() = default;
NetworkManagerBase::~NetworkManagerBase() = default;

// Does nothing here. BasicNetworkManager posts a one-off update when it is started.
void NetworkManagerBase::UpdateOnce() {}

NetworkManager::EnumerationPermission NetworkManagerBase::enumeration_permission() const {
  return enumeration_permission_;
}

// The extras are appended after the sorted enumerated networks, so they always come last whatever
// their type.
void NetworkManagerBase::GetNetworks(NetworkList* networks) const {
  *networks = networks_;
  networks->insert(networks->end(), extra_networks_.begin(), extra_networks_.end());
}

// Both wildcard networks are made on the first call and kept for the manager's life, so every call
// hands out the same pointers. They have prefix length 0 and type ANY, which gives them the
// highest cost.
void NetworkManagerBase::GetAnyAddressNetworks(NetworkList* networks) {
  if (!ipv4_any_address_network_) {
    const IPAddress ipv4_any = GetAnyIP(AF_INET);
    ipv4_any_address_network_ =
        std::make_unique<Network>("any", "any", ipv4_any, 0, ipv4_any, ADAPTER_TYPE_ANY);
    ipv4_any_address_network_->set_default_local_address_provider(this);
    ipv4_any_address_network_->set_mdns_responder_provider(this);
    ipv4_any_address_network_->AddIP(ipv4_any);
  }
  networks->push_back(ipv4_any_address_network_.get());

  if (!ipv6_any_address_network_) {
    const IPAddress ipv6_any = GetAnyIP(AF_INET6);
    ipv6_any_address_network_ =
        std::make_unique<Network>("any", "any", ipv6_any, 0, ipv6_any, ADAPTER_TYPE_ANY);
    ipv6_any_address_network_->set_default_local_address_provider(this);
    ipv6_any_address_network_->set_mdns_responder_provider(this);
    ipv6_any_address_network_->AddIP(ipv6_any);
  }
  networks->push_back(ipv6_any_address_network_.get());
}

// Returns false when the stored address of that family is unset, or when the family is neither
// AF_INET nor AF_INET6. The IPv6 search scans networks_ in sorted order, so the first network that
// holds the address supplies the answer.
bool NetworkManagerBase::GetDefaultLocalAddress(int family, IPAddress* ipaddr) const {
  if (family == AF_INET && !default_local_ipv4_address_.IsNil()) {
    *ipaddr = default_local_ipv4_address_;
    return true;
  }
  if (family == AF_INET6 && !default_local_ipv6_address_.IsNil()) {
    // The probe may have found a temporary or deprecated address; answer
    // with the best address of the network that holds it.
    for (const Network* network : networks_) {
      for (const InterfaceAddress& ip : network->GetIPs()) {
        if (ip.ipaddress() == default_local_ipv6_address_) {
          *ipaddr = network->GetBestIP();
          return true;
        }
      }
    }
    *ipaddr = default_local_ipv6_address_;
    return true;
  }
  return false;
}

// The caller gives up ownership: duplicates are deleted here and the rest are stored or deleted,
// so pointers in `new_networks` must not be used after the call. A network missing from the
// enumeration is never deleted; it stays in networks_map_ and only becomes inactive.
void NetworkManagerBase::MergeNetworkList(const NetworkList& new_networks, bool* changed) {
  *changed = false;

  struct Consolidated {
    Network* network = nullptr;
    std::vector<InterfaceAddress> ips;
  };
  std::map<std::string, Consolidated> consolidated;

  // A sorted copy, so that `new_networks` itself is left in its original order.
  NetworkList sorted(new_networks);
  std::stable_sort(sorted.begin(), sorted.end(), CompareNetworks);
  for (Network* network : sorted) {
    const std::string key = MakeNetworkKey(network->name(), network->prefix(),
                                           network->prefix_length(), network->GetBestIP());
    // Entries sharing a key collect every address, in sorted order. Since the map iterates by key,
    // `merged` is in key order until the final sort.
    Consolidated& entry = consolidated[key];
    for (const InterfaceAddress& ip : network->GetIPs()) {
      entry.ips.push_back(ip);
    }
    if (entry.network == nullptr) {
      entry.network = network;
    } else {
      // A second enumerated network with the same key contributes only its addresses. The object
      // itself is redundant.
      delete network;
    }
  }

  NetworkList merged;
  for (auto& [key, entry] : consolidated) {
    Network* network = entry.network;
    auto existing = networks_map_.find(key);
    if (existing == networks_map_.end()) {
      merged.push_back(network);
      // Ids start at 1 and grow by one per new key. They are never reused, and since the type is
      // uint16_t they wrap to 0 after 65535.
      network->set_id(next_available_network_id_++);
      // Replaces the network's own address list with all the addresses collected for the key.
      network->SetIPs(entry.ips, true);
      *changed = true;
      RTC_LOG(LS_INFO) << "[NetWork] " << static_cast<const void*>(this)
                       << " Change NetWork Because " << key
                       << " Not In networks_map_ NetWork: " << network->ToString(false);
      existing = networks_map_.emplace(key, std::unique_ptr<Network>(network)).first;
    } else {
      // Passing the running flag into SetIPs keeps `changed` true once any earlier network set it.
      Network* known = existing->second.get();
      *changed = known->SetIPs(entry.ips, *changed);
      merged.push_back(known);
      // An enumeration that could not tell the type (UNKNOWN) never overwrites a known type.
      if (network->type() != ADAPTER_TYPE_UNKNOWN && network->type() != known->type()) {
        RTC_LOG(LS_INFO) << "[NetWork] " << static_cast<const void*>(this)
                         << " Change NetWork Because " << key << " NetWork Type Change: "
                         << static_cast<int>(known->type()) << " -> "
                         << static_cast<int>(network->type());
        known->set_type(network->type());
        *changed = true;
      }
      // Coming back from inactive counts as a change. That forces the rebuild below, which is the
      // only place `active` is set again.
      if (!known->active()) {
        RTC_LOG(LS_INFO) << "[NetWork] " << static_cast<const void*>(this)
                         << " Change NetWork Because " << key << " NetWork InActive To Active";
        *changed = true;
      }
      // The fresh object's data now lives in the known network, so the fresh object is deleted.
      if (known != network) {
        delete network;
      }
    }
    // Set on every merge, for new and known networks alike.
    existing->second->set_mdns_responder_provider(this);
  }

  // With the same count and no change, networks_ keeps its previous order and preferences. A
  // network that appeared always sets `changed`, and one that vanished alters the count.
  if (merged.size() != networks_.size() || *changed) {
    *changed = true;
    networks_ = merged;
    // Every network ever seen is marked active exactly when it is in the new list. Missing ones
    // stay owned, so pointers held elsewhere remain valid.
    for (auto& [key, network] : networks_map_) {
      network->set_active(std::find(networks_.begin(), networks_.end(), network.get()) !=
                          networks_.end());
    }
    std::sort(networks_.begin(), networks_.end(), SortNetworks);
    int preference = kHighestNetworkPreference;
    for (Network* network : networks_) {
      network->set_preference(preference);
      // With three networks, the preferences are 127, 126 and 125. The network that receives 0
      // ends the loop, so any networks after it keep their earlier preference.
      if (preference > 0) {
        --preference;
      } else {
        RTC_LOG(LS_ERROR) << "Too many network interfaces to handle!";
        break;
      }
    }
  }
}

// A plain copy of the pointers. The caller keeps ownership and must keep them alive while they are
// in the list.
void NetworkManagerBase::SetExtraNetworks(const NetworkList& extra) {
  extra_networks_ = extra;
}

// BasicNetworkManager -------------------------------------------------------

BasicNetworkManager::BasicNetworkManager() {
  // Default probe targets, one per family. set_route_probe_addresses can replace both.
  IPFromString(kPublicIPv4Host, &route_probe_ipv4_);
  IPFromString(kPublicIPv6Host, &route_probe_ipv6_);
}

BasicNetworkManager::~BasicNetworkManager() = default;

void BasicNetworkManager::set_route_probe_addresses(const IPAddress& ipv4,
                                                    const IPAddress& ipv6) {
  route_probe_ipv4_ = ipv4;
  route_probe_ipv6_ = ipv6;
}

NetworkMonitorInterface* BasicNetworkManager::GetNetworkMonitor() {
  return network_monitor_.get();
}

// Rules are checked in order and the first match wins. "lo" is loopback, "eth2" is Ethernet,
// "utun3" and "tap1" are VPN, "clat4" and "v4-rmnet_data0" are cellular, and "br0" is unknown.
AdapterType BasicNetworkManager::AdapterTypeFromName(const std::string& name) {
  if (MatchesWordAndNumber(name, "lo")) {
    return ADAPTER_TYPE_LOOPBACK;
  }
  if (MatchesWordAndNumber(name, "eth")) {
    return ADAPTER_TYPE_ETHERNET;
  }
  if (MatchesWordAndNumber(name, "wlan")) {
    return ADAPTER_TYPE_WIFI;
  }
  if (MatchesAnyWord(name, {"ipsec", "tun", "utun", "tap"})) {
    return ADAPTER_TYPE_VPN;
  }
  if (MatchesAnyWord(name, {"rmnet", "rmnet_data", "v4-rmnet", "v4-rmnet_data", "clat"})) {
    return ADAPTER_TYPE_CELLULAR;
  }
  return ADAPTER_TYPE_UNKNOWN;
}

// Unlike AdapterTypeFromName, this is a plain name-prefix test, so "vmnet8" and "vboxnet0" both
// match. The address test looks only at IPv4 prefixes whose top octet is 0.
bool BasicNetworkManager::IsIgnoredNetwork(const Network& network) {
  for (const char* prefix : {"vmnet", "vnic", "vboxnet"}) {
    if (network.name().compare(0, strlen(prefix), prefix) == 0) {
      return true;
    }
  }
  // 0.x.y.z is not a usable source address.
  return network.prefix().family() == AF_INET &&
         (network.prefix().v4AddressAsHostOrderInteger() >> 24) == 0;
}

// Networks are grouped by key within this one enumeration. The first address with a key creates
// the Network, and later addresses are added to it. The list is walked in the order getifaddrs
// returns it.
void BasicNetworkManager::ConvertIfAddrs(ifaddrs* interfaces, IfAddrsConverter* converter,
                                         NetworkList* networks) const {
  std::map<std::string, Network*> current_networks;
  for (ifaddrs* cursor = interfaces; cursor != nullptr; cursor = cursor->ifa_next) {
    // Skips entries without an address or netmask, interfaces not running, families other than
    // IPv4 and IPv6, and entries the converter rejects.
    if (cursor->ifa_addr == nullptr || cursor->ifa_netmask == nullptr) {
      continue;
    }
    if ((cursor->ifa_flags & IFF_RUNNING) == 0) {
      continue;
    }
    const int family = cursor->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) {
      continue;
    }
    InterfaceAddress ip;
    IPAddress mask;
    if (!converter->ToInterfaceAddress(cursor, &ip, &mask)) {
      continue;
    }

    int scope_id = 0;
    if (family == AF_INET6) {
      // Link-local, hardware-derived and deprecated IPv6 addresses never reach a network.
      if (IPIsLinkLocal(ip) || IsUniversalEui64(ip) ||
          (ip.ipv6_flags() & IPV6_ADDRESS_FLAG_DEPRECATED) != 0) {
        continue;
      }
      // Applied only when the network is created, so each key keeps the scope id of its first
      // address.
      scope_id = static_cast<int>(
          reinterpret_cast<const sockaddr_in6*>(cursor->ifa_addr)->sin6_scope_id);
    }

    const std::string name = cursor->ifa_name;
    AdapterType adapter_type = ADAPTER_TYPE_UNKNOWN;
    AdapterType underlying_type = ADAPTER_TYPE_UNKNOWN;
    // The loopback flag wins over everything. Otherwise the monitor's answer is used, and the
    // interface name is the fallback when the monitor says UNKNOWN or is absent.
    if ((cursor->ifa_flags & IFF_LOOPBACK) != 0) {
      adapter_type = ADAPTER_TYPE_LOOPBACK;
    } else {
      if (network_monitor_) {
        adapter_type = network_monitor_->GetAdapterType(name);
      }
      if (adapter_type == ADAPTER_TYPE_UNKNOWN) {
        adapter_type = AdapterTypeFromName(name);
      }
    }
    if (adapter_type == ADAPTER_TYPE_VPN && network_monitor_) {
      underlying_type = network_monitor_->GetVpnUnderlyingAdapterType(name);
    }

    const int prefix_length = CountIPMaskBits(mask);
    const IPAddress prefix = TruncateIP(ip, prefix_length);
    const std::string key = MakeNetworkKey(name, prefix, prefix_length, ip);
    auto existing = current_networks.find(key);
    if (existing == current_networks.end()) {
      auto network = std::make_unique<Network>(name, name, prefix, prefix_length, ip,
                                               adapter_type);
      network->set_scope_id(scope_id);
      network->set_default_local_address_provider(this);
      network->AddIP(ip);
      network->set_ignored(IsIgnoredNetwork(*network));
      network->set_underlying_type_for_vpn(underlying_type);
      if (adapter_type == ADAPTER_TYPE_WIFI && network_monitor_) {
        network->set_gateway(IPAddress(network_monitor_->GetWifiGateway()));
      }
      // An ignored network is destroyed here and never recorded. Each later address with the same
      // key is therefore evaluated again and dropped again.
      if (network->ignored()) {
        continue;
      }
      // current_networks only points to the network; ownership goes to the caller's list through
      // release.
      current_networks[key] = network.get();
      networks->push_back(network.release());
    } else {
      Network* network = existing->second;
      network->AddIP(ip);
      // A later address with a known type can change the type. UNKNOWN never downgrades it.
      if (adapter_type != ADAPTER_TYPE_UNKNOWN) {
        network->set_type(adapter_type);
        network->set_underlying_type_for_vpn(underlying_type);
      }
    }
  }
}

// Network objects copy the name and addresses they need, which is why the ifaddrs list can be
// freed straight after conversion.
bool BasicNetworkManager::CreateNetworks(NetworkList* networks) const {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "getifaddrs failed to gather interface data: ";
    return false;
  }
  std::unique_ptr<IfAddrsConverter> converter = CreateIfAddrsConverter();
  ConvertIfAddrs(interfaces, converter.get(), networks);
  freeifaddrs(interfaces);
  return true;
}

// Reference-counted. The first caller triggers an immediate update and starts the monitor. A later
// caller is signalled at once only if the first update already went out; otherwise the pending
// first update will signal it. Each call sets thread_ to the calling thread.
void BasicNetworkManager::StartUpdating() {
  thread_ = Thread::Current();
  if (start_count_ > 0) {
    // A new user hears about the networks already known at once.
    if (sent_first_update_) {
      thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("StartUpdating"), this, kSignalNetworksMessage);
    }
  } else {
    thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("StartUpdating"), this, kUpdateNetworksMessage);
    StartNetworkMonitor();
  }
  ++start_count_;
}

// Extra stops are ignored. The last stop clears every pending message for this handler, which ends
// the polling loop, and resets sent_first_update_ so the next start signals again. The monitor is
// stopped but kept for reuse.
void BasicNetworkManager::StopUpdating() {
  if (start_count_ == 0) {
    return;
  }
  --start_count_;
  if (start_count_ == 0) {
    thread_->Clear(this);
    sent_first_update_ = false;
    StopNetworkMonitor();
  }
}

// Ignored while the manager is stopped or has never been started.
void BasicNetworkManager::UpdateOnce() {
  if (thread_ != nullptr && start_count_ > 0) {
    thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("UpdateOnce"), this, kUpdateOnceMessage);
  }
}

// Without a factory, no monitor is made, and updates come only from polling and UpdateOnce. The
// monitor is created and connected once, then restarted on each later start.
void BasicNetworkManager::StartNetworkMonitor() {
  NetworkMonitorFactory* factory = NetworkMonitorFactory::GetFactory();
  if (factory == nullptr) {
    return;
  }
  if (!network_monitor_) {
    network_monitor_.reset(factory->CreateNetworkMonitor());
    if (!network_monitor_) {
      return;
    }
    network_monitor_->SignalNetworksChanged.connect(this,
                                                    &BasicNetworkManager::OnNetworksChanged);
  }
  network_monitor_->Start();
}

void BasicNetworkManager::StopNetworkMonitor() {
  if (network_monitor_) {
    network_monitor_->Stop();
  }
}

// Only the poll message reposts itself. The signal and update-once messages act once.
void BasicNetworkManager::OnMessage(Message* msg) {
  switch (msg->message_id) {
    case kUpdateNetworksMessage:
      UpdateNetworksOnce();
      // The next poll is scheduled after this update finishes, so polls are kMsApart measured from
      // end to start.
      thread_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("UpdateNetworksContinually"),
                           kNetworksUpdateIntervalMs, this, kUpdateNetworksMessage);
      break;
    case kSignalNetworksMessage:
      SignalNetworksChanged();
      break;
    case kUpdateOnceMessage:
      UpdateNetworksOnce();
      break;
    default:
      break;
  }
}

void BasicNetworkManager::OnNetworksChanged() {
  RTC_LOG(LS_INFO) << "Network change was observed";
  UpdateNetworksOnce();
}

// Returns an unset address when the socket cannot be made or the connect fails. A family with no
// route fails with ENETUNREACH or EHOSTUNREACH; that is expected and not logged.
IPAddress BasicNetworkManager::QueryDefaultLocalAddress(int family) const {
  // A UDP connect only picks the route and the source address; no packet
  // is sent.
  std::unique_ptr<AsyncSocket> socket(
      thread_->socketserver()->CreateAsyncSocket(family, SOCK_DGRAM));
  if (!socket) {
    RTC_LOG_ERRNO(LS_ERROR) << "Socket creation failed";
    return IPAddress();
  }
  const IPAddress& probe = family == AF_INET ? route_probe_ipv4_ : route_probe_ipv6_;
  // A failed connect is reported through a negative return and the socket's error.
  if (socket->Connect(SocketAddress(probe, kRouteProbePort)) < 0) {
    const int error = socket->GetError();
    if (error != ENETUNREACH && error != EHOSTUNREACH) {
      RTC_LOG(LS_INFO) << "Connect failed with " << error;
    }
    return IPAddress();
  }
  return socket->GetLocalAddress().ipaddr();
}

// Does nothing while stopped, which also covers monitor callbacks that arrive after the last
// StopUpdating.
void BasicNetworkManager::UpdateNetworksOnce() {
  if (start_count_ == 0) {
    return;
  }

  NetworkList list;
  if (!CreateNetworks(&list)) {
    SignalError();
    return;
  }
  bool changed = false;
  MergeNetworkList(list, &changed);

  const IPAddress ipv4 = QueryDefaultLocalAddress(AF_INET);
  const IPAddress ipv6 = QueryDefaultLocalAddress(AF_INET6);
  // A failed probe returns an unset address, and the previous default is kept. A new default
  // address on its own does not raise SignalNetworksChanged.
  if (ipv4.family() == AF_INET && ipv4 != default_local_ipv4_address()) {
    RTC_LOG(LS_INFO) << "[NetWork] Defalut NetWork Change  Ipv4:"
                     << default_local_ipv4_address().ToString() << "=>" << ipv4.ToString();
    set_default_local_ipv4_address(ipv4);
  }
  if (ipv6.family() == AF_INET6 && ipv6 != default_local_ipv6_address()) {
    RTC_LOG(LS_INFO) << "[NetWork] Defalut NetWork Change  Ipv6:"
                     << default_local_ipv6_address().ToString() << "=>" << ipv6.ToString();
    set_default_local_ipv6_address(ipv6);
  }

  // The first update after a start always signals, even with nothing changed, so that new
  // listeners get an initial list.
  if (changed || !sent_first_update_) {
    ReportDefaultAddressNotFound(ipv4, ipv6);
    SignalNetworksChanged();
    sent_first_update_ = true;
  }
}

// Only enumerated networks are searched; extras are never matched. For IPv4 the best address must
// also be AF_INET, so a failed IPv4 probe counts as not found.
void BasicNetworkManager::ReportDefaultAddressNotFound(const IPAddress& ipv4,
                                                       const IPAddress& ipv6) {
  bool ipv4_found = false;
  bool ipv6_found = false;
  std::string networks_text;
  for (const Network* network : enumerated_networks()) {
    const IPAddress best = network->GetBestIP();
    if (best.family() == AF_INET && best == ipv4) {
      ipv4_found = true;
    } else if (best == ipv6) {
      ipv6_found = true;
    }
    networks_text += network->ToString(false) + " " + best.ToString() + "|";
  }
  // The event fires when either family's default address is unmatched. Its fields are the event
  // id, every network with its best address, and both probe results.
  if (!(ipv4_found && ipv6_found)) {
    std::vector<std::string> fields = {kDefaultAddressNotFoundEvent, networks_text,
                                       ipv4.ToString() + "|" + ipv6.ToString()};
    PostRtcEvent("rtcError", 0, fields);
  }

  // Extras from an earlier update are replaced, not added to: they are not
  // part of the enumeration, and keeping them would make every later update
  // look like a change of the list.
  NetworkList extra;
  // The extra networks use fixed prefix lengths: /24 for IPv4 and /64 for IPv6.
  if (VexoGlobalConfig::GetInstance()->EnableAddNetworkNotFindDefaultAddress) {
    constexpr int kIPv4PrefixLength = 24;
    constexpr int kIPv6PrefixLength = 64;
    if (!ipv4_found) {
      extra.push_back(DefaultAddressNetwork("DefaultNetwork", ipv4, kIPv4PrefixLength));
    }
    if (!ipv6_found) {
      extra.push_back(DefaultAddressNetwork("DefaultNetworkV6", ipv6, kIPv6PrefixLength));
    }
  }
  SetExtraNetworks(extra);
}

Network* BasicNetworkManager::DefaultAddressNetwork(const std::string& name,
                                                    const IPAddress& address, int prefix_length) {
  const IPAddress prefix = TruncateIP(address, prefix_length);
  std::unique_ptr<Network>& network =
      default_address_networks_[MakeNetworkKey(name, prefix, prefix_length, address)];
  if (network == nullptr) {
    network = std::make_unique<Network>(name, name, prefix, prefix_length, address);
  }
  // Keyed by prefix (unless keys hold the address), so the address may differ
  // from the one the network was made for.
  network->SetIPs({InterfaceAddress(address)}, /*changed=*/false);
  return network.get();
}

// Logs the extras as well, because it goes through GetNetworks.
void BasicNetworkManager::DumpNetworks() {
  NetworkList networks;
  GetNetworks(&networks);
  RTC_LOG(LS_INFO) << "NetworkManager detected " << networks.size() << " networks:";
  for (const Network* network : networks) {
    RTC_LOG(LS_INFO) << network->ToString(false) << ": " << network->description()
                     << ", active ? " << network->active()
                     << (network->ignored() ? ", Ignored" : "");
  }
}

// Network -------------------------------------------------------------------

Network::Network(const std::string& name, const std::string& description,
                 const IPAddress& prefix, int prefix_length, const IPAddress& key_address)
    : Network(name, description, prefix, prefix_length, key_address, ADAPTER_TYPE_UNKNOWN) {}

// The key is computed once here, with the address-key flag as it stands now. A later flag change
// does not affect existing networks.
Network::Network(const std::string& name, const std::string& description,
                 const IPAddress& prefix, int prefix_length, const IPAddress& key_address,
                 AdapterType type)
    : name_(name),
      description_(description),
      prefix_(prefix),
      prefix_length_(prefix_length),
      key_(MakeNetworkKey(name, prefix, prefix_length, key_address)),
      type_(type) {}

Network::~Network() = default;

// A `changed` of true skips the comparison and only replaces the list. Otherwise order is ignored:
// old {A,B} and new {B,A} count as unchanged, while a different size counts as changed.
bool Network::SetIPs(const std::vector<InterfaceAddress>& ips, bool changed) {
  if (!changed) {
    if (ips.size() != ips_.size()) {
      changed = true;
    } else {
      for (const InterfaceAddress& ip : ips) {
        if (std::find(ips_.begin(), ips_.end(), ip) == ips_.end()) {
          changed = true;
          break;
        }
      }
    }
  }
  ips_ = ips;
  return changed;
}

// The family comes from the prefix, not from each address. For example, with [deprecated D, G1,
// temporary T, G2], D is skipped, G1 is held and T ends the loop, so T is returned. [G1, G2] gives
// G2, only a ULA gives it, and an empty list gives an unset address.
IPAddress Network::GetBestIP() const {
  if (ips_.empty()) {
    return IPAddress();
  }
  if (prefix_.family() == AF_INET) {
    return ips_.front().ipaddress();
  }
  InterfaceAddress selected;
  InterfaceAddress unique_local;
  for (const InterfaceAddress& ip : ips_) {
    if ((ip.ipv6_flags() & IPV6_ADDRESS_FLAG_DEPRECATED) != 0) {
      continue;
    }
    // Unique-local addresses reach no further than the site: only when
    // nothing else is there.
    if (IPIsULA(ip)) {
      unique_local = ip;
      continue;
    }
    selected = ip;
    if ((ip.ipv6_flags() & IPV6_ADDRESS_FLAG_TEMPORARY) != 0) {
      break;
    }
  }
  if (selected.IsNil()) {
    return unique_local.ipaddress();
  }
  return selected.ipaddress();
}

// Setting the same type again does nothing and raises no signal. Leaving VPN clears the underlying
// type, and one signal covers both changes.
void Network::set_type(AdapterType type) {
  if (type_ == type) {
    return;
  }
  type_ = type;
  if (type != ADAPTER_TYPE_VPN) {
    underlying_type_for_vpn_ = ADAPTER_TYPE_UNKNOWN;
  }
  SignalTypeChanged(this);
}

void Network::set_underlying_type_for_vpn(AdapterType type) {
  if (underlying_type_for_vpn_ == type) {
    return;
  }
  underlying_type_for_vpn_ = type;
  SignalTypeChanged(this);
}

// A VPN whose underlying type is still UNKNOWN, or is VPN itself, costs the same as an unknown
// adapter.
uint16_t Network::GetCost() const {
  const AdapterType type = type_ == ADAPTER_TYPE_VPN ? underlying_type_for_vpn_ : type_;
  switch (type) {
    case ADAPTER_TYPE_ETHERNET:
    case ADAPTER_TYPE_LOOPBACK:
      return kNetworkCostMin;
    case ADAPTER_TYPE_WIFI:
      return kNetworkCostLow;
    case ADAPTER_TYPE_CELLULAR:
      return kNetworkCostHigh;
    case ADAPTER_TYPE_ANY:
      return kNetworkCostMax;
    case ADAPTER_TYPE_UNKNOWN:
    case ADAPTER_TYPE_VPN:
      return kNetworkCostUnknown;
  }
  // Reached only for values outside the enumerators the switch lists.
  return kNetworkCostUnknown;
}

IPAddress Network::GetGatewayGuess() const {
  if (prefix_.family() != AF_INET || prefix_length_ <= 0 || prefix_length_ >= 32) {
    return IPAddress();
  }
  const uint32_t mask = 0xFFFFFFFFu << (32 - prefix_length_);
  return IPAddress((GetBestIP().v4AddressAsHostOrderInteger() & mask) + 1);
}

// Shows the best address or the prefix following the same flag as the key. The VPN's underlying
// type follows the type, and the key and id come last.
std::string Network::ToString(bool type_only) const {
  std::string text = "Net[";
  if (type_only) {
    text += AdapterTypeToString(type_);
  } else {
    text += ShortDescription(description_) + ":" +
            (KeyByAddress() ? GetBestIP().ToString() : prefix_.ToString()) + "/" +
            std::to_string(prefix_length_) + ":" + AdapterTypeToString(type_);
  }
  if (type_ == ADAPTER_TYPE_VPN) {
    text += "/" + AdapterTypeToString(underlying_type_for_vpn_);
  }
  text += ":key:" + key_ + ":id=" + std::to_string(id_) + "]";
  return text;
}

// The prefix is written with ToSensitiveString rather than ToString. The key and id are left out,
// so two networks with different ids can still compare equal.
std::string Network::ToComparableString() const {
  std::string text = "Net[" + ShortDescription(description_) + ":" +
                     (KeyByAddress() ? GetBestIP().ToString() : prefix_.ToSensitiveString()) +
                     "/" + std::to_string(prefix_length_) + ":" + AdapterTypeToString(type_);
  if (type_ == ADAPTER_TYPE_VPN) {
    text += "/" + AdapterTypeToString(underlying_type_for_vpn_);
  }
  return text;
}

// Compares only the first word of the description, the prefix (or best address), the length and
// the type. Other addresses and the name are not compared, and the flag is read at call time.
bool Network::IsSameNetwork(const Network& other) const {
  return ToComparableString() == other.ToComparableString();
}

}  // namespace rtc
