// The Android network monitor: fed by the SDK's Java NetworkMonitor, it keeps
// every network the platform reports (handle, type, interface name,
// addresses), answers the network manager's questions about adapter types,
// the Wi-Fi gateway and the signal levels, and binds sockets to the network
// that owns their local address or interface.
//
//   rtc::NetworkMonitorFactory::SetFactory(
//       new vrtc::jni::AndroidNetworkMonitorFactory());
//   // the network manager then makes, starts and stops monitors on its
//   // network thread; Java calls the NetworkMonitor natives with the value
//   // that Start handed to startMonitoring: an id never reused
//   // (jni/internal/live_wrappers.h), so a call after the monitor's end,
//   // from a Java callback that read the value before stopMonitoring, finds
//   // no monitor and is dropped.
//
// Without the platform libraries (libandroid.so, libnetd_client.so) binding
// answers "not implemented" (-2) and sockets bind the ordinary way.
#ifndef JNI_ANDROID_NETWORK_MONITOR_H_
#define JNI_ANDROID_NETWORK_MONITOR_H_

#include <jni.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "jni/scoped_java_ref.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/location.h"
#include "rtc_base/network_binder_interface.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/network_monitor.h"

namespace vrtc {
namespace jni {

// The connection types of NetworkMonitorAutoDetect$ConnectionType.
enum NetworkType : int32_t {
  NETWORK_UNKNOWN = 0,
  NETWORK_ETHERNET = 1,
  NETWORK_WIFI = 2,
  NETWORK_4G = 3,
  NETWORK_3G = 4,
  NETWORK_2G = 5,
  NETWORK_UNKNOWN_CELLULAR = 6,
  NETWORK_BLUETOOTH = 7,
  NETWORK_VPN = 8,
  NETWORK_NONE = 9,
};

// The constant's name to its type; 0 for any other name.
NetworkType NetworkTypeFromName(const std::string& name);
// Bluetooth counts as VPN; unknown and none as unknown.
rtc::AdapterType AdapterTypeFromNetworkType(int32_t network_type);

// One network as Java reports it. Handle 0 means unspecified.
struct NetworkInformation {
  std::string interface_name;
  int64_t handle = 0;
  int32_t type = NETWORK_UNKNOWN;
  int32_t underlying_type_for_vpn = NETWORK_UNKNOWN;
  std::vector<rtc::IPAddress> ip_addresses;

  // "NetInfo[name ...; handle ...; type ...; address ...]" for the logs.
  std::string ToString() const;
};

// A Java NetworkMonitorAutoDetect$NetworkInformation as native; an address
// that is neither 4 nor 16 bytes long is fatal.
NetworkInformation JavaToNativeNetworkInformation(JNIEnv* env,
                                                  const JavaRef<jobject>& j_network_info);

class AndroidNetworkMonitor : public rtc::NetworkMonitorBase, public rtc::NetworkBinderInterface {
 public:
  // The calling thread becomes the worker thread, which must outlive the
  // monitor. `j_application_context` may be empty.
  AndroidNetworkMonitor(JNIEnv* env, const JavaRef<jobject>& j_application_context);
  // Any thread (the network manager may end on another one). Waits for a
  // Java notification under way to this monitor; a monitor ended while
  // started then stops on the worker thread, waiting for it, since the
  // networks Stop forgets are the worker thread's.
  ~AndroidNetworkMonitor() override;

  // Worker thread. Start makes this monitor its socket server's binder and
  // asks Java to start; Stop undoes both and forgets the networks (the
  // adapter types by interface name stay).
  void Start() override;
  void Stop() override;
  uint32_t GetWifiGateway() override;
  // -1, "unknow", -1, "unknow" for what Java does not give.
  rtc::NetWorkSingalInfo GetNetWorkSingalInfo() override;
  rtc::AdapterType GetAdapterType(const std::string& interface_name) override;
  rtc::AdapterType GetVpnUnderlyingAdapterType(const std::string& interface_name) override;
  // A NetworkBindingResult: 0 bound, -2 not bound (bind the ordinary way),
  // -3 no network for the address or name, -4 the network is gone, -1
  // other failures.
  int BindSocketToNetwork(int socket_fd, const rtc::IPAddress& address,
                          const std::string& interface_name) override;

  // What startMonitoring hands Java to name this monitor.
  jlong java_handle() const { return static_cast<jlong>(live_id_); }

  // The Java natives' side, on the calling Java thread, for the monitor Java
  // names by `j_monitor`; a call for a monitor that has ended is dropped
  // with a warning. Connect, disconnect and the list run on the worker
  // thread, the caller waiting for them (inline when the caller is the
  // worker thread); a change of connection type only posts there.
  static void NotifyConnectionTypeChanged(jlong j_monitor);
  static void NotifyOfNetworkConnect(JNIEnv* env, jlong j_monitor,
                                     const JavaRef<jobject>& j_network_info);
  static void NotifyOfNetworkDisconnect(jlong j_monitor, jlong network_handle);
  // Replaces the whole set of networks.
  static void NotifyOfActiveNetworkList(JNIEnv* env, jlong j_monitor,
                                        const JavaRef<jobjectArray>& j_network_infos);

 private:
  // Runs `work(monitor)` on the worker thread of the monitor `j_monitor`
  // names while that monitor lives, and waits for it; false when it did not
  // run because the monitor has ended (or ends before its turn).
  template <typename Work>
  static bool RunOnWorkerIfAlive(jlong j_monitor, const rtc::Location& location, Work work);

  // Stop's work once started: binder cleared, Java told, networks forgotten.
  void StopMonitoring();
  void OnNetworkConnectedOnWorker(const NetworkInformation& network_info);
  void OnNetworkDisconnectedOnWorker(int64_t network_handle);
  void SetNetworkInfosOnWorker(const std::vector<NetworkInformation>& network_infos);

  const int32_t android_sdk_int_;
  ScopedJavaGlobalRef<jobject> j_application_context_;
  ScopedJavaGlobalRef<jobject> j_network_monitor_;
  // What Java names this monitor by (the registry of live native objects;
  // an address could be a later monitor's).
  int64_t live_id_ = 0;
  bool started_ = false;
  std::map<std::string, rtc::AdapterType> adapter_type_by_name_;
  std::map<std::string, rtc::AdapterType> vpn_underlying_adapter_type_by_name_;
  std::map<rtc::IPAddress, int64_t> network_handle_by_address_;
  std::map<std::string, int64_t> network_handle_by_if_name_;
  std::map<int64_t, NetworkInformation> network_info_by_handle_;
};

class AndroidNetworkMonitorFactory : public rtc::NetworkMonitorFactory {
 public:
  // Without an application context (this system has none to give).
  AndroidNetworkMonitorFactory();
  AndroidNetworkMonitorFactory(JNIEnv* env, const JavaRef<jobject>& j_application_context);
  ~AndroidNetworkMonitorFactory() override;

  // A new monitor whose worker thread is the calling thread.
  rtc::NetworkMonitorInterface* CreateNetworkMonitor() override;

 private:
  ScopedJavaGlobalRef<jobject> j_application_context_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_ANDROID_NETWORK_MONITOR_H_
