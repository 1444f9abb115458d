// The platform's network monitor, as the network manager sees it: it says
// when the device's networks change, what kind of adapter an interface is,
// and the Wi-Fi gateway.
//
// A platform installs a factory once; every rtc::BasicNetworkManager then
// makes its own monitor from it when it first starts updating:
//
//   rtc::NetworkMonitorFactory::SetFactory(new AndroidNetworkMonitorFactory());
//   ...
//   rtc::NetworkMonitorFactory::ReleaseFactory(factory);
//
// Implementations derive from rtc::NetworkMonitorBase and call
// OnNetworksChanged() from any thread; SignalNetworksChanged is then raised on
// the thread that created the monitor.
#ifndef RTC_BASE_NETWORK_MONITOR_H_
#define RTC_BASE_NETWORK_MONITOR_H_

#include <stdint.h>

#include <string>

#include "rtc_base/message_handler.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/sigslot.h"

namespace rtc {

class Thread;

// Signal strength and kind of the current mobile and Wi-Fi connections.
struct NetWorkSingalInfo {
  int32_t signal_level = 0;
  std::string network_type;
  int32_t wifi_signal_level = 0;
  std::string wifi_network_type;
};

class NetworkMonitorInterface {
 public:
  NetworkMonitorInterface();
  virtual ~NetworkMonitorInterface();

  NetworkMonitorInterface(const NetworkMonitorInterface&) = delete;
  NetworkMonitorInterface& operator=(const NetworkMonitorInterface&) = delete;

  // Raised when the platform reports a change of networks.
  sigslot::signal<> SignalNetworksChanged;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Called by the platform side, from any thread.
  virtual void OnNetworksChanged() = 0;
  // IPv4 address of the Wi-Fi gateway, host byte order; 0 when unknown.
  virtual uint32_t GetWifiGateway() = 0;
  virtual NetWorkSingalInfo GetNetWorkSingalInfo() = 0;
  virtual AdapterType GetAdapterType(const std::string& interface_name) = 0;
  virtual AdapterType GetVpnUnderlyingAdapterType(const std::string& interface_name) = 0;
};

class NetworkMonitorBase : public NetworkMonitorInterface,
                           public MessageHandler,
                           public sigslot::has_slots<> {
 public:
  // The calling thread becomes the worker thread, where the change signal
  // is raised.
  NetworkMonitorBase();
  ~NetworkMonitorBase() override;

  // Logs the change and hands it to the worker thread. Any thread.
  void OnNetworksChanged() override;
  AdapterType GetVpnUnderlyingAdapterType(const std::string& interface_name) override;

  // Raises SignalNetworksChanged (on the worker thread).
  void OnMessage(Message* msg) override;

 protected:
  Thread* worker_thread() { return worker_thread_; }

 private:
  Thread* const worker_thread_;
};

class NetworkMonitorFactory {
 public:
  // Installs `factory` (owned; null allowed), deleting the one installed
  // before. Not synchronised with other calls: done during start-up.
  static void SetFactory(NetworkMonitorFactory* factory);
  // Uninstalls and deletes `factory` when it is the installed one.
  static void ReleaseFactory(NetworkMonitorFactory* factory);
  static NetworkMonitorFactory* GetFactory();

  // A new monitor, owned by the caller.
  virtual NetworkMonitorInterface* CreateNetworkMonitor() = 0;
  virtual ~NetworkMonitorFactory();

 protected:
  NetworkMonitorFactory();
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_MONITOR_H_
