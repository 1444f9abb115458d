/*
 * Connects the native network monitor to its Java counterpart. The Java method wrappers resolve
 * their class lazily and each keeps a static method slot. JavaToNativeNetworkInformation copies a
 * Java NetworkInformation, addresses included, into native fields. AndroidNetworkMonitor registers
 * in a process-wide live table and hands Java a value for looking it up. Start and Stop install it
 * as the socket server's network binder and start or stop Java monitoring. The lookup maps from
 * address, interface name and handle are changed on the worker thread, or in the destructor once
 * that thread has quit. Java notifications arrive through the natives at the end, find the monitor
 * by that value, and run their work on the worker thread while the Java thread waits.
 * BindSocketToNetwork combines the maps with a platform function loaded on first use.
 */
#include "jni/android_network_monitor.h"

#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include <memory>
#include <utility>

#include "jni/generated/services_class_slots.h"
#include "jni/internal/live_wrappers.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace jni {
namespace {

// Class name passed to CheckNoJavaException after each field lookup in GetNetWorkSingalInfo.
constexpr char kNetworkMonitorSignalInfoFieldsClass[] =
    "com/norvane/vexo/core/NetworkMonitor$NetWorkSingalInfo";

// The platform's answer for a network that is gone.
constexpr int kPlatformNetworkGone = ENONET;

// ---- NetworkMonitor glue ----------------------------------------------------

jclass NetworkMonitorClass(JNIEnv* env) {
  // Each wrapper resolves its class through the generated class path and global slot. It gives the
  // call helper its own function-local static JavaMethodSlot, which outlives the call and so can
  // carry the method id between calls.
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_NetworkMonitor,
                      &g_com_norvane_vexo_core_NetworkMonitor_clazz);
}

jint Java_NetworkMonitor_androidSdkInt(JNIEnv* env) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jint>(env, NetworkMonitorClass(env), "androidSdkInt", "()I", &id);
}

ScopedJavaLocalRef<jobject> Java_NetworkMonitor_getInstance(JNIEnv* env) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(env, NetworkMonitorClass(env), "getInstance",
                                   "()Lcom/norvane/vexo/core/NetworkMonitor;", &id);
}

// Hands Java the application context and the native value it must pass back with every
// nativeNotify call.
void Java_NetworkMonitor_startMonitoring(JNIEnv* env, const JavaRef<jobject>& monitor,
                                         const JavaRef<jobject>& context, jlong native) {
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, NetworkMonitorClass(env), monitor.obj(), "startMonitoring",
                           "(Landroid/content/Context;J)V", &id, context.obj(), native);
}

// Passes the same native value that startMonitoring was given.
void Java_NetworkMonitor_stopMonitoring(JNIEnv* env, const JavaRef<jobject>& monitor,
                                        jlong native) {
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, NetworkMonitorClass(env), monitor.obj(), "stopMonitoring", "(J)V",
                           &id, native);
}

jboolean Java_NetworkMonitor_networkBindingSupported(JNIEnv* env, const JavaRef<jobject>& monitor) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jboolean>(env, NetworkMonitorClass(env), monitor.obj(),
                                      "networkBindingSupported", "()Z", &id);
}

jint Java_NetworkMonitor_getWifiAdapterGateWay(JNIEnv* env, const JavaRef<jobject>& monitor) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jint>(env, NetworkMonitorClass(env), monitor.obj(),
                                  "getWifiAdapterGateWay", "()I", &id);
}

ScopedJavaLocalRef<jobject> Java_NetworkMonitor_GetNetWorkSingalInfo(
    JNIEnv* env, const JavaRef<jobject>& monitor) {
  static JavaMethodSlot id(nullptr);
  return CallInstanceMethod<jobject>(
      env, NetworkMonitorClass(env), monitor.obj(), "GetNetWorkSingalInfo",
      "()Lcom/norvane/vexo/core/NetworkMonitor$NetWorkSingalInfo;", &id);
}

// ---- NetworkMonitorAutoDetect$NetworkInformation glue -------------------------

