// The network manager on real interfaces: each test makes a fresh network
// namespace with links named as a phone names them, and runs the manager on
// a thread inside it.
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/network.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/network_namespace.h"

namespace rtc {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// What a test looks at of one network.
struct NetworkView {
  // Kept so a test can check identity across updates and read a network the manager no longer
  // lists; it is only dereferenced on the manager thread.
  const Network* pointer;
  std::string name;
  std::string key;
  AdapterType type;
  // Checked only for the VPN network in the platform monitor test.
  AdapterType underlying_type;
  // Each address as its ToString text, in the order GetIPs returns them.
  std::vector<std::string> ips;
  // Follows sort order: the first listed network has 127 and each later one has one less, as the
  // sorting test asserts.
  int preference;
  uint16_t id;
  bool active;
  // Text of the gateway address; the platform monitor test expects an empty string for a network
  // that the monitor gave no gateway.
  std::string gateway;
  int scope_id;
};

// Keeps list order, so ElementsAre on the result checks the manager's sort order as well as
// membership.
std::vector<std::string> Names(const std::vector<NetworkView>& networks) {
  std::vector<std::string> names;
  for (const NetworkView& network : networks) names.push_back(network.name);
  return names;
}

// A parse failure is reported as a test failure that names the text, and the default IPAddress is
// returned so the test can go on.
IPAddress Ip(const std::string& text) {
  IPAddress ip;
  EXPECT_TRUE(IPFromString(text, &ip)) << text;
  return ip;
}

// Returns the first match, so of the two loopback networks, both named lo, only the first in sort
// order is found; nullptr when no network matches. The pointer refers into the given vector and
// lives only as long as that vector.
const NetworkView* FindByName(const std::vector<NetworkView>& networks, const std::string& name) {
  for (const NetworkView& network : networks) {
    if (network.name == name) return &network;
  }
  return nullptr;
}

// Records every log line at LS_INFO and above while the object lives, so a test can assert on
// messages logged on the manager thread or inside the namespace; lines arrive from several
// threads, hence the mutex.
class ScopedLogCapture : public LogSink {
 public:
  ScopedLogCapture() {
    SetLogSeverityThreshold(LS_INFO);
    AddLogSink(this);
  }
  ~ScopedLogCapture() override {
    RemoveLogSink(this);
    SetLogSeverityThreshold(LS_NONE);
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // Substring match over every captured line, so the expected text may be any part of a message.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A BasicNetworkManager living on a thread of its own.
class ManagerOnThread : public sigslot::has_slots<> {
 public:
  // The manager is created and its signals are connected on the manager thread, and every later
  // use of the manager in this class goes through Run. A null clock leaves the thread on its
  // default clock.
  explicit ManagerOnThread(const MonotonicClock* clock = nullptr)
      : thread_(Thread::CreateWithSocketServer()) {
    if (clock != nullptr) thread_->SetClockForTesting(clock);
    thread_->Start();
    Run([this] {
      manager_ = std::make_unique<BasicNetworkManager>();
      manager_->SignalNetworksChanged.connect(this, &ManagerOnThread::OnNetworksChanged);
      manager_->SignalError.connect(this, &ManagerOnThread::OnError);
    });
  }
  // The manager is reset on its own thread before the thread stops, because Run needs a running
  // thread to execute the reset.
  ~ManagerOnThread() override {
    Run([this] { manager_.reset(); });
    thread_->Stop();
  }

  // Runs the functor on the manager thread and blocks until it returns, handing its result back;
  // since the caller waits, lambdas may capture the caller's locals by reference.
  template <class FunctorT>
  auto Run(FunctorT&& functor) -> decltype(functor()) {
    return thread_->Invoke<decltype(functor())>(RTC_FROM_HERE, std::forward<FunctorT>(functor));
  }

  // Each call counts as one more user of updates: FirstUpdateIsAlwaysSignalled calls it twice and
  // needs two Stop calls before updating halts.
  void Start() { Run([this] { manager_->StartUpdating(); }); }
  void Stop() { Run([this] { manager_->StopUpdating(); }); }
  // Asks for one immediate poll of the interfaces instead of waiting for the timer; the tests
  // expect it to have no effect while the manager is stopped.
  void UpdateOnce() { Run([this] { manager_->UpdateOnce(); }); }

  // Waits until everything posted to the thread so far has run.
  void Flush() {
    // The task queues behind everything already posted, so once it runs, earlier tasks and any
    // signal they raised have run too; an unchanged count after Flush therefore means no signal
    // was raised. Posting also wakes the thread, which the manual-clock test relies on.
    Event done;
    thread_->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
    ASSERT_TRUE(done.Wait(5000));
  }

  // changed_ is a default rtc::Event, which resets when a wait succeeds, so each wait consumes one
  // signal and several signals before one wait count as one.
  bool WaitForChange() { return changed_.Wait(5000); }
  // Counts every signal, including those no WaitForChange consumed, so tests compare it for exact
  // numbers of notifications.
  int changes() const { return changes_.load(); }
  int errors() const { return errors_.load(); }

  // Builds the views on the manager thread, so the returned copies stay readable after later
  // updates; only the pointer field still refers to the manager's objects.
  std::vector<NetworkView> Networks() {
    return Run([this] {
      NetworkManager::NetworkList networks;
      manager_->GetNetworks(&networks);
      std::vector<NetworkView> views;
      for (const Network* network : networks) views.push_back(View(network));
      return views;
    });
  }

  // Reads through the Network pointer, so it has to run on the manager thread; Networks and
  // ViewOnThread call it there.
  NetworkView View(const Network* network) {
    NetworkView view{network,
                     network->name(),
                     network->key(),
                     network->type(),
                     network->underlying_type_for_vpn(),
                     {},
                     network->preference(),
                     network->id(),
                     network->active(),
                     network->gateway().ToString(),
                     network->scope_id()};
    for (const InterfaceAddress& ip : network->GetIPs()) view.ips.push_back(ip.ToString());
    return view;
  }

  // Lets a test read a network through a pointer it kept, even after the manager stopped listing
  // that network.
  NetworkView ViewOnThread(const Network* network) {
    return Run([this, network] { return View(network); });
  }

  BasicNetworkManager* manager() { return manager_.get(); }
  Thread* thread() { return thread_.get(); }

 private:
  // Runs on the manager thread; the count is raised before the event is set, so a waiter woken by
  // the event already sees the new count.
  void OnNetworksChanged() {
    ++changes_;
    changed_.Set();
  }
  void OnError() { ++errors_; }

  // Created with a socket server: on a thread without one the manager cannot create its probe
  // sockets, as ProbeFailuresAreLogged shows.
  std::unique_ptr<Thread> thread_;
  std::unique_ptr<BasicNetworkManager> manager_;
  Event changed_;
  std::atomic<int> changes_{0};
  std::atomic<int> errors_{0};
};

// Each test gets its own network namespace, which lives as long as the fixture; when one cannot be
// created, the test is skipped with the reason instead of failing.
class NetworkManagerNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    netns_ = test::ScopedNetworkNamespace::Create(&why_not);
    if (netns_ == nullptr) GTEST_SKIP() << why_not;
  }

