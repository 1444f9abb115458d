/*
 * Unit tests for Network, the network key function, the static helpers of BasicNetworkManager, the
 * merge done by NetworkManagerBase, and the monitor factory registry. Ip and MakeNetwork build
 * addresses and one-address networks. MergingNetworkManager exposes the protected merge, turning
 * owned networks into the raw list it takes. ScopedKeyByAddress flips the global key-by-address
 * flag and restores it afterwards. ScopedNetworkLogCapture collects log lines so tests can check
 * what the merge reports. The config flag, the log sinks and the factory slot are process-wide, so
 * each test puts them back as it found them.
 */
#include "rtc_base/network.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// On a parse failure the test is marked failed with the text, but execution goes on with whatever
// ip holds.
IPAddress Ip(const std::string& text) {
  IPAddress ip;
  EXPECT_TRUE(IPFromString(text, &ip)) << text;
  return ip;
}

// Turns "network_make_ip_key" on for the scope.
class ScopedKeyByAddress {
 public:
  // The earlier value is saved before setting the flag, so the destructor restores that value
  // rather than plain false.
  ScopedKeyByAddress() : saved_(VexoGlobalConfig::GetInstance()->NetworkMakeIpKey) {
    VexoGlobalConfig::GetInstance()->NetworkMakeIpKey = true;
  }
  ~ScopedKeyByAddress() { VexoGlobalConfig::GetInstance()->NetworkMakeIpKey = saved_; }

 private:
  const bool saved_;
};

class ScopedNetworkLogCapture : public LogSink {
 public:
  ScopedNetworkLogCapture() {
    // LS_INFO lets the merge's informational lines reach this sink; the destructor sets LS_NONE
    // afterwards, not the earlier threshold.
    SetLogSeverityThreshold(LS_INFO);
    AddLogSink(this);
  }
  ~ScopedNetworkLogCapture() override {
    RemoveLogSink(this);
    SetLogSeverityThreshold(LS_NONE);
  }
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  // Substring match, so a test can check part of a logged line without matching the whole of it.
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// A network of one address, as an enumeration makes it.
std::unique_ptr<Network> MakeNetwork(const std::string& name, const std::string& address,
                                     int prefix_length,
                                     AdapterType type = ADAPTER_TYPE_UNKNOWN) {
  const IPAddress ip = Ip(address);
  auto network = std::make_unique<Network>(name, name, TruncateIP(ip, prefix_length),
                                           prefix_length, ip, type);
  network->AddIP(ip);
  return network;
}

TEST(AdapterTypeTest, Names) {
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_UNKNOWN), "Unknown");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_ETHERNET), "Ethernet");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_WIFI), "Wifi");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_CELLULAR), "Cellular");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_VPN), "VPN");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_LOOPBACK), "Loopback");
  EXPECT_EQ(AdapterTypeToString(ADAPTER_TYPE_ANY), "Wildcard");
  // An enum value with no name maps to the empty string.
  EXPECT_EQ(AdapterTypeToString(static_cast<AdapterType>(3)), "");
}

TEST(MakeNetworkKeyTest, ByPrefixOrByAddress) {
  EXPECT_EQ(MakeNetworkKey("wlan0", Ip("192.168.43.0"), 24, Ip("192.168.43.17")),
            "wlan0%192.168.43.0/24");
  EXPECT_EQ(MakeNetworkKey("wlan0", Ip("2001:db8::"), 64, Ip("2001:db8::5")),
            "wlan0%2001:db8::/64");
  ScopedKeyByAddress key_by_address;
  EXPECT_EQ(MakeNetworkKey("wlan0", Ip("192.168.43.0"), 24, Ip("192.168.43.17")),
            "wlan0%192.168.43.17/24");
}