jclass NetworkInformationClass(JNIEnv* env) {
  return LazyGetClass(
      env, kClassPath_com_norvane_vexo_core_NetworkMonitorAutoDetect_00024NetworkInformation,
      &g_com_norvane_vexo_core_NetworkMonitorAutoDetect_00024NetworkInformation_clazz);
}

// Calls a getter on a NetworkInformation object, so each caller names only the method, its
// signature and its slot.
template <typename R>
jni_internal::LocalResult<R> CallNetworkInformation(JNIEnv* env, const JavaRef<jobject>& info,
                                                    const char* name, const char* signature,
                                                    JavaMethodSlot* id) {
  return CallInstanceMethod<R>(env, NetworkInformationClass(env), info.obj(), name, signature, id);
}

ScopedJavaLocalRef<jbyteArray> Java_IPAddress_getAddress(JNIEnv* env,
                                                         const JavaRef<jobject>& address) {
  static JavaMethodSlot id(nullptr);
  jclass clazz =
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_NetworkMonitorAutoDetect_00024IPAddress,
                   &g_com_norvane_vexo_core_NetworkMonitorAutoDetect_00024IPAddress_clazz);
  return CallInstanceMethod<jbyteArray>(env, clazz, address.obj(), "getAddress", "()[B", &id);
}

// Builds an IPv4 address from 4 bytes or an IPv6 address from 16; any other length fails the check
// and stops the process.
rtc::IPAddress JavaToNativeIpAddress(JNIEnv* env, const JavaRef<jobject>& j_ip_address) {
  ScopedJavaLocalRef<jbyteArray> j_bytes = Java_IPAddress_getAddress(env, j_ip_address);
  const std::vector<uint8_t> bytes = JavaByteArrayToByteVector(env, j_bytes.obj());
  const size_t address_length = bytes.size();
  if (address_length == 4) {
    in_addr ip4;
    // Copied byte for byte, keeping the order Java gave.
    memcpy(&ip4.s_addr, bytes.data(), 4);
    return rtc::IPAddress(ip4);
  }
  RTC_CHECK(address_length == 16);
  in6_addr ip6;
  memcpy(ip6.s6_addr, bytes.data(), 16);
  return rtc::IPAddress(ip6);
}

// ---- platform binding functions --------------------------------------------

using MarshmallowSetNetworkForSocket = int (*)(int64_t, int);
using LollipopSetNetworkForSocket = int (*)(unsigned, int);

// Filled at most once, on the network thread, and never cleared.
MarshmallowSetNetworkForSocket g_marshmallow_set_network_for_socket = nullptr;
LollipopSetNetworkForSocket g_lollipop_set_network_for_socket = nullptr;

// The platform function, or null after logging why not.
void* LoadPlatformFunction(const char* library, int flags, const char* symbol,
                           const char* missing_symbol_text) {
  void* handle = dlopen(library, flags);
  if (handle == nullptr) {
    RTC_LOG(LS_ERROR) << "Library " << library << " not found!";
    return nullptr;
  }
  void* function = dlsym(handle, symbol);
  if (function == nullptr) {
    RTC_LOG(LS_ERROR) << missing_symbol_text;
    return nullptr;
  }
  return function;
}

}  // namespace

// Matches the Java ConnectionType enum name exactly; any name not in the table gives
// NETWORK_UNKNOWN.
NetworkType NetworkTypeFromName(const std::string& name) {
  static const struct {
    const char* name;
    NetworkType type;
  } kNames[] = {
      {"CONNECTION_UNKNOWN", NETWORK_UNKNOWN},
      {"CONNECTION_ETHERNET", NETWORK_ETHERNET},
      {"CONNECTION_WIFI", NETWORK_WIFI},
      {"CONNECTION_4G", NETWORK_4G},
      {"CONNECTION_3G", NETWORK_3G},
      {"CONNECTION_2G", NETWORK_2G},
      {"CONNECTION_UNKNOWN_CELLULAR", NETWORK_UNKNOWN_CELLULAR},
      {"CONNECTION_BLUETOOTH", NETWORK_BLUETOOTH},
      {"CONNECTION_VPN", NETWORK_VPN},
      {"CONNECTION_NONE", NETWORK_NONE},
  };
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.type;
  }
  return NETWORK_UNKNOWN;
}