  // Runs a shell command in the namespace and fails with the command and its output when it does
  // not succeed; being an ASSERT inside a helper, a failure returns only from this helper.
  void Exec(const std::string& command) {
    std::string output;
    ASSERT_TRUE(netns_->Exec(command, &output)) << command << ": " << output;
  }
  // Creates a link with the given name, up unless told otherwise, so the interface name alone
  // drives how the manager classifies it.
  void AddLink(const std::string& name, bool up = true) {
    ASSERT_TRUE(netns_->AddLink(name, up)) << name;
  }

  std::unique_ptr<test::ScopedNetworkNamespace> netns_;
};

TEST_F(NetworkManagerNamespaceTest, ClassifiesIgnoresAndSortsInterfaces) {
  const std::pair<const char*, const char*> links[] = {
      {"wlan0", "192.168.43.17/24"}, {"rmnet_data3", "10.3.3.3/24"},
      {"v4-rmnet_data0", "10.4.4.4/24"}, {"tun0", "10.8.0.2/24"},
      {"eth1", "172.16.1.2/24"},      {"wlan0x", "10.5.5.5/24"},
      {"rmnetx", "10.6.6.6/24"},      {"vboxnet0", "192.168.56.1/24"},
      {"eth2", "0.1.2.3/24"},
  };
  // eth3's address comes first in the chain although its link is added last, which works because
  // the command only runs after every AddLink; the && chain makes any failing step fail the whole
  // Exec.
  std::string addresses = "ip addr add 172.16.3.3/24 dev eth3";
  for (const auto& link : links) {
    AddLink(link.first);
    addresses += std::string(" && ip addr add ") + link.second + " dev " + link.first;
  }
  // Left down, so the manager has to skip it although it has an address.
  AddLink("eth3", /*up=*/false);
  Exec(addresses);

  // The capture starts before the manager exists, so it also catches the DumpNetworks output
  // logged on the manager thread.
  ScopedLogCapture log;
  // The manager is created inside the namespace so it enumerates the namespace's interfaces, not
  // the host's.
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    // The networks are read only after the first update has signalled.
    ASSERT_TRUE(network_thread.WaitForChange());
    std::vector<NetworkView> networks = network_thread.Networks();

    // vboxnet0 and the 0.1.2.0/24 prefix are ignored, eth3 is not running.
    // Sorted by type: unknown, Ethernet, Wi-Fi, cellular, VPN, loopback
    // (IPv6 ::1 before IPv4 127.0.0.1); equal ranks by key.
    EXPECT_THAT(Names(networks),
                ElementsAre("rmnetx", "wlan0x", "eth1", "wlan0", "rmnet_data3", "v4-rmnet_data0",
                            "tun0", "lo", "lo"));
    const std::pair<const char*, AdapterType> types[] = {
        {"rmnetx", ADAPTER_TYPE_UNKNOWN},        {"wlan0x", ADAPTER_TYPE_UNKNOWN},
        {"eth1", ADAPTER_TYPE_ETHERNET},         {"wlan0", ADAPTER_TYPE_WIFI},
        {"rmnet_data3", ADAPTER_TYPE_CELLULAR},  {"v4-rmnet_data0", ADAPTER_TYPE_CELLULAR},
        {"tun0", ADAPTER_TYPE_VPN},              {"lo", ADAPTER_TYPE_LOOPBACK},
    };
    for (const auto& type : types) {
      EXPECT_EQ(FindByName(networks, type.first)->type, type.second) << type.first;
    }
    // The two loopback networks are told apart by position, IPv6 first, since FindByName reaches
    // only the first one.
    EXPECT_EQ(networks[7].ips, std::vector<std::string>{"::1"});
    EXPECT_EQ(networks[8].ips, std::vector<std::string>{"127.0.0.1"});

    // Preferences run down from 127 along the list; ids are distinct.
    std::set<uint16_t> ids;
    for (size_t i = 0; i < networks.size(); ++i) {
      // Nine networks give preferences 127 down to 119.
      EXPECT_EQ(networks[i].preference, 127 - static_cast<int>(i));
      EXPECT_TRUE(networks[i].active);
      // Every listed interface has a non-zero id; only the network added for a default address, in
      // a later test, has id 0.
      EXPECT_NE(networks[i].id, 0);
      ids.insert(networks[i].id);
    }
    EXPECT_EQ(ids.size(), networks.size());
    EXPECT_EQ(FindByName(networks, "wlan0")->key, "wlan0%192.168.43.0/24");
    EXPECT_EQ(network_thread.errors(), 0);

    // DumpNetworks logs on the manager thread; its lines are checked after RunInside returns,
    // while the capture still lives.
    network_thread.Run([&] { network_thread.manager()->DumpNetworks(); });
  });
  // Nine counts both loopback networks.
  EXPECT_TRUE(log.Contains("NetworkManager detected 9 networks:"));
  EXPECT_TRUE(log.Contains(": wlan0, active ? true"));
}