// id() is 0 and active() true until the manager sets them. The key is computed once from the
// constructor arguments, so later addresses do not alter it.
TEST(NetworkTest, KeyIsFixedAtConstruction) {
  Network network("eth0", "eth0 first port", Ip("10.0.0.0"), 8, Ip("10.1.2.3"));
  EXPECT_EQ(network.key(), "eth0%10.0.0.0/8");
  EXPECT_EQ(network.type(), ADAPTER_TYPE_UNKNOWN);
  EXPECT_TRUE(network.active());
  EXPECT_EQ(network.id(), 0);
  network.AddIP(Ip("10.9.9.9"));
  EXPECT_EQ(network.key(), "eth0%10.0.0.0/8");
}

TEST(NetworkTest, SetIpsReportsChanges) {
  Network network("wlan0", "wlan0", Ip("2001:db8::"), 64, Ip("2001:db8::1"));
  const InterfaceAddress a(Ip("2001:db8::1"));
  const InterfaceAddress b(Ip("2001:db8::2"));
  const InterfaceAddress b_temporary(Ip("2001:db8::2"), IPV6_ADDRESS_FLAG_TEMPORARY);

  // The second argument is an incoming changed flag: the result is true when it was already true
  // or the new list differs as a set, flags included.
  EXPECT_TRUE(network.SetIPs({a, b}, false));       // size differs
  EXPECT_FALSE(network.SetIPs({b, a}, false));      // same set, other order
  EXPECT_TRUE(network.SetIPs({a, b_temporary}, false));  // flags count
  EXPECT_TRUE(network.SetIPs({a, b_temporary}, true));   // changed stays set
  EXPECT_THAT(network.GetIPs(), ElementsAre(a, b_temporary));
  EXPECT_TRUE(network.SetIPs({}, false));
  EXPECT_TRUE(network.GetIPs().empty());
}

TEST(NetworkTest, BestIpOfIpv4IsTheFirst) {
  Network network("eth0", "eth0", Ip("10.0.0.0"), 8, Ip("10.0.0.5"));
  // The constructor's best-address argument alone does not count; the list is still empty here.
  EXPECT_TRUE(network.GetBestIP().IsNil());
  network.AddIP(Ip("10.0.0.5"));
  network.AddIP(Ip("10.0.0.6"));
  EXPECT_EQ(network.GetBestIP(), Ip("10.0.0.5"));
}

TEST(NetworkTest, BestIpOfIpv6) {
  struct Case {
    std::vector<InterfaceAddress> ips;
    std::string best;
  };
  const int kTemporary = IPV6_ADDRESS_FLAG_TEMPORARY;
  const int kDeprecated = IPV6_ADDRESS_FLAG_DEPRECATED;
  // Each case lists the addresses in order and the expected best one, with an empty string when
  // none qualifies.
  const Case cases[] = {
      // Without flags (as the netlink listing reports): the last non-ULA one.
      {{InterfaceAddress(Ip("2001:db8::1")), InterfaceAddress(Ip("2001:db8::2")),
        InterfaceAddress(Ip("fd00::1"))},
       "2001:db8::2"},
      // Only unique-local addresses: the last of them.
      {{InterfaceAddress(Ip("fd00::1")), InterfaceAddress(Ip("fc00::2"))}, "fc00::2"},
      // Deprecated ones are passed over, even as the only choice.
      {{InterfaceAddress(Ip("2001:db8::1")), InterfaceAddress(Ip("2001:db8::2"), kDeprecated)},
       "2001:db8::1"},
      {{InterfaceAddress(Ip("2001:db8::1"), kDeprecated)}, ""},
      // The first temporary address ends the walk.
      {{InterfaceAddress(Ip("2001:db8::1")), InterfaceAddress(Ip("2001:db8::2"), kTemporary),
        InterfaceAddress(Ip("2001:db8::3"))},
       "2001:db8::2"},
  };
  for (const Case& c : cases) {
    // A fresh network per case, so SetIPs always starts from an empty list.
    Network network("wlan0", "wlan0", Ip("2001:db8::"), 64, Ip("2001:db8::1"));
    network.SetIPs(c.ips, false);
    EXPECT_EQ(network.GetBestIP().ToString(), c.best);
  }
}