// Folds the detailed types into adapter types: all cellular generations become cellular, Bluetooth
// shares the VPN type, and NONE and UNKNOWN fall to unknown.
rtc::AdapterType AdapterTypeFromNetworkType(int32_t network_type) {
  switch (network_type) {
    case NETWORK_ETHERNET:
      return rtc::ADAPTER_TYPE_ETHERNET;
    case NETWORK_WIFI:
      return rtc::ADAPTER_TYPE_WIFI;
    case NETWORK_4G:
    case NETWORK_3G:
    case NETWORK_2G:
    case NETWORK_UNKNOWN_CELLULAR:
      return rtc::ADAPTER_TYPE_CELLULAR;
    case NETWORK_BLUETOOTH:
    case NETWORK_VPN:
      return rtc::ADAPTER_TYPE_VPN;
    default:
      return rtc::ADAPTER_TYPE_UNKNOWN;
  }
}

// The underlying type is added only for a VPN; addresses follow, separated by spaces.
std::string NetworkInformation::ToString() const {
  std::string text = "NetInfo[name " + interface_name + "; handle " + std::to_string(handle) +
                     "; type " + std::to_string(type);
  if (type == NETWORK_VPN) {
    text += "; underlying_type_for_vpn " + std::to_string(underlying_type_for_vpn);
  }
  text += "; address";
  for (const rtc::IPAddress& address : ip_addresses) text += " " + address.ToString();
  text += "]";
  return text;
}

// Reads each getter in turn. The slots are statics, so they persist across calls for all networks
// converted in the process.
NetworkInformation JavaToNativeNetworkInformation(JNIEnv* env,
                                                  const JavaRef<jobject>& j_network_info) {
  static JavaMethodSlot get_name(nullptr);
  static JavaMethodSlot get_handle(nullptr);
  static JavaMethodSlot get_type(nullptr);
  static JavaMethodSlot get_underlying_type(nullptr);
  static JavaMethodSlot get_addresses(nullptr);
  constexpr char kConnectionTypeSignature[] =
      "()Lcom/norvane/vexo/core/NetworkMonitorAutoDetect$ConnectionType;";
  NetworkInformation info;
  ScopedJavaLocalRef<jstring> j_name = CallNetworkInformation<jstring>(
      env, j_network_info, "getName", "()Ljava/lang/String;", &get_name);
  info.interface_name = JavaToStdString(env, j_name);
  info.handle = CallNetworkInformation<jlong>(env, j_network_info, "getHandle", "()J", &get_handle);
  ScopedJavaLocalRef<jobject> j_type = CallNetworkInformation<jobject>(
      env, j_network_info, "getConnectionType", kConnectionTypeSignature, &get_type);
  // The enum's name selects the native type, so the native side does not depend on
  // ConnectionType's ordinals.
  info.type = NetworkTypeFromName(GetJavaEnumName(env, j_type.obj()));
  ScopedJavaLocalRef<jobject> j_underlying =
      CallNetworkInformation<jobject>(env, j_network_info, "getUnderlyingConnectionTypeForVpn",
                                      kConnectionTypeSignature, &get_underlying_type);
  // Read for every network, but used only when the type is VPN, by ToString and
  // OnNetworkConnectedOnWorker.
  info.underlying_type_for_vpn = NetworkTypeFromName(GetJavaEnumName(env, j_underlying.obj()));
  ScopedJavaLocalRef<jobjectArray> j_addresses = CallNetworkInformation<jobjectArray>(
      env, j_network_info, "getIpAddresses",
      "()[Lcom/norvane/vexo/core/NetworkMonitorAutoDetect$IPAddress;", &get_addresses);
  info.ip_addresses = JavaToNativeVector<rtc::IPAddress>(
      env, j_addresses.obj(), [](JNIEnv* env, const JavaRef<jobject>& j_address) {
        return JavaToNativeIpAddress(env, j_address);
      });
  return info;
}