TEST_F(NetworkManagerNamespaceTest, Ipv6NetworksByPrefixOrByAddress) {
  AddLink("wlan0");
  // nodad makes each address usable at once, without duplicate address detection, so the first
  // poll already sees it; lo is taken down so the only network left is the one on wlan0.
  Exec("ip addr add 2001:db8::5/64 dev wlan0 nodad"
       " && ip addr add 2001:db8::6/64 dev wlan0 nodad"
       // A modified EUI-64 identifier with the universal bit: skipped.
       " && ip addr add 2001:db8::21a:2bff:fe3c:4d5e/64 dev wlan0 nodad"
       // The same identifier without that bit: kept.
       " && ip addr add 2001:db8::1a:2bff:fe3c:4d5e/64 dev wlan0 nodad"
       " && ip link set lo down");

  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    std::vector<NetworkView> networks = network_thread.Networks();
    // One network for the prefix holding the three addresses; the link-local
    // address the kernel gave wlan0 is not among them.
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].key, "wlan0%2001:db8::/64");
    EXPECT_THAT(networks[0].ips,
                UnorderedElementsAre("2001:db8::5", "2001:db8::6", "2001:db8::1a:2bff:fe3c:4d5e"));
    // scope_id is expected to equal wlan0's interface index.
    EXPECT_EQ(networks[0].scope_id, static_cast<int>(if_nametoindex("wlan0")));
  });

  // The setting is process-wide, so it is restored after the second run; an ASSERT failing inside
  // the lambda returns only from the lambda, so the restore still runs.
  const bool saved = VexoGlobalConfig::GetInstance()->NetworkMakeIpKey;
  VexoGlobalConfig::GetInstance()->NetworkMakeIpKey = true;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    std::vector<std::string> keys;
    for (const NetworkView& network : network_thread.Networks()) keys.push_back(network.key);
    // With the setting on, each key carries the full address and the prefix length instead of the
    // network prefix.
    EXPECT_THAT(keys, UnorderedElementsAre("wlan0%2001:db8::5/64", "wlan0%2001:db8::6/64",
                                           "wlan0%2001:db8::1a:2bff:fe3c:4d5e/64"));
  });
  VexoGlobalConfig::GetInstance()->NetworkMakeIpKey = saved;
}

