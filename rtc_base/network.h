// The device's networks as the ICE port allocator sees them: one
// rtc::Network per interface and address prefix, kept current by an
// rtc::BasicNetworkManager that polls the interfaces and listens to the
// platform's network monitor.
//
//   // On the network thread:
//   rtc::BasicNetworkManager manager;
//   manager.SignalNetworksChanged.connect(&allocator, &Allocator::OnNetworksChanged);
//   manager.StartUpdating();
//   ...
//   void Allocator::OnNetworksChanged() {
//     rtc::NetworkManager::NetworkList networks;
//     manager.GetNetworks(&networks);  // sorted, best first
//     for (const rtc::Network* network : networks) Gather(network->GetBestIP());
//   }
//
// Networks are never deleted while their manager lives: ports keep plain
// pointers to them. A network that disappears stays known, inactive, and is
// reused with its id when it comes back.
#ifndef RTC_BASE_NETWORK_H_
#define RTC_BASE_NETWORK_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_base/ip_address.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/sigslot.h"

namespace rtc {

class IfAddrsConverter;
class MdnsResponderInterface;
class Network;
class NetworkMonitorInterface;
class Thread;
struct ifaddrs;

// The key under which a network is known: name + "%" + the prefix (or, with
// the global configuration's "network_make_ip_key", the address) + "/" +
// prefix length.
std::string MakeNetworkKey(const std::string& name, const IPAddress& prefix, int prefix_length,
                           const IPAddress& address);

class DefaultLocalAddressProvider {
 public:
  virtual ~DefaultLocalAddressProvider() = default;
  // The local address of `family` that traffic to the internet leaves from.
  virtual bool GetDefaultLocalAddress(int family, IPAddress* ipaddr) const = 0;
};

class MdnsResponderProvider {
 public:
  virtual ~MdnsResponderProvider() = default;
  virtual MdnsResponderInterface* GetMdnsResponder() const = 0;
};

class NetworkManager : public DefaultLocalAddressProvider, public MdnsResponderProvider {
 public:
  using NetworkList = std::vector<Network*>;

  enum EnumerationPermission {
    ENUMERATION_ALLOWED,
    ENUMERATION_BLOCKED,
  };

  NetworkManager();
  ~NetworkManager() override;

  // Raised after an update that changed the networks, and for the first
  // update after StartUpdating.
  sigslot::signal<> SignalNetworksChanged;
  // Raised when the interfaces cannot be read.
  sigslot::signal<> SignalError;

  bool GetDefaultLocalAddress(int family, IPAddress* ipaddr) const override;
  virtual void Initialize();
  // Starts (or joins) updating on the calling thread.
  virtual void StartUpdating() = 0;
  virtual void StopUpdating() = 0;
  // Asks for one update between polls.
  virtual void UpdateOnce() = 0;
  // The current networks, best first.
  virtual void GetNetworks(NetworkList* networks) const = 0;
  virtual EnumerationPermission enumeration_permission() const;
  virtual NetworkMonitorInterface* GetNetworkMonitor();
  // Wildcard networks, for gathering on the "any" address.
  virtual void GetAnyAddressNetworks(NetworkList* networks);
  // Logs the current networks.
  virtual void DumpNetworks();
  MdnsResponderInterface* GetMdnsResponder() const override;
};

// The network list, its merging with fresh enumerations and the default
// local addresses.
class NetworkManagerBase : public NetworkManager {
 public:
  NetworkManagerBase();
  ~NetworkManagerBase() override;

  void UpdateOnce() override;
  void GetNetworks(NetworkList* networks) const override;
  void GetAnyAddressNetworks(NetworkList* networks) override;
  EnumerationPermission enumeration_permission() const override;
  // IPv4: the stored default address. IPv6: the best address of the first
  // network holding the stored default address, or the address itself.
  bool GetDefaultLocalAddress(int family, IPAddress* ipaddr) const override;

 protected:
  // Takes the networks of one enumeration (owned from here on), merges them
  // into the known ones and makes the result the current list; `changed`
  // tells whether the list or any network's addresses or type changed.
  void MergeNetworkList(const NetworkList& list, bool* changed);

