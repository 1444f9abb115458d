// The audio engine library's handlers of the Java network monitor's
// notifications (org/vrtc/NetworkMonitor): per network its handle, type,
// interface name and addresses, and a preference per adapter type. Every
// change, the active-network list too, runs on the monitor's network thread.
//
//   vrtc::ovelo::jni::AndroidNetworkMonitor monitor(network_thread, false);
//   monitor.SetNetworksChangedCallback([] { ... });
//   // Java: nativeNotifyOfNetworkConnect(monitor.java_handle(), information)
//   absl::optional<int64_t> handle = monitor.FindNetworkHandleFromIfname("wlan0");
//
// Java reaches a monitor only through the value java_handle() answers, which
// the code that makes the monitor hands to Java: an id never reused
// (jni/internal/live_wrappers.h), not an address. A notification after the
// monitor's end, from a Java callback that read the value before, finds no
// monitor and is dropped with a warning.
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
  // Any thread, also from inside the networks-changed callback (an active
  // list then stops with the monitor), but for the callback of an active
  // list Java delivered on the network thread itself: that waits for its
  // own delivery. Ended on another thread than the network thread, it
  // waits for that thread to finish a change it is running, since the maps
  // go with the monitor.
  ~AndroidNetworkMonitor();
  AndroidNetworkMonitor(const AndroidNetworkMonitor&) = delete;
  AndroidNetworkMonitor& operator=(const AndroidNetworkMonitor&) = delete;

  // What Java names this monitor by in the natives.
  jlong java_handle() const { return static_cast<jlong>(live_id_); }

  // Network thread only; called after every change that may matter.
  void SetNetworksChangedCallback(std::function<void()> callback);

  // The natives (any thread), for the monitor Java names by `j_monitor`; a
  // call for a monitor that has ended is dropped with a warning. The
  // active list waits for the network thread to run it; the others only
  // post there.
  static void NotifyConnectionTypeChanged(jlong j_monitor);
  static void NotifyOfNetworkConnect(JNIEnv* env, jlong j_monitor, jobject j_network_info);
  static void NotifyOfNetworkDisconnect(jlong j_monitor, int64_t handle);
  static void NotifyOfActiveNetworkList(JNIEnv* env, jlong j_monitor,
                                        jobjectArray j_network_infos);
  static void NotifyOfNetworkPreference(JNIEnv* env, jlong j_monitor, jobject j_connection_type,
                                        int preference);

  // Network thread (or with it idle).
  absl::optional<int64_t> FindNetworkHandleFromAddress(const std::string& address) const;
  absl::optional<int64_t> FindNetworkHandleFromIfname(const std::string& if_name) const;
  size_t NetworkCount() const { return network_info_by_handle_.size(); }
  // The preference stored for an adapter type; 0 (neutral) when none.
  int PreferenceFor(int adapter_type) const;
  int AdapterTypeFor(NetworkType type) const;

 private:
  void SetNetworkInfos(const std::vector<NetworkInformation>& infos);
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
  // What Java names this monitor by (the registry of live native objects;
  // an address could be a later monitor's).
  int64_t live_id_ = 0;
};

// Reads one org/vrtc/NetworkChangeDetector$NetworkInformation.
NetworkInformation GetNetworkInformationFromJava(JNIEnv* env, jobject j_network_info);

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_ANDROID_NETWORK_MONITOR_H_
