#include "jni/android_network_monitor.h"

#include <string>
#include <utility>

#include "jni/internal/live_wrappers.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace jni {
namespace {

constexpr char kInfoClass[] = "org/vrtc/NetworkChangeDetector$NetworkInformation";
constexpr char kAddressClass[] = "org/vrtc/NetworkChangeDetector$IPAddress";
JavaClassSlot g_info_class(nullptr);
JavaClassSlot g_address_class(nullptr);

struct TypeName {
  const char* java_name;
  NetworkType type;
};
constexpr TypeName kTypeNames[] = {
    {"CONNECTION_UNKNOWN", NETWORK_UNKNOWN},
    {"CONNECTION_ETHERNET", NETWORK_ETHERNET},
    {"CONNECTION_WIFI", NETWORK_WIFI},
    {"CONNECTION_5G", NETWORK_5G},
    {"CONNECTION_4G", NETWORK_4G},
    {"CONNECTION_3G", NETWORK_3G},
    {"CONNECTION_2G", NETWORK_2G},
    {"CONNECTION_UNKNOWN_CELLULAR", NETWORK_UNKNOWN_CELLULAR},
    {"CONNECTION_BLUETOOTH", NETWORK_BLUETOOTH},
    {"CONNECTION_VPN", NETWORK_VPN},
    {"CONNECTION_NONE", NETWORK_NONE},
};
constexpr size_t kPrefixLength = sizeof("CONNECTION_") - 1;

using LiveMonitors = internal::LiveWrappers<AndroidNetworkMonitor>;

// Held by a task posted to the network thread: sets `done` when the task
// ends, whether it ran or its queue dropped it unrun (a quitting thread
// drops what is posted to it), so the poster never waits for a task that
// will not come.
class SetOnEnd {
 public:
  explicit SetOnEnd(rtc::ovelo::Event* done) : done_(done) {}
  SetOnEnd(SetOnEnd&& other) : done_(other.done_) { other.done_ = nullptr; }
  SetOnEnd(const SetOnEnd&) = delete;
  SetOnEnd& operator=(const SetOnEnd&) = delete;
  ~SetOnEnd() {
    if (done_) done_->Set();
  }

 private:
  rtc::ovelo::Event* done_;
};

// The value of a ConnectionType getter of a NetworkInformation.
NetworkType GetType(JNIEnv* env, jclass clazz, jobject info, const char* getter,
                    JavaMethodSlot* slot) {
  ScopedJavaLocalRef<jobject> j_type = CallInstanceMethod<jobject>(
      env, clazz, info, getter, "()Lorg/vrtc/NetworkChangeDetector$ConnectionType;", slot);
  return NetworkTypeFromName(GetJavaEnumName(env, j_type.obj()));
}

std::string AddressFromJava(JNIEnv* env, jobject j_address) {
  jclass clazz = LazyGetClass(env, kAddressClass, &g_address_class);
  static JavaMethodSlot get_address(nullptr);
  ScopedJavaLocalRef<jbyteArray> bytes =
      CallInstanceMethod<jbyteArray>(env, clazz, j_address, "getAddress", "()[B", &get_address);
  const std::vector<int8_t> raw = JavaToNativeByteArray(env, bytes.obj());
  const size_t address_length = raw.size();
  if (address_length != 4) RTC_CHECK(address_length == 16) << "address_length == 16";
  return std::string(raw.begin(), raw.end());
}

}  // namespace

NetworkType NetworkTypeFromName(const std::string& name) {
  for (const TypeName& entry : kTypeNames) {
    if (name == entry.java_name) return entry.type;
  }
  return NETWORK_UNKNOWN;
}

const char* NetworkTypeName(NetworkType type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.java_name + kPrefixLength;
  }
  return "UNKNOWN";
}

std::string NetworkInformation::ToString() const {
  std::string text = "NetInfo[name " + interface_name + "; handle " + std::to_string(handle) +
                     "; type " + std::to_string(type);
  if (type == NETWORK_VPN) {
    text += "; underlying_type_for_vpn " + std::to_string(underlying_type_for_vpn);
  }
  return text + "]";
}