namespace {

using LiveMonitors = internal::LiveWrappers<AndroidNetworkMonitor>;

// What a caller waiting for work posted to the worker thread learns.
struct WorkOutcome {
  rtc::Event done;
  bool ran = false;  // written before `done` is set
};

// Held by the posted task: sets `done` when the task ends, whether it ran or
// was dropped with the worker thread's queue, so the caller never waits for
// a task that will not come.
struct SetDoneOnEnd {
  explicit SetDoneOnEnd(std::shared_ptr<WorkOutcome> outcome) : outcome(std::move(outcome)) {}
  // Declaring the move constructor deletes the implicit copy, so the task holding this is
  // move-only. A moved-from object holds a null pointer and sets nothing, so only the final holder
  // signals.
  SetDoneOnEnd(SetDoneOnEnd&&) = default;
  ~SetDoneOnEnd() {
    if (outcome) outcome->done.Set();
  }
  std::shared_ptr<WorkOutcome> outcome;
};

}  // namespace

AndroidNetworkMonitor::AndroidNetworkMonitor(JNIEnv* env,
                                             const JavaRef<jobject>& j_application_context)
    : android_sdk_int_(Java_NetworkMonitor_androidSdkInt(env)),
      j_application_context_(env, j_application_context),
      j_network_monitor_(env, Java_NetworkMonitor_getInstance(env)) {
  // The id from the live table is what the notifications later look the monitor up by.
  live_id_ = LiveMonitors::Get().Add(this);
}

AndroidNetworkMonitor::~AndroidNetworkMonitor() {
  // Java may still call in with the value startMonitoring gave it (a
  // callback that read it before stopMonitoring): from here on such a call
  // finds no monitor, and none is under way.
  LiveMonitors::Get().Remove(live_id_);
  // Ended without Stop (the network manager's end does that), perhaps on
  // another thread: Stop's work, and dropping the change signals posted to
  // this monitor, belong to the worker thread, which may be binding a socket
  // through the networks Stop forgets. A worker thread that runs no messages
  // (it has quit) uses them no more, and the work runs here.
  rtc::Thread* worker = worker_thread();
  bool stopped_on_worker = false;
  // Invoke runs the lambda at once when already on the worker, otherwise it blocks until the
  // worker runs it. A worker that processes no messages is skipped, because waiting on it would
  // not end.
  if (worker->IsCurrent() || worker->IsProcessingMessages()) {
    worker->Invoke<void>(RTC_FROM_HERE, [this, worker, &stopped_on_worker] {
      if (started_) StopMonitoring();
      // Drops messages still queued with this monitor as handler, so none runs after destruction.
      worker->Clear(this);
      stopped_on_worker = true;
    });
  }
  // Reached when the worker is neither current nor processing messages; StopMonitoring then runs
  // on this thread.
  if (!stopped_on_worker && started_) StopMonitoring();
}

// started_ is set before calling Java because Java may deliver notifications from inside
// startMonitoring; those run inline on this worker thread, as RunOnWorkerIfAlive handles.
void AndroidNetworkMonitor::Start() {
  RTC_CHECK(worker_thread()->IsCurrent());
  if (started_) return;
  started_ = true;
  worker_thread()->socketserver()->set_network_binder(this);
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  Java_NetworkMonitor_startMonitoring(env, j_network_monitor_, j_application_context_,
                                      java_handle());
}

// Worker thread only. Stop without Start, or a second Stop, does nothing.
void AndroidNetworkMonitor::Stop() {
  RTC_CHECK(worker_thread()->IsCurrent());
  if (!started_) return;
  StopMonitoring();
}

// Shared by Stop and the destructor. The binder is dropped only if this monitor is still the one
// installed. With the maps cleared, a later bind answers address-not-found until Java reports
// networks again.
void AndroidNetworkMonitor::StopMonitoring() {
  started_ = false;
  rtc::SocketServer* socket_server = worker_thread()->socketserver();
  if (socket_server->network_binder() == this) socket_server->set_network_binder(nullptr);
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  Java_NetworkMonitor_stopMonitoring(env, j_network_monitor_, java_handle());
  network_handle_by_address_.clear();
  network_handle_by_if_name_.clear();
  network_info_by_handle_.clear();
}