TEST(NetworkTest, CostByTypeAndVpnUnderlyingType) {
  struct Case {
    AdapterType type;
    AdapterType underlying;
    uint16_t cost;
  };
  // A VPN takes the cost of its underlying type when that is known, and otherwise costs the same
  // 50 as an unknown adapter.
  const Case cases[] = {
      {ADAPTER_TYPE_ETHERNET, ADAPTER_TYPE_UNKNOWN, 0},
      {ADAPTER_TYPE_LOOPBACK, ADAPTER_TYPE_UNKNOWN, 0},
      {ADAPTER_TYPE_WIFI, ADAPTER_TYPE_UNKNOWN, 10},
      {ADAPTER_TYPE_CELLULAR, ADAPTER_TYPE_UNKNOWN, 900},
      {ADAPTER_TYPE_ANY, ADAPTER_TYPE_UNKNOWN, 999},
      {ADAPTER_TYPE_UNKNOWN, ADAPTER_TYPE_UNKNOWN, 50},
      {ADAPTER_TYPE_VPN, ADAPTER_TYPE_UNKNOWN, 50},
      {ADAPTER_TYPE_VPN, ADAPTER_TYPE_WIFI, 10},
      {ADAPTER_TYPE_VPN, ADAPTER_TYPE_CELLULAR, 900},
  };
  for (const Case& c : cases) {
    Network network("x", "x", Ip("10.0.0.0"), 8, Ip("10.0.0.1"), c.type);
    network.set_underlying_type_for_vpn(c.underlying);
    // The type pair is streamed into the failure message so a failing row can be identified.
    EXPECT_EQ(network.GetCost(), c.cost) << c.type << "/" << c.underlying;
  }
}

class TypeChangeCounter : public sigslot::has_slots<> {
 public:
  // Counts each SignalTypeChanged emission.
  void OnTypeChanged(const Network*) { ++count; }
  int count = 0;
};

TEST(NetworkTest, TypeChangesAreSignalledOnlyWhenTheyChangeSomething) {
  Network network("tun0", "tun0", Ip("10.0.0.0"), 8, Ip("10.0.0.1"), ADAPTER_TYPE_VPN);
  TypeChangeCounter counter;
  network.SignalTypeChanged.connect(&counter, &TypeChangeCounter::OnTypeChanged);

  // Setting the same underlying type twice signals once, and setting the type it already has
  // signals nothing.
  network.set_underlying_type_for_vpn(ADAPTER_TYPE_WIFI);
  network.set_underlying_type_for_vpn(ADAPTER_TYPE_WIFI);
  EXPECT_EQ(counter.count, 1);
  network.set_type(ADAPTER_TYPE_VPN);
  EXPECT_EQ(counter.count, 1);
  // Leaving VPN forgets the underlying type.
  network.set_type(ADAPTER_TYPE_CELLULAR);
  EXPECT_EQ(counter.count, 2);
  EXPECT_EQ(network.underlying_type_for_vpn(), ADAPTER_TYPE_UNKNOWN);
}

TEST(NetworkTest, TextForms) {
  std::unique_ptr<Network> wifi = MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI);
  wifi->set_id(3);
  // ToString(true) drops the name and prefix but keeps type, key and id. ToComparableString masks
  // the last IPv4 octet as x and leaves out key and id.
  EXPECT_EQ(wifi->ToString(false), "Net[wlan0:192.168.43.0/24:Wifi:key:wlan0%192.168.43.0/24:id=3]");
  EXPECT_EQ(wifi->ToString(true), "Net[Wifi:key:wlan0%192.168.43.0/24:id=3]");
  EXPECT_EQ(wifi->ToComparableString(), "Net[wlan0:192.168.43.x/24:Wifi");

  Network vpn("tun0", "tun0 corporate vpn", Ip("10.8.0.0"), 16, Ip("10.8.3.4"), ADAPTER_TYPE_VPN);
  vpn.AddIP(Ip("10.8.3.4"));
  vpn.set_underlying_type_for_vpn(ADAPTER_TYPE_CELLULAR);
  EXPECT_EQ(vpn.ToString(false), "Net[tun0:10.8.0.0/16:VPN/Cellular:key:tun0%10.8.0.0/16:id=0]");
  // A VPN with a known underlying type prints both, joined by '/'.
  EXPECT_EQ(vpn.ToComparableString(), "Net[tun0:10.8.0.x/16:VPN/Cellular");

  ScopedKeyByAddress key_by_address;
  // With the flag on, the text forms show the full address, but the key fixed at construction
  // still holds the prefix.
  EXPECT_EQ(vpn.ToString(false), "Net[tun0:10.8.3.4/16:VPN/Cellular:key:tun0%10.8.0.0/16:id=0]");
  EXPECT_EQ(vpn.ToComparableString(), "Net[tun0:10.8.3.4/16:VPN/Cellular");
}