TEST_F(NetworkManagerNamespaceTest, NetworkThatComesBackKeepsItsIdAndIsActiveAgain) {
  AddLink("wlan0");
  AddLink("rmnet0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0 && ip addr add 10.1.1.1/24 dev rmnet0");

  ScopedLogCapture log;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    // The view is copied at once, because the vector from Networks() is a temporary and FindByName
    // points into it.
    const NetworkView before = *FindByName(network_thread.Networks(), "wlan0");

    Exec("ip link set wlan0 down");
    // UpdateOnce instead of waiting out the poll interval.
    network_thread.UpdateOnce();
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_EQ(FindByName(network_thread.Networks(), "wlan0"), nullptr);
    // Read through the kept pointer on the manager thread: the object still exists, though it is
    // no longer listed.
    const NetworkView gone = network_thread.ViewOnThread(before.pointer);
    EXPECT_FALSE(gone.active);
    EXPECT_EQ(gone.id, before.id);

    Exec("ip link set wlan0 up");
    network_thread.UpdateOnce();
    ASSERT_TRUE(network_thread.WaitForChange());
    const std::vector<NetworkView> networks = network_thread.Networks();
    const NetworkView* back = FindByName(networks, "wlan0");
    ASSERT_NE(back, nullptr);
    // The same object, not an equal one, so holders of the old pointer see the network come back.
    EXPECT_EQ(back->pointer, before.pointer);
    EXPECT_EQ(back->id, before.id);
    EXPECT_TRUE(back->active);
  });
  // The manager logs when a kept, inactive network turns active again.
  EXPECT_TRUE(log.Contains("Change NetWork Because wlan0%192.168.43.0/24 NetWork InActive To Active"));
}

TEST_F(NetworkManagerNamespaceTest, FirstUpdateIsAlwaysSignalled) {
  // No running interface at all.
  Exec("ip link set lo down");
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_THAT(network_thread.Networks(), IsEmpty());
    // Exactly one signal: the empty list still counts as a change on the first update.
    EXPECT_EQ(network_thread.changes(), 1);

    // A second user is told about the known networks at once.
    network_thread.Start();
    // A second Start signals again for the known networks although nothing changed.
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_EQ(network_thread.changes(), 2);

    // An update that changes nothing says nothing.
    network_thread.UpdateOnce();
    // Flush makes sure the update task has finished, so an unchanged count means it raised no
    // signal.
    network_thread.Flush();
    EXPECT_EQ(network_thread.changes(), 2);

    // Once both users stopped, the next start is a first update again.
    network_thread.Stop();
    network_thread.Stop();
    network_thread.UpdateOnce();  // ignored while stopped
    network_thread.Flush();
    // Still two: the update while stopped raised nothing.
    EXPECT_EQ(network_thread.changes(), 2);
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    // Three: after both Stops, this Start counts as a first update and signals again.
    EXPECT_EQ(network_thread.changes(), 3);
  });
}