uint32_t AndroidNetworkMonitor::GetWifiGateway() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Java's int is reinterpreted bit for bit as unsigned.
  return static_cast<uint32_t>(Java_NetworkMonitor_getWifiAdapterGateWay(env, j_network_monitor_));
}

rtc::NetWorkSingalInfo AndroidNetworkMonitor::GetNetWorkSingalInfo() {
  // These defaults are returned when Java gives no object, and kept for any text field Java leaves
  // null.
  rtc::NetWorkSingalInfo result{-1, "unknow", -1, "unknow"};
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_info =
      Java_NetworkMonitor_GetNetWorkSingalInfo(env, j_network_monitor_);
  if (j_info.is_null()) return result;
  ScopedJavaLocalRef<jclass> clazz(env, env->GetObjectClass(j_info.obj()));
  // Fields are looked up on the object's runtime class on each call, with CheckNoJavaException
  // after every lookup.
  auto int_field = [&](const char* name) {
    jfieldID id = env->GetFieldID(clazz.obj(), name, "I");
    CheckNoJavaException(env, kNetworkMonitorSignalInfoFieldsClass);
    return env->GetIntField(j_info.obj(), id);
  };
  auto text_field = [&](const char* name, std::string* text) {
    jfieldID id = env->GetFieldID(clazz.obj(), name, "Ljava/lang/String;");
    CheckNoJavaException(env, kNetworkMonitorSignalInfoFieldsClass);
    ScopedJavaLocalRef<jstring> j_text(env,
                                       static_cast<jstring>(env->GetObjectField(j_info.obj(), id)));
    if (!j_text.is_null()) *text = JavaToModifiedUtf8String(env, j_text.obj());
  };
  result.signal_level = int_field("signalLevel");
  text_field("netWorkType", &result.network_type);
  result.wifi_signal_level = int_field("wifiSignalLevel");
  text_field("wifiNetWorkType", &result.wifi_network_type);
  return result;
}

// A name never reported connected and a name reported with an unknown type both answer unknown
// with a warning. Disconnect, SetNetworkInfosOnWorker and StopMonitoring do not remove entries
// here, so a name keeps its last type.
rtc::AdapterType AndroidNetworkMonitor::GetAdapterType(const std::string& interface_name) {
  auto it = adapter_type_by_name_.find(interface_name);
  const rtc::AdapterType type =
      it == adapter_type_by_name_.end() ? rtc::ADAPTER_TYPE_UNKNOWN : it->second;
  if (type == rtc::ADAPTER_TYPE_UNKNOWN) {
    RTC_LOG(LS_WARNING) << "Get an unknown type for the interface " << interface_name;
  }
  return type;
}

// Unlike GetAdapterType, answers unknown without a warning; entries are made only for VPN
// interfaces.
rtc::AdapterType AndroidNetworkMonitor::GetVpnUnderlyingAdapterType(
    const std::string& interface_name) {
  auto it = vpn_underlying_adapter_type_by_name_.find(interface_name);
  return it == vpn_underlying_adapter_type_by_name_.end() ? rtc::ADAPTER_TYPE_UNKNOWN : it->second;
}