// .17 and .99 share the masked prefix and b has another id, yet they match, so neither exact
// address nor id is compared; the type is.
TEST(NetworkTest, SameNetworkComparesNameMaskedPrefixAndType) {
  std::unique_ptr<Network> a = MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI);
  std::unique_ptr<Network> b = MakeNetwork("wlan0", "192.168.43.99", 24, ADAPTER_TYPE_WIFI);
  std::unique_ptr<Network> c = MakeNetwork("wlan0", "192.168.43.99", 24, ADAPTER_TYPE_CELLULAR);
  b->set_id(9);
  EXPECT_TRUE(a->IsSameNetwork(*b));
  EXPECT_FALSE(a->IsSameNetwork(*c));
}

TEST(NetworkTest, GatewayGuessIsTheFirstAddressOfTheSubnet) {
  EXPECT_EQ(MakeNetwork("wlan0", "192.168.43.17", 24)->GetGatewayGuess(), Ip("192.168.43.1"));
  EXPECT_EQ(MakeNetwork("wlan0", "10.20.30.40", 20)->GetGatewayGuess(), Ip("10.20.16.1"));
  EXPECT_TRUE(MakeNetwork("rmnet0", "10.20.30.40", 32)->GetGatewayGuess().IsNil());
  EXPECT_TRUE(MakeNetwork("rmnet0", "10.20.30.40", 0)->GetGatewayGuess().IsNil());
  EXPECT_TRUE(MakeNetwork("wlan0", "fd00::17", 64)->GetGatewayGuess().IsNil());
}

TEST(BasicNetworkManagerTest, AdapterTypeFromInterfaceName) {
  struct Case {
    const char* name;
    AdapterType type;
  };
  // A known stem with nothing after it or only digits matches, as in wlan and rmnet_data, while
  // any other trailing text, as in wlan0x, ethernet0 or tun0.5, gives unknown.
  const Case cases[] = {
      {"wlan0", ADAPTER_TYPE_WIFI},          {"wlan", ADAPTER_TYPE_WIFI},
      {"rmnet_data3", ADAPTER_TYPE_CELLULAR}, {"v4-rmnet_data0", ADAPTER_TYPE_CELLULAR},
      {"rmnet1", ADAPTER_TYPE_CELLULAR},      {"v4-rmnet2", ADAPTER_TYPE_CELLULAR},
      {"clat4", ADAPTER_TYPE_CELLULAR},       {"tun0", ADAPTER_TYPE_VPN},
      {"utun3", ADAPTER_TYPE_VPN},            {"tap1", ADAPTER_TYPE_VPN},
      {"ipsec0", ADAPTER_TYPE_VPN},           {"eth1", ADAPTER_TYPE_ETHERNET},
      {"lo", ADAPTER_TYPE_LOOPBACK},          {"wlan0x", ADAPTER_TYPE_UNKNOWN},
      {"rmnetx", ADAPTER_TYPE_UNKNOWN},       {"rmnet_data", ADAPTER_TYPE_CELLULAR},
      {"ethernet0", ADAPTER_TYPE_UNKNOWN},    {"", ADAPTER_TYPE_UNKNOWN},
      {"p2p0", ADAPTER_TYPE_UNKNOWN},         {"tun0.5", ADAPTER_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BasicNetworkManager::AdapterTypeFromName(c.name), c.type) << c.name;
  }
}

