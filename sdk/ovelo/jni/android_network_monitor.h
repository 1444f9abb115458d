// The audio engine library's handlers of the Java network monitor's
// notifications (org/vrtc/NetworkMonitor): per network its handle, type,
// interface name and addresses, and a preference per adapter type. Changes
// run on the monitor's network thread; the active-network list replaces the
// set on the calling thread.
//
//   vrtc::ovelo::jni::AndroidNetworkMonitor monitor(network_thread, false);
//   monitor.SetNetworksChangedCallback([] { ... });
//   // Java: nativeNotifyOfNetworkConnect(pointer of monitor, information)
//   absl::optional<int64_t> handle = monitor.FindNetworkHandleFromIfname("wlan0");
//
// The library itself creates no monitor yet; its Java natives reach one
// through the native pointer the Java side holds.
#ifndef SDK_OVELO_JNI_ANDROID_NETWORK_MONITOR_H_
#define SDK_OVELO_JNI_ANDROID_NETWORK_MONITOR_H_

#include <jni.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/task_queue/task_queue_base.h"

namespace vrtc {
namespace ovelo {
namespace jni {

enum NetworkType : int32_t {
  NETWORK_UNKNOWN = 0,
  NETWORK_ETHERNET = 1,
  NETWORK_WIFI = 2,
  NETWORK_5G = 3,
  NETWORK_4G = 4,
  NETWORK_3G = 5,
  NETWORK_2G = 6,
  NETWORK_UNKNOWN_CELLULAR = 7,
  NETWORK_BLUETOOTH = 8,
  NETWORK_VPN = 9,
  NETWORK_NONE = 10,
};

// Adapter-type bits of the network base.
enum AdapterType : int {
  ADAPTER_TYPE_UNKNOWN = 0,
  ADAPTER_TYPE_ETHERNET = 1,
  ADAPTER_TYPE_WIFI = 2,
  ADAPTER_TYPE_CELLULAR = 4,
  ADAPTER_TYPE_VPN = 8,
  ADAPTER_TYPE_CELLULAR_2G = 64,
  ADAPTER_TYPE_CELLULAR_3G = 128,
  ADAPTER_TYPE_CELLULAR_4G = 256,
  ADAPTER_TYPE_CELLULAR_5G = 512,
};

struct NetworkInformation {
  std::string interface_name;
  int64_t handle = 0;
  NetworkType type = NETWORK_UNKNOWN;
  NetworkType underlying_type_for_vpn = NETWORK_UNKNOWN;
  // Raw addresses in network byte order: 4 bytes IPv4, 16 bytes IPv6.
  std::vector<std::string> ip_addresses;

  // "NetInfo[name wlan0; handle 7; type 2]".
  std::string ToString() const;
};

// The type of a ConnectionType constant's name ("CONNECTION_WIFI" → 2).
NetworkType NetworkTypeFromName(const std::string& name);
// The log name of a type: the constant's name after "CONNECTION_".
const char* NetworkTypeName(NetworkType type);

class AndroidNetworkMonitor {
 public:
  // `network_thread` runs the changes and outlives the monitor.
  AndroidNetworkMonitor(TaskQueueBase* network_thread, bool report_cellular_generations);
  ~AndroidNetworkMonitor();
  AndroidNetworkMonitor(const AndroidNetworkMonitor&) = delete;
  AndroidNetworkMonitor& operator=(const AndroidNetworkMonitor&) = delete;

  // Network thread only; called after every change that may matter.
  void SetNetworksChangedCallback(std::function<void()> callback);

  // The natives (any thread).
  void NotifyConnectionTypeChanged(JNIEnv* env);
  void NotifyOfNetworkConnect(JNIEnv* env, jobject j_network_info);
  void NotifyOfNetworkDisconnect(JNIEnv* env, int64_t handle);
  void NotifyOfActiveNetworkList(JNIEnv* env, jobjectArray j_network_infos);
  void NotifyOfNetworkPreference(JNIEnv* env, jobject j_connection_type, int preference);

  // Network thread (or with it idle).
  absl::optional<int64_t> FindNetworkHandleFromAddress(const std::string& address) const;
  absl::optional<int64_t> FindNetworkHandleFromIfname(const std::string& if_name) const;
  size_t NetworkCount() const { return network_info_by_handle_.size(); }
  // The preference stored for an adapter type; 0 (neutral) when none.
  int PreferenceFor(int adapter_type) const;
  int AdapterTypeFor(NetworkType type) const;

 private:
  void OnNetworkConnected(const NetworkInformation& info);
  void OnNetworkDisconnected(int64_t handle);
  void OnNetworkPreference(NetworkType type, int preference);
  void NetworksChanged();

  TaskQueueBase* const network_thread_;
  const bool report_cellular_generations_;
  std::map<std::string, int64_t> network_handle_by_address_;
  std::map<std::string, int64_t> network_handle_by_if_name_;
  std::map<int64_t, NetworkInformation> network_info_by_handle_;
  std::map<int, int> network_preference_by_adapter_type_;
  std::function<void()> networks_changed_;
  const std::shared_ptr<TaskSafetyFlag> safety_;
};

// Reads one org/vrtc/NetworkChangeDetector$NetworkInformation.
NetworkInformation GetNetworkInformationFromJava(JNIEnv* env, jobject j_network_info);

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_ANDROID_NETWORK_MONITOR_H_