// Answers not-implemented when Java reports binding unsupported, when the address is a reported
// network's, when the handle is 0, or when the platform function cannot be loaded. Answers
// address-not-found for an unreported interface. Otherwise the platform call decides between
// success, network-changed and failure.
int AndroidNetworkMonitor::BindSocketToNetwork(int socket_fd, const rtc::IPAddress& address,
                                               const std::string& interface_name) {
  RTC_CHECK(worker_thread()->IsCurrent());
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  if (!Java_NetworkMonitor_networkBindingSupported(env, j_network_monitor_)) {
    RTC_LOG(LS_WARNING) << "BindSocketToNetwork is not supported on this platform "
                        << "(Android SDK: " << android_sdk_int_ << ")";
    return rtc::NETWORK_BIND_NOT_IMPLEMENTED;
  }
  // An address that belongs to a reported network needs no binding: the
  // kernel routes it over that network already.
  if (network_handle_by_address_.count(address) != 0) {
    return rtc::NETWORK_BIND_NOT_IMPLEMENTED;
  }
  auto by_name = network_handle_by_if_name_.find(interface_name);
  if (by_name == network_handle_by_if_name_.end()) return rtc::NETWORK_BIND_ADDRESS_NOT_FOUND;
  const int64_t network_handle = by_name->second;
  // A zero handle is answered like unsupported binding instead of being passed to the platform.
  if (network_handle == 0) return rtc::NETWORK_BIND_NOT_IMPLEMENTED;

  int result;
  // SDK 23 and later take the 64-bit handle through android_setsocknetwork; earlier versions use
  // setNetworkForSocket with the handle narrowed to unsigned.
  if (android_sdk_int_ >= 23) {
    // Kept once loaded. A failed load leaves the pointer null, so the next bind tries again.
    if (g_marshmallow_set_network_for_socket == nullptr) {
      g_marshmallow_set_network_for_socket = reinterpret_cast<MarshmallowSetNetworkForSocket>(
          LoadPlatformFunction("libandroid.so", RTLD_NOW, "android_setsocknetwork",
                               "Symbol marshmallowSetNetworkForSocket is not found"));
      if (g_marshmallow_set_network_for_socket == nullptr) {
        return rtc::NETWORK_BIND_NOT_IMPLEMENTED;
      }
    }
    result = g_marshmallow_set_network_for_socket(network_handle, socket_fd);
  } else {
    if (g_lollipop_set_network_for_socket == nullptr) {
      // RTLD_NOLOAD only finds a library the process has already loaded; it does not load one.
      g_lollipop_set_network_for_socket = reinterpret_cast<LollipopSetNetworkForSocket>(
          LoadPlatformFunction("libnetd_client.so", RTLD_NOW | RTLD_NOLOAD, "setNetworkForSocket",
                               "Symbol lollipopSetNetworkForSocket is not found "));
      if (g_lollipop_set_network_for_socket == nullptr) {
        return rtc::NETWORK_BIND_NOT_IMPLEMENTED;
      }
    }
    result = g_lollipop_set_network_for_socket(static_cast<unsigned>(network_handle), socket_fd);
  }
  // Zero is success, the platform's network-gone code maps to network-changed, and any other value
  // is a failure.
  if (result == 0) return rtc::NETWORK_BIND_SUCCESS;
  if (result == kPlatformNetworkGone) return rtc::NETWORK_BIND_NETWORK_CHANGED;
  return rtc::NETWORK_BIND_FAILURE;
}

// Overwrites earlier entries for the same name or handle. An address reported by two networks maps
// to whichever was connected last.
void AndroidNetworkMonitor::OnNetworkConnectedOnWorker(const NetworkInformation& network_info) {
  RTC_LOG(LS_INFO) << "Network connected: " << network_info.ToString();
  adapter_type_by_name_[network_info.interface_name] =
      AdapterTypeFromNetworkType(network_info.type);
  if (network_info.type == NETWORK_VPN) {
    vpn_underlying_adapter_type_by_name_[network_info.interface_name] =
        AdapterTypeFromNetworkType(network_info.underlying_type_for_vpn);
  }
  network_info_by_handle_[network_info.handle] = network_info;
  network_handle_by_if_name_[network_info.interface_name] = network_info.handle;
  for (const rtc::IPAddress& address : network_info.ip_addresses) {
    network_handle_by_address_[address] = network_info.handle;
  }
}

// Unknown handles are ignored. The adapter-type maps are left as they are.
void AndroidNetworkMonitor::OnNetworkDisconnectedOnWorker(int64_t network_handle) {
  auto it = network_info_by_handle_.find(network_handle);
  if (it == network_info_by_handle_.end()) return;
  for (const rtc::IPAddress& address : it->second.ip_addresses) {
    RTC_LOG(LS_INFO) << "Network disconnected for handle " << network_handle
                     << " Address:" << address.ToString();
    network_handle_by_address_.erase(address);
  }
  network_handle_by_if_name_.erase(it->second.interface_name);
  network_info_by_handle_.erase(it);
}