TEST(BasicNetworkManagerTest, IgnoredNetworks) {
  // Virtual-machine adapter names and IPv4 addresses starting with 0 are ignored, while a loopback
  // IPv6 address on wlan0 is not.
  EXPECT_TRUE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("vboxnet0", "192.168.56.1", 24)));
  EXPECT_TRUE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("vmnet8", "172.16.1.1", 24)));
  EXPECT_TRUE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("vnic0", "10.0.0.1", 8)));
  EXPECT_TRUE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("eth2", "0.1.2.3", 24)));
  EXPECT_FALSE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("eth2", "1.1.2.3", 24)));
  EXPECT_FALSE(BasicNetworkManager::IsIgnoredNetwork(*MakeNetwork("wlan0", "::1", 128)));
}

// Exposes the merge to tests.
class MergingNetworkManager : public NetworkManagerBase {
 public:
  // No enumeration runs here; networks arrive only through Merge.
  void StartUpdating() override {}
  void StopUpdating() override {}

  // Takes ownership of the networks, as an enumeration hands them over.
  bool Merge(std::vector<std::unique_ptr<Network>> networks) {
    NetworkList list;
    // After release the vector no longer owns the networks; the merge takes them over, as it would
    // from a real enumeration.
    for (auto& network : networks) list.push_back(network.release());
    bool changed = false;
    MergeNetworkList(list, &changed);
    return changed;
  }

  std::vector<std::string> Keys() const {
    NetworkList networks;
    // GetNetworks lists only active networks, as the test after a network disappears shows.
    GetNetworks(&networks);
    std::vector<std::string> keys;
    for (const Network* network : networks) keys.push_back(network->key());
    return keys;
  }

  Network* Find(const std::string& key) const {
    NetworkList networks;
    GetNetworks(&networks);
    for (Network* network : networks) {
      if (network->key() == key) return network;
    }
    return nullptr;
  }

  using NetworkManagerBase::set_default_local_ipv4_address;
  using NetworkManagerBase::set_default_local_ipv6_address;
};

std::vector<std::unique_ptr<Network>> List(std::unique_ptr<Network> a,
                                           std::unique_ptr<Network> b = nullptr,
                                           std::unique_ptr<Network> c = nullptr,
                                           std::unique_ptr<Network> d = nullptr) {
  std::vector<std::unique_ptr<Network>> list;
  // Pointers to the unique_ptrs are iterated so each can be moved out; nulls from unused defaults
  // are skipped and order is kept.
  for (auto* network : {&a, &b, &c, &d}) {
    if (*network) list.push_back(std::move(*network));
  }
  return list;
}

TEST(NetworkManagerBaseTest, SortsByTypeThenAddressPrecedenceThenKey) {
  MergingNetworkManager manager;
  EXPECT_TRUE(manager.Merge(List(MakeNetwork("rmnet0", "10.1.1.1", 24, ADAPTER_TYPE_CELLULAR),
                                 MakeNetwork("wlan0", "2002:c000:0204::1", 48, ADAPTER_TYPE_WIFI),
                                 MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI),
                                 MakeNetwork("wlan0", "2001:db8::5", 64, ADAPTER_TYPE_WIFI))));
  // Wi-Fi (2) before cellular (4); within Wi-Fi a global IPv6 address (40)
  // before IPv4 (30) before 6to4 (20).
  EXPECT_THAT(manager.Keys(), ElementsAre("wlan0%2001:db8::/64", "wlan0%192.168.43.0/24",
                                          "wlan0%2002:c000:204::/48", "rmnet0%10.1.1.0/24"));
  // Preference counts down from 127 in sorted order, one less per network.
  std::vector<int> preferences;
  for (const std::string& key : manager.Keys()) {
    preferences.push_back(manager.Find(key)->preference());
  }
  EXPECT_THAT(preferences, ElementsAre(127, 126, 125, 124));
}