TEST_F(NetworkManagerNamespaceTest, PollsEveryTwoSeconds) {
  AddLink("wlan0");
  netns_->RunInside([&] {
    // The manager thread's delays follow this clock instead of real time, and the thread only
    // looks at its timers again when woken, which Flush does by posting a task.
    ManualMonotonicClock clock(1000000);
    ManagerOnThread network_thread(&clock);
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    const int after_first = network_thread.changes();

    // The address is added after the first poll, so only a later poll can report it.
    Exec("ip addr add 192.168.43.17/24 dev wlan0");
    // One millisecond short of the poll interval.
    clock.AdvanceMs(BasicNetworkManager::kNetworksUpdateIntervalMs - 1);
    network_thread.Flush();  // wakes the thread: nothing is due yet
    // No change yet: the poll is not due, so the new address is still unseen.
    EXPECT_EQ(network_thread.changes(), after_first);

    clock.AdvanceMs(1);
    network_thread.Flush();  // wakes the thread: the poll is due now
    ASSERT_TRUE(network_thread.WaitForChange());
    // wlan0 is listed only now, once it has an address.
    EXPECT_NE(FindByName(network_thread.Networks(), "wlan0"), nullptr);

    // And again two seconds later.
    Exec("ip addr add 192.168.44.17/24 dev wlan0");
    // A full interval after the previous poll, the next one sees the second prefix.
    clock.AdvanceMs(BasicNetworkManager::kNetworksUpdateIntervalMs);
    network_thread.Flush();
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_EQ(network_thread.Networks().size(), 4u);  // two prefixes, ::1 and 127.0.0.1
  });
}

// A platform monitor that knows better than the interface names.
class FakeNetworkMonitor : public NetworkMonitorBase {
 public:
  // alive_ counts live monitors, so the test can tell when the manager deleted the one it made.
  explicit FakeNetworkMonitor(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~FakeNetworkMonitor() override { --*alive_; }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  uint32_t GetWifiGateway() override { return 0xC0A82B01; }  // 192.168.43.1
  NetWorkSingalInfo GetNetWorkSingalInfo() override { return NetWorkSingalInfo(); }
  // Names the monitor does not know come back unknown, leaving the manager to classify by
  // interface name, as eth6 shows.
  AdapterType GetAdapterType(const std::string& name) override {
    if (name == "eth5") return ADAPTER_TYPE_WIFI;
    if (name == "tun0") return ADAPTER_TYPE_VPN;
    return ADAPTER_TYPE_UNKNOWN;
  }
  AdapterType GetVpnUnderlyingAdapterType(const std::string& name) override {
    return name == "tun0" ? ADAPTER_TYPE_CELLULAR : ADAPTER_TYPE_UNKNOWN;
  }

  // Atomic because the test thread reads them while the manager thread changes them.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  std::atomic<int>* alive_;
};

class FakeNetworkMonitorFactory : public NetworkMonitorFactory {
 public:
  explicit FakeNetworkMonitorFactory(std::atomic<int>* alive) : alive_(alive) {}
  // Makes a new monitor on each call; the manager deletes the one it gets, as the alive counter
  // shows once the manager is gone.
  NetworkMonitorInterface* CreateNetworkMonitor() override {
    return new FakeNetworkMonitor(alive_);
  }