  // Networks appended after the enumerated ones, replacing earlier extras;
  // not owned, not known by key.
  void SetExtraNetworks(const NetworkList& extra);

  const NetworkList& enumerated_networks() const { return networks_; }

  const IPAddress& default_local_ipv4_address() const { return default_local_ipv4_address_; }
  const IPAddress& default_local_ipv6_address() const { return default_local_ipv6_address_; }
  void set_default_local_ipv4_address(const IPAddress& ip) { default_local_ipv4_address_ = ip; }
  void set_default_local_ipv6_address(const IPAddress& ip) { default_local_ipv6_address_ = ip; }

 private:
  IPAddress default_local_ipv4_address_;
  IPAddress default_local_ipv6_address_;
  NetworkList networks_;
  NetworkList extra_networks_;
  EnumerationPermission enumeration_permission_ = ENUMERATION_ALLOWED;
  // Every network ever seen, active or not; owns them.
  std::map<std::string, std::unique_ptr<Network>> networks_map_;
  std::unique_ptr<Network> ipv4_any_address_network_;
  std::unique_ptr<Network> ipv6_any_address_network_;
  uint16_t next_available_network_id_ = 1;
};

// Enumerates the interfaces over netlink every 2 s while started, and at
// once when the platform monitor reports a change or UpdateOnce is called.
// Used on one thread: the one that calls StartUpdating.
class BasicNetworkManager : public NetworkManagerBase,
                            public MessageHandler,
                            public sigslot::has_slots<> {
 public:
  static constexpr int kNetworksUpdateIntervalMs = 2000;

  BasicNetworkManager();
  ~BasicNetworkManager() override;

  void StartUpdating() override;
  void StopUpdating() override;
  void UpdateOnce() override;
  void DumpNetworks() override;
  NetworkMonitorInterface* GetNetworkMonitor() override;
  void OnMessage(Message* msg) override;

  bool started() const { return start_count_ > 0; }

  // Where the route probe pretends to send (no packet leaves): one public
  // resolver per family, port 53. Defaults: 8.8.8.8 and
  // 2001:4860:4860::8888.
  void set_route_probe_addresses(const IPAddress& ipv4, const IPAddress& ipv6);

  // The adapter type an interface name stands for ("wlan0": Wi-Fi,
  // "rmnet_data3": cellular, "tun0": VPN, ...).
  static AdapterType AdapterTypeFromName(const std::string& name);
  // Networks that ICE must not use (virtual machine adapters, 0.x.y.z).
  static bool IsIgnoredNetwork(const Network& network);

 protected:
  // One enumeration: the networks of the current interfaces, owned by the
  // caller. False when the interfaces cannot be read.
  bool CreateNetworks(NetworkList* networks) const;
  void ConvertIfAddrs(ifaddrs* interfaces, IfAddrsConverter* converter,
                      NetworkList* networks) const;

  // The local address a UDP socket of `family` gets when connected to the
  // route probe address; unset when there is none.
  IPAddress QueryDefaultLocalAddress(int family) const;

  void UpdateNetworksOnce();
  void OnNetworksChanged();

 private:
  void StartNetworkMonitor();
  void StopNetworkMonitor();
  void ReportDefaultAddressNotFound(const IPAddress& ipv4, const IPAddress& ipv6);
  // The network made for a default `address` that no interface holds: the
  // one made earlier for the same key, or a new one.
  Network* DefaultAddressNetwork(const std::string& name, const IPAddress& address,
                                 int prefix_length);

  Thread* thread_ = nullptr;
  bool sent_first_update_ = false;
  int start_count_ = 0;
  std::unique_ptr<NetworkMonitorInterface> network_monitor_;
  IPAddress route_probe_ipv4_;
  IPAddress route_probe_ipv6_;
  // Networks made for a default address that no interface holds, by key;
  // owned for the manager's life because ports may point at them, and reused
  // so that updates do not pile up copies.
  std::map<std::string, std::unique_ptr<Network>> default_address_networks_;
};

// One network: an interface name and address prefix with its addresses.
class Network {
 public:
  Network(const std::string& name, const std::string& description, const IPAddress& prefix,
          int prefix_length, const IPAddress& key_address);
  Network(const std::string& name, const std::string& description, const IPAddress& prefix,
          int prefix_length, const IPAddress& key_address, AdapterType type);
  ~Network();

  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Raised when the type or the VPN's underlying type changes.
  sigslot::signal<const Network*> SignalTypeChanged;