// Replaces rather than merges: the three lookup maps are emptied, then each network is added as if
// it had just connected. The adapter-type maps keep entries for networks no longer listed.
void AndroidNetworkMonitor::SetNetworkInfosOnWorker(
    const std::vector<NetworkInformation>& network_infos) {
  network_handle_by_address_.clear();
  network_info_by_handle_.clear();
  network_handle_by_if_name_.clear();
  RTC_LOG(LS_INFO) << "Android network monitor found " << network_infos.size() << " networks";
  for (const NetworkInformation& info : network_infos) OnNetworkConnectedOnWorker(info);
}

// True when `work` ran: inline if the live monitor's worker is the calling thread, otherwise
// posted and waited for. False when no live monitor has this id at the call, or when the posted
// task found the monitor gone.
template <typename Work>
bool AndroidNetworkMonitor::RunOnWorkerIfAlive(jlong j_monitor, const rtc::Location& location,
                                               Work work) {
  auto outcome = std::make_shared<WorkOutcome>();
  bool ran_inline = false;
  bool posted = false;
  LiveMonitors::Get().RunIfAlive(j_monitor, [&](AndroidNetworkMonitor* monitor) {
    rtc::Thread* worker = monitor->worker_thread();
    if (worker->IsCurrent()) {  // Java delivering from inside startMonitoring
      work(monitor);
      ran_inline = true;
      return;
    }
    // Posted while the monitor lives, so its worker thread does too; there
    // the task looks the monitor up again, and an end of the monitor waits
    // for it. Waited for outside this delivery: an end on the worker thread
    // waits for the delivery, which would wait for the worker thread.
    worker->PostTask(location, [j_monitor, work, end = SetDoneOnEnd(outcome)] {
      // `work` is copied into the task together with any references it captured. Those stay valid
      // because the caller waits below until the task has run or been destroyed.
      end.outcome->ran = LiveMonitors::Get().RunIfAlive(j_monitor, work);
    });
    posted = true;
  });
  if (ran_inline) return true;
  if (!posted) return false;
  // Blocks the Java thread until the worker finishes with the task; `ran` is read only after the
  // wait, as its field comment requires.
  outcome->done.Wait(rtc::Event::kForever);
  return outcome->ran;
}