 private:
  std::atomic<int>* alive_;
};

TEST_F(NetworkManagerNamespaceTest, PlatformMonitorTypesAndChangeNotifications) {
  AddLink("eth5");
  AddLink("tun0");
  AddLink("eth6");
  Exec("ip addr add 192.168.43.17/24 dev eth5 && ip addr add 10.8.0.2/24 dev tun0"
       " && ip addr add 10.6.6.6/24 dev eth6");
  std::atomic<int> monitors_alive{0};
  // Installed process-wide before the manager is created, so the manager's first Start gets the
  // fake monitor.
  auto* factory = new FakeNetworkMonitorFactory(&monitors_alive);
  NetworkMonitorFactory::SetFactory(factory);

  ScopedLogCapture log;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    // Fetched on the manager thread; the cast holds because the installed factory only makes
    // FakeNetworkMonitor.
    auto* monitor = static_cast<FakeNetworkMonitor*>(
        network_thread.Run([&] { return network_thread.manager()->GetNetworkMonitor(); }));
    ASSERT_NE(monitor, nullptr);
    // Started once, by the first Start.
    EXPECT_EQ(monitor->starts, 1);

    std::vector<NetworkView> networks = network_thread.Networks();
    const NetworkView* wifi = FindByName(networks, "eth5");
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->type, ADAPTER_TYPE_WIFI);
    // The monitor's Wi-Fi gateway goes to the network the monitor calls Wi-Fi.
    EXPECT_EQ(wifi->gateway, "192.168.43.1");
    const NetworkView* vpn = FindByName(networks, "tun0");
    ASSERT_NE(vpn, nullptr);
    EXPECT_EQ(vpn->type, ADAPTER_TYPE_VPN);
    EXPECT_EQ(vpn->underlying_type, ADAPTER_TYPE_CELLULAR);
    // 900 is kNetworkCostHigh; GetCost reads the network's state, so it is called on the manager
    // thread.
    EXPECT_EQ(network_thread.Run([&] { return vpn->pointer->GetCost(); }), 900);
    // What the monitor does not know goes by the name.
    EXPECT_EQ(FindByName(networks, "eth6")->type, ADAPTER_TYPE_ETHERNET);
    EXPECT_EQ(FindByName(networks, "eth6")->gateway, "");

    // The platform reports a change from a thread of its own.
    Exec("ip addr add 192.168.50.2/24 dev eth5");
    // Reported from a third thread, neither the test's nor the manager's; the change still has to
    // reach the manager and raise SignalNetworksChanged.
    std::thread platform([monitor] { monitor->OnNetworksChanged(); });
    platform.join();
    ASSERT_TRUE(network_thread.WaitForChange());
    // Six: eth5's two prefixes, tun0, eth6 and the two loopback networks.
    EXPECT_EQ(network_thread.Networks().size(), 6u);

    network_thread.Stop();
    // One Stop is enough here, since Start was called once.
    EXPECT_EQ(monitor->stops, 1);
    // A later start reuses the monitor.
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_EQ(monitor->starts, 2);
    // Still one monitor alive: the restart made no new one.
    EXPECT_EQ(monitors_alive, 1);
  });
  EXPECT_EQ(monitors_alive, 0);  // deleted with its manager
  EXPECT_TRUE(log.Contains("Network change is received at the network monitor"));
  EXPECT_TRUE(log.Contains("Network change was observed"));
  // Releasing clears the process-wide factory, so later tests run without the fake monitor.
  NetworkMonitorFactory::ReleaseFactory(factory);
  EXPECT_EQ(NetworkMonitorFactory::GetFactory(), nullptr);
}

// Collects what the media stack raises through the event hook.
class ScopedEventCollector {
 public:
  // Each instance replaces the process-wide hook, and its destructor clears it, so only one
  // collector can be active at a time; events may arrive from the manager thread, hence the mutex.
  ScopedEventCollector() {
    SetRtcEventHook([this](const std::string& type, int32_t code,
                           std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({type, code, fields});
    });
  }
  ~ScopedEventCollector() { SetRtcEventHook(nullptr); }