  const DefaultLocalAddressProvider* default_local_address_provider() const {
    return default_local_address_provider_;
  }
  void set_default_local_address_provider(const DefaultLocalAddressProvider* provider) {
    default_local_address_provider_ = provider;
  }
  const MdnsResponderProvider* mdns_responder_provider() const {
    return mdns_responder_provider_;
  }
  void set_mdns_responder_provider(const MdnsResponderProvider* provider) {
    mdns_responder_provider_ = provider;
  }

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const IPAddress& prefix() const { return prefix_; }
  int prefix_length() const { return prefix_length_; }
  // Fixed at construction.
  const std::string& key() const { return key_; }

  // The address to gather on. IPv4: the first one. IPv6: skipping
  // deprecated ones and keeping unique-local (fc00::/7) ones as a last
  // resort, the last address, or the first temporary one.
  IPAddress GetBestIP() const;

  void AddIP(const InterfaceAddress& ip) { ips_.push_back(ip); }
  void AddIP(const IPAddress& ip) { ips_.push_back(InterfaceAddress(ip)); }
  // Replaces the addresses; returns `changed`, or true when the new list
  // differs from the old one (flags included).
  bool SetIPs(const std::vector<InterfaceAddress>& ips, bool changed);
  const std::vector<InterfaceAddress>& GetIPs() const { return ips_; }
  void ClearIPs() { ips_.clear(); }

  int scope_id() const { return scope_id_; }
  void set_scope_id(int id) { scope_id_ = id; }

  bool ignored() const { return ignored_; }
  void set_ignored(bool ignored) { ignored_ = ignored; }

  AdapterType type() const { return type_; }
  void set_type(AdapterType type);
  AdapterType underlying_type_for_vpn() const { return underlying_type_for_vpn_; }
  void set_underlying_type_for_vpn(AdapterType type);

  // 0 for Ethernet and loopback, 10 Wi-Fi, 900 cellular, 999 the wildcard,
  // 50 otherwise; a VPN costs what its underlying adapter costs.
  uint16_t GetCost() const;

  int preference() const { return preference_; }
  void set_preference(int preference) { preference_ = preference; }

  bool active() const { return active_; }
  void set_active(bool active) { active_ = active; }

  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

  // For Wi-Fi networks, the gateway the platform monitor reported.
  const IPAddress& gateway() const { return gateway_; }
  void set_gateway(const IPAddress& gateway) { gateway_ = gateway; }

  // The first address of an IPv4 subnet (subnet + 1); unset for /0, /32
  // and IPv6 networks, whose gateway is learnt from router advertisements
  // and cannot be told from the prefix.
  IPAddress GetGatewayGuess() const;

  // "Net[wlan0:192.168.43.0/24:Wifi:key:wlan0%192.168.43.0/24:id=1]", or
  // "Net[Wifi:key:...]" with `type_only`.
  std::string ToString(bool type_only = false) const;
  // Name, masked prefix (or address), prefix length and type; no key or id.
  std::string ToComparableString() const;
  bool IsSameNetwork(const Network& other) const;

 private:
  IPAddress gateway_;
  const DefaultLocalAddressProvider* default_local_address_provider_ = nullptr;
  const MdnsResponderProvider* mdns_responder_provider_ = nullptr;
  std::string name_;
  std::string description_;
  IPAddress prefix_;
  int prefix_length_;
  std::string key_;
  std::vector<InterfaceAddress> ips_;
  int scope_id_ = 0;
  bool ignored_ = false;
  AdapterType type_;
  AdapterType underlying_type_for_vpn_ = ADAPTER_TYPE_UNKNOWN;
  int preference_ = 0;
  bool active_ = true;
  uint16_t id_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_H_