TEST(NetworkManagerBaseTest, EqualPrecedenceGoesByKey) {
  MergingNetworkManager manager;
  manager.Merge(List(MakeNetwork("eth1", "10.1.1.1", 24, ADAPTER_TYPE_ETHERNET),
                     MakeNetwork("eth0", "10.2.2.2", 24, ADAPTER_TYPE_ETHERNET),
                     MakeNetwork("eth0", "10.1.1.2", 24, ADAPTER_TYPE_ETHERNET)));
  EXPECT_THAT(manager.Keys(),
              ElementsAre("eth0%10.1.1.0/24", "eth0%10.2.2.0/24", "eth1%10.1.1.0/24"));
}

TEST(NetworkManagerBaseTest, IdsAreStableAndNetworksComeBackActive) {
  ScopedNetworkLogCapture log;
  MergingNetworkManager manager;
  ASSERT_TRUE(manager.Merge(List(MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI),
                                 MakeNetwork("rmnet0", "10.1.1.1", 24, ADAPTER_TYPE_CELLULAR))));
  Network* wifi = manager.Find("wlan0%192.168.43.0/24");
  Network* cellular = manager.Find("rmnet0%10.1.1.0/24");
  ASSERT_NE(wifi, nullptr);
  ASSERT_NE(cellular, nullptr);
  // New networks get ids from 1 in key order; rmnet0 sorts before wlan0, so cellular takes 1 and
  // wifi 2.
  EXPECT_EQ(cellular->id(), 1);  // merged in key order
  EXPECT_EQ(wifi->id(), 2);
  // A key not seen before is logged with the network's full ToString text.
  EXPECT_TRUE(log.Contains("Change NetWork Because wlan0%192.168.43.0/24 Not In networks_map_ "
                           "NetWork: Net[wlan0:192.168.43.0/24:Wifi:key:wlan0%192.168.43.0/24:id=2]"));

  // The same interfaces again: nothing changes, the same objects are kept.
  EXPECT_FALSE(manager.Merge(List(MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI),
                                  MakeNetwork("rmnet0", "10.1.1.1", 24, ADAPTER_TYPE_CELLULAR))));
  // The stored object is kept and the new equal copies are not added, so earlier pointers stay
  // valid.
  EXPECT_EQ(manager.Find("wlan0%192.168.43.0/24"), wifi);

  // Wi-Fi goes away: it stays known, inactive, with its id.
  EXPECT_TRUE(manager.Merge(List(MakeNetwork("rmnet0", "10.1.1.1", 24, ADAPTER_TYPE_CELLULAR))));
  EXPECT_THAT(manager.Keys(), ElementsAre("rmnet0%10.1.1.0/24"));
  EXPECT_FALSE(wifi->active());
  EXPECT_TRUE(cellular->active());
  // Preference is recomputed over active networks only, so cellular, now alone, moves up to 127.
  EXPECT_EQ(cellular->preference(), 127);

  // It comes back: the same object, the same id, active, and a change.
  log.lines.clear();
  EXPECT_TRUE(manager.Merge(List(MakeNetwork("rmnet0", "10.1.1.1", 24, ADAPTER_TYPE_CELLULAR),
                                 MakeNetwork("wlan0", "192.168.43.17", 24, ADAPTER_TYPE_WIFI))));
  EXPECT_EQ(manager.Find("wlan0%192.168.43.0/24"), wifi);
  EXPECT_EQ(wifi->id(), 2);
  EXPECT_TRUE(wifi->active());
  EXPECT_EQ(wifi->preference(), 127);
  // Reactivating a known key counts as a change and is logged with its own wording.
  EXPECT_TRUE(log.Contains("Change NetWork Because wlan0%192.168.43.0/24 NetWork InActive To Active"));

  // A third network gets the next id; ids are never reused.
  manager.Merge(List(MakeNetwork("eth0", "10.9.9.9", 8, ADAPTER_TYPE_ETHERNET)));
  EXPECT_EQ(manager.Find("eth0%10.0.0.0/8")->id(), 3);
}