NetworkInformation GetNetworkInformationFromJava(JNIEnv* env, jobject j_network_info) {
  jclass clazz = LazyGetClass(env, kInfoClass, &g_info_class);
  static JavaMethodSlot get_name(nullptr);
  static JavaMethodSlot get_handle(nullptr);
  static JavaMethodSlot get_type(nullptr);
  static JavaMethodSlot get_underlying(nullptr);
  static JavaMethodSlot get_addresses(nullptr);
  NetworkInformation info;
  ScopedJavaLocalRef<jstring> name = CallInstanceMethod<jstring>(
      env, clazz, j_network_info, "getName", "()Ljava/lang/String;", &get_name);
  info.interface_name = JavaToStdString(env, name.obj());
  info.handle = CallInstanceMethod<jlong>(env, clazz, j_network_info, "getHandle", "()J",
                                          &get_handle);
  info.type = GetType(env, clazz, j_network_info, "getConnectionType", &get_type);
  info.underlying_type_for_vpn = GetType(env, clazz, j_network_info,
                                         "getUnderlyingConnectionTypeForVpn", &get_underlying);
  ScopedJavaLocalRef<jobjectArray> addresses = CallInstanceMethod<jobjectArray>(
      env, clazz, j_network_info, "getIpAddresses",
      "()[Lorg/vrtc/NetworkChangeDetector$IPAddress;", &get_addresses);
  info.ip_addresses = JavaToNativeVector<std::string>(env, addresses.obj(), &AddressFromJava);
  return info;
}

AndroidNetworkMonitor::AndroidNetworkMonitor(TaskQueueBase* network_thread,
                                             bool report_cellular_generations)
    : network_thread_(network_thread),
      report_cellular_generations_(report_cellular_generations),
      safety_(TaskSafetyFlag::Create()) {
  live_id_ = LiveMonitors::Get().Add(this);
}

AndroidNetworkMonitor::~AndroidNetworkMonitor() {
  // Java may still call in with java_handle() (a callback that read it
  // before it was told to stop): from here on such a call finds no monitor,
  // and none is under way.
  LiveMonitors::Get().Remove(live_id_);
  // The changes posted before run on the network thread, reading and
  // writing the maps that go with this monitor. Ended on another thread,
  // the flag is lowered on the network thread, so a change running there
  // finishes first and the ones queued behind it do nothing. A network
  // thread that has quit drops the task, and runs no change any more.
  if (!network_thread_->IsCurrent()) {
    rtc::ovelo::Event done;
    network_thread_->PostTask(
        [safety = safety_, end = SetOnEnd(&done)] { safety->SetNotAlive(); });
    done.Wait(rtc::ovelo::Event::kForever);
  }
  safety_->SetNotAlive();
}

void AndroidNetworkMonitor::SetNetworksChangedCallback(std::function<void()> callback) {
  networks_changed_ = std::move(callback);
}

void AndroidNetworkMonitor::NetworksChanged() {
  if (networks_changed_) networks_changed_();
}