  struct Event {
    std::string type;
    int32_t code;
    std::vector<std::string> fields;
  };
  // Returns a copy taken under the lock, so the caller can read it while the hook keeps adding.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// The route probe's resolver addresses, pointed at the namespace's own
// subnets: a UDP connect sends nothing, and nothing could leave anyway.
void ProbeInsideTheNamespace(ManagerOnThread* network_thread) {
  // Each test calls this before Start, so even the first update probes these addresses.
  network_thread->Run([network_thread] {
    network_thread->manager()->set_route_probe_addresses(Ip("192.168.43.53"),
                                                         Ip("2001:db8:1::53"));
  });
}

TEST_F(NetworkManagerNamespaceTest, RouteProbeFindsTheDefaultLocalAddresses) {
  AddLink("wlan0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0 && ip addr add 2001:db8:1::5/64 dev wlan0 nodad");

  ScopedEventCollector events;
  ScopedLogCapture log;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    ProbeInsideTheNamespace(&network_thread);
    IPAddress address;
    // Before the first update there is no default address yet.
    EXPECT_FALSE(network_thread.Run(
        [&] { return network_thread.manager()->GetDefaultLocalAddress(AF_INET, &address); }));

    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    EXPECT_TRUE(network_thread.Run(
        [&] { return network_thread.manager()->GetDefaultLocalAddress(AF_INET, &address); }));
    EXPECT_EQ(address, Ip("192.168.43.17"));
    EXPECT_TRUE(network_thread.Run(
        [&] { return network_thread.manager()->GetDefaultLocalAddress(AF_INET6, &address); }));
    EXPECT_EQ(address, Ip("2001:db8:1::5"));
  });
  // Both defaults are the best address of a network: nothing to report.
  EXPECT_THAT(events.events(), IsEmpty());
  // The manager logs each default address it finds.
  EXPECT_TRUE(log.Contains("[NetWork] Defalut NetWork Change  Ipv4:=>192.168.43.17"));
  EXPECT_TRUE(log.Contains("[NetWork] Defalut NetWork Change  Ipv6:=>2001:db8:1::5"));
}

TEST_F(NetworkManagerNamespaceTest, DefaultAddressWithoutNetworkIsReported) {
  AddLink("wlan0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0");  // and no IPv6 connectivity

  ScopedEventCollector events;
  ScopedLogCapture log;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    ProbeInsideTheNamespace(&network_thread);
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());

    // Unchanged: nothing is raised again.
    network_thread.UpdateOnce();
    network_thread.Flush();
    // Changed: raised again.
    Exec("ip addr add 10.1.1.1/24 dev wlan0");
    network_thread.UpdateOnce();
    ASSERT_TRUE(network_thread.WaitForChange());
  });

  // Two events: one from the first update and one from the update that changed the list; the
  // unchanged update in between raised nothing.
  std::vector<ScopedEventCollector::Event> raised = events.events();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].type, "rtcError");
  EXPECT_EQ(raised[0].code, 0);
  // The networks appear in sort order, each followed by its addresses and ended by |.
  EXPECT_THAT(raised[0].fields,
              ElementsAre("34000006",
                          "Net[wlan0:192.168.43.0/24:Wifi:key:wlan0%192.168.43.0/24:id=3] "
                          "192.168.43.17|"
                          "Net[lo:::1/128:Loopback:key:lo%::1/128:id=2] ::1|"
                          "Net[lo:127.0.0.0/8:Loopback:key:lo%127.0.0.0/8:id=1] 127.0.0.1|",
                          "192.168.43.17|"));
  EXPECT_EQ(raised[1].fields[0], "34000006");
  // The second event describes the list after the change, so it includes the new prefix.
  EXPECT_THAT(raised[1].fields[1], ::testing::HasSubstr("wlan0%10.1.1.0/24"));
  // An unreachable IPv6 network is expected, not worth a log line.
  EXPECT_FALSE(log.Contains("Connect failed with "));
}

TEST_F(NetworkManagerNamespaceTest, NetworkAddedForADefaultAddressThatNoNetworkHas) {
  AddLink("wlan0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0");
  VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  const bool saved = config->EnableAddNetworkNotFindDefaultAddress;
  // Process-wide setting, restored after the run.
  config->EnableAddNetworkNotFindDefaultAddress = true;

  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    ProbeInsideTheNamespace(&network_thread);
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    std::vector<NetworkView> networks = network_thread.Networks();
    // The added network is listed last, after both loopback networks.
    ASSERT_EQ(Names(networks), (std::vector<std::string>{"wlan0", "lo", "lo", "DefaultNetworkV6"}));
    const NetworkView& added = networks.back();
    EXPECT_EQ(added.type, ADAPTER_TYPE_UNKNOWN);
    // Unlike the listed interfaces, it has id 0 and preference 0.
    EXPECT_EQ(added.id, 0);
    EXPECT_EQ(added.preference, 0);
    EXPECT_EQ(added.key, "DefaultNetworkV6%/64");  // the probe found no address
    EXPECT_THAT(added.ips, ElementsAre(""));

    // Later updates that change nothing keep one such network and stay
    // quiet.
    const int changes = network_thread.changes();
    // Three unchanged updates must neither signal nor add a second DefaultNetworkV6.
    for (int i = 0; i < 3; ++i) network_thread.UpdateOnce();
    network_thread.Flush();
    EXPECT_EQ(network_thread.changes(), changes);
    EXPECT_EQ(Names(network_thread.Networks()),
              (std::vector<std::string>{"wlan0", "lo", "lo", "DefaultNetworkV6"}));
  });
  config->EnableAddNetworkNotFindDefaultAddress = saved;
}