TEST(NetworkManagerBaseTest, AddressAndTypeChangesAreChanges) {
  ScopedNetworkLogCapture log;
  MergingNetworkManager manager;
  manager.Merge(List(MakeNetwork("eth5", "10.1.1.1", 24, ADAPTER_TYPE_ETHERNET)));
  Network* network = manager.Find("eth5%10.1.1.0/24");

  // A changed address under the same key is a change, and the stored object takes the new address
  // list.
  EXPECT_TRUE(manager.Merge(List(MakeNetwork("eth5", "10.1.1.2", 24, ADAPTER_TYPE_ETHERNET))));
  EXPECT_EQ(network->GetBestIP(), Ip("10.1.1.2"));

  EXPECT_TRUE(manager.Merge(List(MakeNetwork("eth5", "10.1.1.2", 24, ADAPTER_TYPE_WIFI))));
  EXPECT_EQ(network->type(), ADAPTER_TYPE_WIFI);
  // The log gives the old and new types as numbers.
  EXPECT_TRUE(log.Contains("Change NetWork Because eth5%10.1.1.0/24 NetWork Type Change: 1 -> 2"));

  // An enumeration that cannot tell the type leaves the known one.
  EXPECT_FALSE(manager.Merge(List(MakeNetwork("eth5", "10.1.1.2", 24, ADAPTER_TYPE_UNKNOWN))));
  EXPECT_EQ(network->type(), ADAPTER_TYPE_WIFI);
}

TEST(NetworkManagerBaseTest, NetworksOfOneKeyBecomeOneWithAllAddresses) {
  MergingNetworkManager manager;
  auto second = MakeNetwork("wlan0", "2001:db8::2", 64, ADAPTER_TYPE_WIFI);
  // Two inputs with the same key become one stored network holding both addresses, in input order.
  manager.Merge(List(MakeNetwork("wlan0", "2001:db8::1", 64, ADAPTER_TYPE_WIFI),
                     std::move(second)));
  ASSERT_THAT(manager.Keys(), ElementsAre("wlan0%2001:db8::/64"));
  EXPECT_THAT(manager.Find("wlan0%2001:db8::/64")->GetIPs(),
              ElementsAre(InterfaceAddress(Ip("2001:db8::1")), InterfaceAddress(Ip("2001:db8::2"))));
}

TEST(NetworkManagerBaseTest, TooManyNetworks) {
  ScopedNetworkLogCapture log;
  MergingNetworkManager manager;
  std::vector<std::unique_ptr<Network>> list;
  for (int i = 0; i < 130; ++i) {
    // Names eth1000 to eth1129 keep four digits, so key order matches index order; the shared
    // address is harmless because the name differs.
    list.push_back(MakeNetwork("eth" + std::to_string(1000 + i), "10.0.0.1", 24,
                               ADAPTER_TYPE_ETHERNET));
  }
  manager.Merge(std::move(list));
  NetworkManager::NetworkList networks;
  manager.GetNetworks(&networks);
  ASSERT_EQ(networks.size(), 130u);
  EXPECT_EQ(networks[0]->preference(), 127);
  // Index i gets 127 - i, reaching 1 at 126 and 0 at 127. Past that the merge logs the warning and
  // assigns no more preferences.
  EXPECT_EQ(networks[126]->preference(), 1);
  EXPECT_EQ(networks[127]->preference(), 0);
  // Later networks keep what they had (nothing, for new ones).
  EXPECT_EQ(networks[128]->preference(), 0);
  EXPECT_TRUE(log.Contains("Too many network interfaces to handle!"));
}

TEST(NetworkManagerBaseTest, AnyAddressNetworks) {
  MergingNetworkManager manager;
  NetworkManager::NetworkList networks;
  manager.GetAnyAddressNetworks(&networks);
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0]->name(), "any");
  EXPECT_EQ(networks[0]->type(), ADAPTER_TYPE_ANY);
  EXPECT_EQ(networks[0]->GetBestIP(), Ip("0.0.0.0"));
  EXPECT_EQ(networks[0]->prefix_length(), 0);
  EXPECT_EQ(networks[1]->GetBestIP(), Ip("::"));
  EXPECT_EQ(networks[0]->default_local_address_provider(), &manager);
  EXPECT_EQ(networks[1]->mdns_responder_provider(), &manager);
  EXPECT_EQ(networks[0]->GetCost(), 999);

  NetworkManager::NetworkList again;
  manager.GetAnyAddressNetworks(&again);
  // A second call returns the same objects, not new ones.
  EXPECT_EQ(again, networks);
}

