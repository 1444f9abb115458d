// test::ScriptedNetworkManager: a network manager whose networks the test
// lists, for allocator tests. Like the real manager it tells its users
// about the networks with a message posted to the current thread when they
// start updating or ask for an update; the test raises
// SignalNetworksChanged itself after changing the list.
//
//   test::ScriptedNetworkManager networks;
//   rtc::Network* eth0 = networks.Add("eth0", "127.0.0.1");
//   rtcmedia::BasicPortAllocator allocator(&networks, &factory);
//   ...
//   networks.SetNetworks({});
//   networks.SignalNetworksChanged();
//
// Single-threaded: used on the thread that runs the allocator.
#ifndef P2P_CLIENT_SCRIPTED_NETWORK_MANAGER_FOR_TESTING_H_
#define P2P_CLIENT_SCRIPTED_NETWORK_MANAGER_FOR_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/ip_address.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace test {

class ScriptedNetworkManager : public rtc::NetworkManager, public rtc::MessageHandler {
 public:
  ~ScriptedNetworkManager() override { rtc::Thread::Current()->Clear(this); }

  rtc::Network* Make(const std::string& name,
                     const std::string& address,
                     int prefix_length,
                     rtc::AdapterType type) {
    rtc::IPAddress ip;
    rtc::IPFromString(address, &ip);
    owned_.push_back(std::make_unique<rtc::Network>(
        name, name, rtc::TruncateIP(ip, prefix_length), prefix_length, ip, type));
    owned_.back()->AddIP(ip);
    return owned_.back().get();
  }
  rtc::Network* Add(const std::string& name,
                    const std::string& address,
                    int prefix_length = 24,
                    rtc::AdapterType type = rtc::ADAPTER_TYPE_ETHERNET) {
    rtc::Network* network = Make(name, address, prefix_length, type);
    networks_.push_back(network);
    return network;
  }
  void AddAnyAddressNetwork() {
    any_address_networks_.push_back(Make("any", "0.0.0.0", 0, rtc::ADAPTER_TYPE_ANY));
  }
  void SetNetworks(const std::vector<rtc::Network*>& networks) { networks_ = networks; }
  void set_permission(EnumerationPermission permission) { permission_ = permission; }

  void StartUpdating() override {
    ++start_count_;
    rtc::Thread::Current()->Post(RTC_FROM_HERE, this);
  }
  void StopUpdating() override { --start_count_; }
  void UpdateOnce() override {
    ++update_once_calls_;
    rtc::Thread::Current()->Post(RTC_FROM_HERE, this);
  }
  void GetNetworks(NetworkList* networks) const override { *networks = networks_; }
  void GetAnyAddressNetworks(NetworkList* networks) override {
    networks->insert(networks->end(), any_address_networks_.begin(),
                     any_address_networks_.end());
  }
  EnumerationPermission enumeration_permission() const override { return permission_; }
  void OnMessage(rtc::Message*) override { SignalNetworksChanged(); }

  int start_count() const { return start_count_; }
  int update_once_calls() const { return update_once_calls_; }

 private:
  std::vector<std::unique_ptr<rtc::Network>> owned_;
  NetworkList networks_;
  NetworkList any_address_networks_;
  EnumerationPermission permission_ = ENUMERATION_ALLOWED;
  int start_count_ = 0;
  int update_once_calls_ = 0;
};

}  // namespace test

#endif  // P2P_CLIENT_SCRIPTED_NETWORK_MANAGER_FOR_TESTING_H_