void AndroidNetworkMonitor::NotifyConnectionTypeChanged(jlong j_monitor) {
  if (!LiveMonitors::Get().RunIfAlive(j_monitor, [](AndroidNetworkMonitor* monitor) {
        monitor->network_thread_->PostTask(SafeTask(monitor->safety_, [monitor] {
          RTC_LOG(LS_INFO) << "Android network monitor detected connection type change.";
          monitor->NetworksChanged();
        }));
      })) {
    RTC_LOG(LS_WARNING) << "Connection type change for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfNetworkConnect(JNIEnv* env, jlong j_monitor,
                                                   jobject j_network_info) {
  NetworkInformation info = GetNetworkInformationFromJava(env, j_network_info);
  if (!LiveMonitors::Get().RunIfAlive(j_monitor, [&info](AndroidNetworkMonitor* monitor) {
        monitor->network_thread_->PostTask(
            SafeTask(monitor->safety_, [monitor, info = std::move(info)] {
              monitor->OnNetworkConnected(info);
            }));
      })) {
    RTC_LOG(LS_WARNING) << "Network connect for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfNetworkDisconnect(jlong j_monitor, int64_t handle) {
  if (!LiveMonitors::Get().RunIfAlive(j_monitor, [handle](AndroidNetworkMonitor* monitor) {
        monitor->network_thread_->PostTask(SafeTask(
            monitor->safety_, [monitor, handle] { monitor->OnNetworkDisconnected(handle); }));
      })) {
    RTC_LOG(LS_WARNING) << "Network disconnect for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfActiveNetworkList(JNIEnv* env, jlong j_monitor,
                                                      jobjectArray j_network_infos) {
  const std::vector<NetworkInformation> infos = JavaToNativeVector<NetworkInformation>(
      env, j_network_infos, &GetNetworkInformationFromJava);
  // The maps belong to the network thread, where connect, disconnect and
  // preference write them: the list replaces them there too, the caller
  // waiting for it (inline when the caller is the network thread). Waited
  // for outside the delivery: an end on the network thread waits for a
  // delivery under way, which would wait for the network thread.
  bool ran = false;  // written before `done` is set
  bool posted = false;
  rtc::ovelo::Event done;
  LiveMonitors::Get().RunIfAlive(j_monitor, [&](AndroidNetworkMonitor* monitor) {
    if (monitor->network_thread_->IsCurrent()) {
      monitor->SetNetworkInfos(infos);
      ran = true;
      return;
    }
    // An end of the monitor lowers the flag on the network thread, so the
    // list either runs before it or not at all.
    monitor->network_thread_->PostTask(
        SafeTask(monitor->safety_, [monitor, &infos, &ran, end = SetOnEnd(&done)] {
          monitor->SetNetworkInfos(infos);
          ran = true;
        }));
    posted = true;
  });
  if (posted) done.Wait(rtc::ovelo::Event::kForever);
  if (!ran) RTC_LOG(LS_WARNING) << "Active network list for an ended network monitor dropped";
}

void AndroidNetworkMonitor::NotifyOfNetworkPreference(JNIEnv* env, jlong j_monitor,
                                                      jobject j_connection_type,
                                                      int preference) {
  const NetworkType type = NetworkTypeFromName(GetJavaEnumName(env, j_connection_type));
  if (!LiveMonitors::Get().RunIfAlive(
          j_monitor, [type, preference](AndroidNetworkMonitor* monitor) {
            monitor->network_thread_->PostTask(
                SafeTask(monitor->safety_, [monitor, type, preference] {
                  monitor->OnNetworkPreference(type, preference);
                }));
          })) {
    RTC_LOG(LS_WARNING) << "Network preference for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::SetNetworkInfos(const std::vector<NetworkInformation>& infos) {
  network_handle_by_address_.clear();
  network_handle_by_if_name_.clear();
  network_info_by_handle_.clear();
  network_preference_by_adapter_type_.clear();
  RTC_LOG(LS_INFO) << "Android network monitor found " << infos.size() << " networks";
  // The networks-changed callback runs for each network and may end the
  // monitor (on this thread, which lowers the flag at once): the rest of the
  // list then belongs to nobody.
  const std::shared_ptr<TaskSafetyFlag> safety = safety_;
  for (const NetworkInformation& info : infos) {
    OnNetworkConnected(info);
    if (!safety->alive()) return;
  }
}

void AndroidNetworkMonitor::OnNetworkConnected(const NetworkInformation& info) {
  RTC_LOG(LS_INFO) << "Network connected: " << info.ToString();
  auto previous = network_info_by_handle_.find(info.handle);
  if (previous != network_info_by_handle_.end() &&
      previous->second.interface_name != info.interface_name) {
    RTC_LOG(LS_INFO) << "Network" << " handle " << info.handle << " change if_name from: "
                     << previous->second.interface_name << " to: " << info.interface_name;
    network_handle_by_if_name_.erase(previous->second.interface_name);
  }
  network_info_by_handle_[info.handle] = info;
  for (const std::string& address : info.ip_addresses) {
    network_handle_by_address_[address] = info.handle;
  }
  network_handle_by_if_name_[info.interface_name] = info.handle;
  RTC_CHECK(network_info_by_handle_.size() >= network_handle_by_if_name_.size());
  NetworksChanged();
}

void AndroidNetworkMonitor::OnNetworkDisconnected(int64_t handle) {
  RTC_LOG(LS_INFO) << "Network disconnected for handle " << handle;
  auto it = network_info_by_handle_.find(handle);
  if (it == network_info_by_handle_.end()) return;
  for (const std::string& address : it->second.ip_addresses) {
    network_handle_by_address_.erase(address);
  }
  const std::string& name = it->second.interface_name;
  auto by_name = network_handle_by_if_name_.find(name);
  if (by_name != network_handle_by_if_name_.end() && by_name->second == handle) {
    // Another network on the same interface takes the name over.
    bool replaced = false;
    for (const auto& [other_handle, other] : network_info_by_handle_) {
      if (other_handle != handle && other.interface_name == name) {
        by_name->second = other_handle;
        replaced = true;
        break;
      }
    }
    if (!replaced) network_handle_by_if_name_.erase(by_name);
  }
  network_info_by_handle_.erase(it);
}

int AndroidNetworkMonitor::AdapterTypeFor(NetworkType type) const {
  switch (type) {
    case NETWORK_ETHERNET:
      return ADAPTER_TYPE_ETHERNET;
    case NETWORK_WIFI:
      return ADAPTER_TYPE_WIFI;
    case NETWORK_5G:
      return report_cellular_generations_ ? ADAPTER_TYPE_CELLULAR_5G : ADAPTER_TYPE_CELLULAR;
    case NETWORK_4G:
      return report_cellular_generations_ ? ADAPTER_TYPE_CELLULAR_4G : ADAPTER_TYPE_CELLULAR;
    case NETWORK_3G:
      return report_cellular_generations_ ? ADAPTER_TYPE_CELLULAR_3G : ADAPTER_TYPE_CELLULAR;
    case NETWORK_2G:
      return report_cellular_generations_ ? ADAPTER_TYPE_CELLULAR_2G : ADAPTER_TYPE_CELLULAR;
    case NETWORK_UNKNOWN_CELLULAR:
      return ADAPTER_TYPE_CELLULAR;
    case NETWORK_VPN:
      return ADAPTER_TYPE_VPN;
    default:
      return ADAPTER_TYPE_UNKNOWN;
  }
}

void AndroidNetworkMonitor::OnNetworkPreference(NetworkType type, int preference) {
  RTC_LOG(LS_INFO) << "Android network monitor preference for " << NetworkTypeName(type)
                   << " changed to "
                   << (preference == 0    ? std::string("NEUTRAL")
                       : preference == -1 ? std::string("NOT_PREFERRED")
                                          : std::to_string(preference));
  network_preference_by_adapter_type_[AdapterTypeFor(type)] = preference;
  NetworksChanged();
}

absl::optional<int64_t> AndroidNetworkMonitor::FindNetworkHandleFromAddress(
    const std::string& address) const {
  auto it = network_handle_by_address_.find(address);
  if (it == network_handle_by_address_.end()) return absl::nullopt;
  return it->second;
}

absl::optional<int64_t> AndroidNetworkMonitor::FindNetworkHandleFromIfname(
    const std::string& if_name) const {
  auto it = network_handle_by_if_name_.find(if_name);
  if (it == network_handle_by_if_name_.end()) return absl::nullopt;
  return it->second;
}

int AndroidNetworkMonitor::PreferenceFor(int adapter_type) const {
  auto it = network_preference_by_adapter_type_.find(adapter_type);
  return it == network_preference_by_adapter_type_.end() ? 0 : it->second;
}

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

// `native` is the value the monitor's maker handed Java (java_handle()),
// not an address.

extern "C" {

JNIEXPORT void JNICALL Java_org_vrtc_NetworkMonitor_nativeNotifyConnectionTypeChanged(
    JNIEnv*, jobject, jlong native) {
  vrtc::ovelo::jni::AndroidNetworkMonitor::NotifyConnectionTypeChanged(native);
}

JNIEXPORT void JNICALL Java_org_vrtc_NetworkMonitor_nativeNotifyOfNetworkConnect(
    JNIEnv* env, jobject, jlong native, jobject j_network_info) {
  vrtc::ovelo::jni::AndroidNetworkMonitor::NotifyOfNetworkConnect(env, native, j_network_info);
}

JNIEXPORT void JNICALL Java_org_vrtc_NetworkMonitor_nativeNotifyOfNetworkDisconnect(
    JNIEnv*, jobject, jlong native, jlong handle) {
  vrtc::ovelo::jni::AndroidNetworkMonitor::NotifyOfNetworkDisconnect(native, handle);
}

JNIEXPORT void JNICALL Java_org_vrtc_NetworkMonitor_nativeNotifyOfActiveNetworkList(
    JNIEnv* env, jobject, jlong native, jobjectArray j_network_infos) {
  vrtc::ovelo::jni::AndroidNetworkMonitor::NotifyOfActiveNetworkList(env, native,
                                                                     j_network_infos);
}

JNIEXPORT void JNICALL Java_org_vrtc_NetworkMonitor_nativeNotifyOfNetworkPreference(
    JNIEnv* env, jobject, jlong native, jobject j_connection_type, jint preference) {
  vrtc::ovelo::jni::AndroidNetworkMonitor::NotifyOfNetworkPreference(env, native,
                                                                     j_connection_type, preference);
}

}  // extern "C"