TEST(NetworkManagerBaseTest, DefaultLocalAddresses) {
  MergingNetworkManager manager;
  IPAddress ip;
  // Both families report false until a default address is set.
  EXPECT_FALSE(manager.GetDefaultLocalAddress(AF_INET, &ip));
  EXPECT_FALSE(manager.GetDefaultLocalAddress(AF_INET6, &ip));

  auto wifi = MakeNetwork("wlan0", "2001:db8::1", 64, ADAPTER_TYPE_WIFI);
  // MakeNetwork already added 2001:db8::1; the temporary address is appended after it.
  wifi->AddIP(InterfaceAddress(Ip("2001:db8::2"), IPV6_ADDRESS_FLAG_TEMPORARY));
  manager.Merge(List(std::move(wifi)));
  manager.set_default_local_ipv4_address(Ip("192.168.43.17"));
  manager.set_default_local_ipv6_address(Ip("2001:db8::1"));

  EXPECT_TRUE(manager.GetDefaultLocalAddress(AF_INET, &ip));
  EXPECT_EQ(ip, Ip("192.168.43.17"));
  // The network holding the probe's address answers with its best address.
  EXPECT_TRUE(manager.GetDefaultLocalAddress(AF_INET6, &ip));
  // The IPv6 default is held by wlan0, so the answer is that network's best address: the temporary
  // one, since a temporary address ends the walk.
  EXPECT_EQ(ip, Ip("2001:db8::2"));
  // An address no network holds is given as it is.
  manager.set_default_local_ipv6_address(Ip("2001:db8:9::9"));
  EXPECT_TRUE(manager.GetDefaultLocalAddress(AF_INET6, &ip));
  // The IPv4 default above is likewise returned unchanged, since no merged network holds it.
  EXPECT_EQ(ip, Ip("2001:db8:9::9"));
}

TEST(NetworkManagerTest, DefaultsOfTheInterface) {
  MergingNetworkManager manager;
  EXPECT_EQ(manager.enumeration_permission(), NetworkManager::ENUMERATION_ALLOWED);
  EXPECT_EQ(manager.GetNetworkMonitor(), nullptr);
  EXPECT_EQ(manager.GetMdnsResponder(), nullptr);
}

class CountedFactory : public NetworkMonitorFactory {
 public:
  // Each destruction increments the shared counter, so the test can see which factories the
  // registry deletes.
  explicit CountedFactory(int* deleted) : deleted_(deleted) {}
  ~CountedFactory() override { ++*deleted_; }
  NetworkMonitorInterface* CreateNetworkMonitor() override { return nullptr; }

 private:
  int* deleted_;
};

TEST(NetworkMonitorFactoryTest, InstallingReplacesAndReleasingOnlyTheInstalledOne) {
  int deleted = 0;
  auto* first = new CountedFactory(&deleted);
  auto* second = new CountedFactory(&deleted);
  // The registry is global; the test ends by releasing its factory so the slot is null again for
  // other code.
  NetworkMonitorFactory::SetFactory(first);
  EXPECT_EQ(NetworkMonitorFactory::GetFactory(), first);
  NetworkMonitorFactory::SetFactory(second);  // deletes the first
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(NetworkMonitorFactory::GetFactory(), second);

  CountedFactory other(&deleted);
  // Only the pointer is compared, so a factory that is not installed is neither cleared nor
  // deleted. The stack object's own destructor raises the count once more only at scope end, after
  // these checks.
  NetworkMonitorFactory::ReleaseFactory(&other);  // not installed: nothing
  EXPECT_EQ(NetworkMonitorFactory::GetFactory(), second);
  EXPECT_EQ(deleted, 1);
  NetworkMonitorFactory::ReleaseFactory(second);
  EXPECT_EQ(NetworkMonitorFactory::GetFactory(), nullptr);
  EXPECT_EQ(deleted, 2);
}

}  // namespace
}  // namespace rtc