TEST_F(NetworkManagerNamespaceTest, ChangingUpdatesReuseTheNetworkAddedForADefaultAddress) {
  AddLink("wlan0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0");  // and no IPv6 connectivity
  VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  const bool saved = config->EnableAddNetworkNotFindDefaultAddress;
  config->EnableAddNetworkNotFindDefaultAddress = true;

  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    ProbeInsideTheNamespace(&network_thread);
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
    std::vector<NetworkView> networks = network_thread.Networks();
    const NetworkView* added = FindByName(networks, "DefaultNetworkV6");
    ASSERT_NE(added, nullptr);
    const Network* handed_out = added->pointer;

    // Every update below changes the list and still finds no IPv6 default.
    for (int i = 1; i <= 3; ++i) {
      Exec("ip addr add 10.1." + std::to_string(i) + ".1/24 dev wlan0");
      network_thread.UpdateOnce();
      ASSERT_TRUE(network_thread.WaitForChange()) << i;
      networks = network_thread.Networks();
      // Exactly one DefaultNetworkV6 per list, whatever the number of updates.
      EXPECT_EQ(std::count_if(networks.begin(), networks.end(),
                              [](const NetworkView& n) { return n.name == "DefaultNetworkV6"; }),
                1)
          << i;
      added = FindByName(networks, "DefaultNetworkV6");
      ASSERT_NE(added, nullptr) << i;
      // The same object each time, so a pointer handed out earlier keeps naming the listed
      // network.
      EXPECT_EQ(added->pointer, handed_out) << "a second network for the same key, update " << i;
    }
    // The first pointer handed out still reads as that network.
    EXPECT_EQ(network_thread.ViewOnThread(handed_out).key, "DefaultNetworkV6%/64");
  });
  config->EnableAddNetworkNotFindDefaultAddress = saved;
}

TEST_F(NetworkManagerNamespaceTest, ProbeFailuresAreLogged) {
  AddLink("wlan0");
  Exec("ip addr add 192.168.43.17/24 dev wlan0");
  ScopedLogCapture log;
  netns_->RunInside([&] {
    ManagerOnThread network_thread;
    // No resolver address at all: the connect fails for another reason than
    // an unreachable network.
    network_thread.Run([&] {
      // Two default IPAddress values: the connect fails for a reason other than an unreachable
      // network, so the failure is logged.
      network_thread.manager()->set_route_probe_addresses(IPAddress(), IPAddress());
    });
    network_thread.Start();
    ASSERT_TRUE(network_thread.WaitForChange());
  });
  EXPECT_TRUE(log.Contains("Connect failed with "));

  // A thread whose socket server makes no sockets.
  netns_->RunInside([&] {
    // Thread::Create gives a thread without a socket server, so the manager cannot create its
    // sockets; updating is still expected to finish and signal.
    std::unique_ptr<Thread> plain = Thread::Create();
    plain->Start();
    Event changed;
    // A minimal slot holder, because ManagerOnThread always runs on a thread with a socket server.
    class Listener : public sigslot::has_slots<> {
     public:
      explicit Listener(Event* event) : event_(event) {}
      void OnChanged() { event_->Set(); }

     private:
      Event* event_;
    } listener(&changed);
    std::unique_ptr<BasicNetworkManager> manager;
    plain->Invoke<void>(RTC_FROM_HERE, [&] {
      manager = std::make_unique<BasicNetworkManager>();
      manager->SignalNetworksChanged.connect(&listener, &Listener::OnChanged);
      manager->StartUpdating();
    });
    EXPECT_TRUE(changed.Wait(5000));
    // The manager is destroyed on the thread it was created on, before that thread stops.
    plain->Invoke<void>(RTC_FROM_HERE, [&] { manager.reset(); });
    plain->Stop();
  });
  EXPECT_TRUE(log.Contains("Socket creation failed"));
}

}  // namespace
}  // namespace rtc