void AndroidNetworkMonitor::NotifyConnectionTypeChanged(jlong j_monitor) {
  // Not moved to the worker: OnNetworksChanged runs on the calling Java thread while the live
  // table holds the monitor.
  if (!LiveMonitors::Get().RunIfAlive(
          j_monitor, [](AndroidNetworkMonitor* monitor) { monitor->OnNetworksChanged(); })) {
    RTC_LOG(LS_WARNING) << "Connection type change for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfNetworkConnect(JNIEnv* env, jlong j_monitor,
                                                   const JavaRef<jobject>& j_network_info) {
  // Converted here, where this thread's JNIEnv is valid, before the work is handed to the worker.
  const NetworkInformation network_info = JavaToNativeNetworkInformation(env, j_network_info);
  if (!RunOnWorkerIfAlive(j_monitor,
                          rtc::Location("OnNetworkConnected",
                                        "../../sdk/android/src/jni/android_network_monitor.cc:325"),
                          [&network_info](AndroidNetworkMonitor* monitor) {
                            monitor->OnNetworkConnectedOnWorker(network_info);
                            // The maps are updated first, so anything the change signal sets off
                            // on the worker already finds the new network.
                            monitor->OnNetworksChanged();
                          })) {
    RTC_LOG(LS_WARNING) << "Network connect for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfNetworkDisconnect(jlong j_monitor, jlong network_handle) {
  if (!RunOnWorkerIfAlive(
          j_monitor,
          rtc::Location("OnNetworkDisconnected",
                        "../../sdk/android/src/jni/android_network_monitor.cc:349"),
          [network_handle](AndroidNetworkMonitor* monitor) {
            // Unlike connect, no change signal follows.
            monitor->OnNetworkDisconnectedOnWorker(network_handle);
          })) {
    RTC_LOG(LS_WARNING) << "Network disconnect for an ended network monitor dropped";
  }
}

void AndroidNetworkMonitor::NotifyOfActiveNetworkList(
    JNIEnv* env, jlong j_monitor, const JavaRef<jobjectArray>& j_network_infos) {
  // Converted on the Java thread, as for a single connect.
  const std::vector<NetworkInformation> network_infos = JavaToNativeVector<NetworkInformation>(
      env, j_network_infos.obj(), [](JNIEnv* env, const JavaRef<jobject>& j_info) {
        return JavaToNativeNetworkInformation(env, j_info);
      });
  // The maps belong to the worker thread: changing them from the Java thread
  // would race the binding of sockets there.
  if (!RunOnWorkerIfAlive(j_monitor, RTC_FROM_HERE,
                          [&network_infos](AndroidNetworkMonitor* monitor) {
                            monitor->SetNetworkInfosOnWorker(network_infos);
                          })) {
    RTC_LOG(LS_WARNING) << "Active network list for an ended network monitor dropped";
  }
}

AndroidNetworkMonitorFactory::AndroidNetworkMonitorFactory() = default;

AndroidNetworkMonitorFactory::AndroidNetworkMonitorFactory(
    JNIEnv* env, const JavaRef<jobject>& j_application_context)
    : j_application_context_(env, j_application_context) {}

AndroidNetworkMonitorFactory::~AndroidNetworkMonitorFactory() = default;

// The monitor is returned to the caller, built with the calling thread's JNIEnv, attaching the
// thread if needed.
rtc::NetworkMonitorInterface* AndroidNetworkMonitorFactory::CreateNetworkMonitor() {
  return new AndroidNetworkMonitor(AttachCurrentThreadIfNeeded(), j_application_context_);
}

}  // namespace jni
}  // namespace vrtc

// ---- natives of com.norvane.vexo.core.NetworkMonitor --------------------------
// `j_native_monitor` is the value startMonitoring handed Java, not an address.

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NetworkMonitor_nativeNotifyConnectionTypeChanged(
    JNIEnv* /*env*/, jobject /*j_caller*/, jlong j_native_monitor) {
  // Each native forwards to a static member that finds the monitor by this value; a value with no
  // live monitor only logs a warning.
  vrtc::jni::AndroidNetworkMonitor::NotifyConnectionTypeChanged(j_native_monitor);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NetworkMonitor_nativeNotifyOfNetworkConnect(JNIEnv* env,
                                                                       jobject /*j_caller*/,
                                                                       jlong j_native_monitor,
                                                                       jobject j_network_info) {
  // The Java object is wrapped for this call and converted inside, on this thread.
  vrtc::jni::AndroidNetworkMonitor::NotifyOfNetworkConnect(
      env, j_native_monitor, vrtc::JavaParamRef<jobject>(env, j_network_info));
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NetworkMonitor_nativeNotifyOfNetworkDisconnect(JNIEnv* /*env*/,
                                                                          jobject /*j_caller*/,
                                                                          jlong j_native_monitor,
                                                                          jlong network_handle) {
  // No JNIEnv is needed: the network handle arrives as a plain jlong.
  vrtc::jni::AndroidNetworkMonitor::NotifyOfNetworkDisconnect(j_native_monitor, network_handle);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NetworkMonitor_nativeNotifyOfActiveNetworkList(
    JNIEnv* env, jobject /*j_caller*/, jlong j_native_monitor, jobjectArray j_network_infos) {
  // The array is converted element by element on this thread before the worker replaces its maps.
  vrtc::jni::AndroidNetworkMonitor::NotifyOfActiveNetworkList(
      env, j_native_monitor, vrtc::JavaParamRef<jobjectArray>(env, j_network_infos));
}
