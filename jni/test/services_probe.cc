// Natives of com.norvane.vexo.jnitest.ServicesProbe: drive the bridge
// services (network monitor, logging natives, certificates, candidates,
// configuration values) from the JVM tests in the same library as the
// services' own exported natives.

#include <dlfcn.h>
#include <jni.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "benchmark/benchmark.h"
#include "jni/android_network_monitor.h"
#include "jni/java_types.h"
#include "jni/jni_log_sink.h"
#include "jni/jvm.h"
#include "jni/pc/audio.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/rtc_certificate.h"
#include "jni/pc/rtc_configuration.h"
#include "jni/pc/ssl_certificate_verifier_wrapper.h"
#include "jni/pc/turn_customizer.h"
#include "jni/scoped_java_ref.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"

namespace {

using vrtc::JavaParamRef;
using vrtc::ScopedJavaLocalRef;

// Converts a native string to a Java string and hands the local reference to the caller, so the
// JNI return value owns it; every probe that returns text goes through here.
jstring ToJava(JNIEnv* env, const std::string& text) {
  return vrtc::NativeToJavaString(env, text).Release();
}

// ---- network monitor rig ---------------------------------------------------

struct MonitorRig {
  // Runs every monitor call made through Invoke. It is created with a socket server, which lets
  // the monitor install itself as that server's network binder; the binder probes inspect that
  // server.
  std::unique_ptr<rtc::Thread> network_thread;
  // Created, reset and replaced on the network thread by every probe except endMonitorHere, which
  // resets it on the calling thread.
  std::unique_ptr<vrtc::jni::AndroidNetworkMonitor> monitor;
  // A task that keeps the network thread busy until released (10 s at most).
  std::mutex hold_mutex;
  // Signalled when the posted hold task starts holding and when releaseNetworkThread sets
  // released; both waits use it with hold_mutex.
  std::condition_variable hold_changed;
  // True only while the posted hold task runs on the network thread; holdNetworkThread waits for
  // it to turn true.
  bool holding = false;
  // Cleared before each hold is posted, so a release left over from an earlier hold does not end
  // the new one at once.
  bool released = false;
};

// Reverses the cast done in createMonitor; the handle must come from createMonitor and must not
// yet have been passed to destroyMonitor.
MonitorRig* Rig(jlong handle) { return reinterpret_cast<MonitorRig*>(handle); }

// ---- ref-counted object ------------------------------------------------------

std::atomic<int> g_counted_deleted{0};

// Reference-counted object whose deletions are counted in g_counted_deleted, so tests can tell
// when native code dropped its last reference.
class CountedObject : public rtc::RefCountInterface {
 public:
  void AddRef() const override { count_.fetch_add(1); }
  // fetch_sub returns the value before the decrement, so 1 means this call dropped the last
  // reference. From the initial count of 1, a single Release deletes the object, raises the global
  // counter and reports kDroppedLastRef.
  rtc::RefCountReleaseStatus Release() const override {
    if (count_.fetch_sub(1) == 1) {
      g_counted_deleted.fetch_add(1);
      delete this;
      return rtc::RefCountReleaseStatus::kDroppedLastRef;
    }
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  // Reads the live count; it is meaningful only while the caller still holds a reference.
  int count() const { return count_.load(); }

 private:
  // Starts at 1: the creator owns the first reference without calling AddRef.
  mutable std::atomic<int> count_{1};
};

// ---- event hook ----------------------------------------------------------------

std::mutex g_events_mutex;
// Lines collected by the hook from installEventHook, guarded by g_events_mutex because the hook
// can fire on any logging thread; takeEvents empties it.
std::vector<std::string> g_events;

// ---- TURN customizer that counts its deletion --------------------------------

std::atomic<int> g_turn_customizers_deleted{0};

// TURN customizer that leaves messages unchanged and only counts its destruction, so tests can see
// whether and when the bridge deletes a customizer.
class CountingTurnCustomizer : public vrtc::TurnCustomizer {
 public:
  ~CountingTurnCustomizer() override { g_turn_customizers_deleted.fetch_add(1); }
  void ModifyOutgoingMessage(rtcmedia::PortInterface*, rtcmedia::StunMessage*) override {}
  // Permits every channel data message.
  bool PermitChannelData(rtcmedia::PortInterface*, const void*, size_t, bool) override {
    return true;
  }
};

// Writes booleans as "1" or "0" in every described text.
std::string Flag(bool value) { return value ? "1" : "0"; }

// Writes an optional number, or "unset" when it holds none; for example, an optional holding 50
// gives "50".
template <typename T>
std::string Optional(const absl::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("unset");
}

}  // namespace

// Builds the exported JNI symbol of a ServicesProbe native. PROBE(jlong, createMonitor) names
// Java_com_norvane_vexo_jnitest_ServicesProbe_createMonitor, so the second argument must match the
// Java method name exactly.
#define PROBE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_norvane_vexo_jnitest_ServicesProbe_##name

// ---- network monitor ----------------------------------------------------------

PROBE(jlong, createMonitor)(JNIEnv*, jclass) {
  // From here on, the rig is owned through the returned Java handle until destroyMonitor deletes
  // it.
  auto* rig = new MonitorRig;
  // The thread is started before any Invoke, because Invoke blocks until the thread runs the task.
  rig->network_thread = rtc::Thread::CreateWithSocketServer();
  rig->network_thread->Start();
  vrtc::jni::AndroidNetworkMonitorFactory factory;
  // The monitor is made on the network thread. The factory is a local captured by reference, which
  // holds because Invoke returns only after the lambda has run. The cast to the concrete type
  // gives the later probes its own methods.
  rig->monitor.reset(
      rig->network_thread->Invoke<vrtc::jni::AndroidNetworkMonitor*>(RTC_FROM_HERE, [&factory] {
        return static_cast<vrtc::jni::AndroidNetworkMonitor*>(factory.CreateNetworkMonitor());
      }));
  return reinterpret_cast<jlong>(rig);
}

PROBE(void, startMonitor)(JNIEnv*, jclass, jlong rig) {
  // Start runs on the network thread; the lambda takes the raw handle and resolves the rig there.
  Rig(rig)->network_thread->Invoke<void>(RTC_FROM_HERE, [rig] { Rig(rig)->monitor->Start(); });
}

PROBE(void, stopMonitor)(JNIEnv*, jclass, jlong rig) {
  Rig(rig)->network_thread->Invoke<void>(RTC_FROM_HERE, [rig] { Rig(rig)->monitor->Stop(); });
}

PROBE(jboolean, isSocketServerBinder)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  // Compares the socket server's binder with the monitor seen as its binder interface, so the
  // check holds for the exact object, whatever base-class offset applies.
  return r->network_thread->Invoke<bool>(RTC_FROM_HERE, [r] {
    return r->network_thread->socketserver()->network_binder() ==
           static_cast<rtc::NetworkBinderInterface*>(r->monitor.get());
  });
}

// Ends the monitor without stopping it first.
PROBE(jboolean, destroyStartedMonitorClearsBinder)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  return r->network_thread->Invoke<bool>(RTC_FROM_HERE, [r] {
    // Destroys the still-started monitor on the network thread. The check right after it shows
    // whether destruction alone removed the binder from the socket server.
    r->monitor.reset();
    return r->network_thread->socketserver()->network_binder() == nullptr;
  });
}

// Ends the monitor on the calling thread, as a network manager ended on
// another thread than its network thread does.
PROBE(void, endMonitorHere)(JNIEnv*, jclass, jlong rig) { Rig(rig)->monitor.reset(); }

// Ends the monitor and makes a new one at its very address (on the network
// thread), so that the ended monitor's address names a live one.
PROBE(void, recreateMonitorInPlace)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  r->network_thread->Invoke<void>(RTC_FROM_HERE, [r] {
    // Keeps the raw address, runs the destructor by hand, then constructs a new monitor in the
    // same storage, so the unique_ptr goes on owning a live object at the old address.
    vrtc::jni::AndroidNetworkMonitor* at = r->monitor.get();
    at->~AndroidNetworkMonitor();
    // Built with the network thread's JNIEnv, attached to the JVM if needed, and an empty Java
    // reference.
    new (at) vrtc::jni::AndroidNetworkMonitor(vrtc::AttachCurrentThreadIfNeeded(),
                                              vrtc::ScopedJavaLocalRef<jobject>());
  });
}

PROBE(jboolean, hasSocketServerBinder)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  // True while any binder at all is installed, whichever object it is.
  return r->network_thread->Invoke<bool>(
      RTC_FROM_HERE, [r] { return r->network_thread->socketserver()->network_binder() != nullptr; });
}

// Returns once the network thread runs a task that waits for
// releaseNetworkThread; false when it did not start within 10 s.
PROBE(jboolean, holdNetworkThread)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  {
    std::lock_guard<std::mutex> lock(r->hold_mutex);
    // Cleared under the lock before posting, so the task waits for a fresh release.
    r->released = false;
  }
  // The task owns hold_mutex except while it waits: wait_for unlocks it, which lets this thread
  // and releaseNetworkThread take the mutex.
  r->network_thread->PostTask(RTC_FROM_HERE, [r] {
    std::unique_lock<std::mutex> lock(r->hold_mutex);
    // Set and signalled under the lock, so the waiter below cannot miss the change.
    r->holding = true;
    r->hold_changed.notify_all();
    // Ends on release or after 10 s, whichever comes first; queued work on the network thread then
    // runs.
    r->hold_changed.wait_for(lock, std::chrono::seconds(10), [r] { return r->released; });
    r->holding = false;
  });
  std::unique_lock<std::mutex> lock(r->hold_mutex);
  // The predicate is checked before sleeping, so a task that already started is seen at once. The
  // result is false when the task has not run within 10 s, for example when the network thread is
  // busy elsewhere.
  return r->hold_changed.wait_for(lock, std::chrono::seconds(10), [r] { return r->holding; });
}

PROBE(void, releaseNetworkThread)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  // Setting released when no hold runs has no lasting effect, since holdNetworkThread clears it
  // before the next hold.
  std::lock_guard<std::mutex> lock(r->hold_mutex);
  r->released = true;
  r->hold_changed.notify_all();
}

// Posted tasks and sends waiting for the network thread.
PROBE(jint, networkThreadBacklog)(JNIEnv*, jclass, jlong rig) {
  rtc::Thread* thread = Rig(rig)->network_thread.get();
  // Queued messages plus blocking sends not yet served; while holdNetworkThread keeps the thread
  // busy, calls posted or sent to it raise this count.
  return static_cast<jint>(thread->size() + thread->PendingSendCount());
}

PROBE(void, destroyMonitor)(JNIEnv*, jclass, jlong rig) {
  MonitorRig* r = Rig(rig);
  // The monitor is reset on its own thread first; reset does nothing if a probe already ended it.
  r->network_thread->Invoke<void>(RTC_FROM_HERE, [r] { r->monitor.reset(); });
  // The thread is stopped before the rig is deleted. After this the handle must not be used again.
  r->network_thread->Stop();
  delete r;
}

PROBE(jint, adapterType)(JNIEnv* env, jclass, jlong rig, jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  MonitorRig* r = Rig(rig);
  // The name is copied into a std::string before Invoke, so capturing it by reference holds while
  // Invoke blocks.
  return r->network_thread->Invoke<int>(RTC_FROM_HERE,
                                        [r, &name] { return r->monitor->GetAdapterType(name); });
}

PROBE(jint, vpnUnderlyingAdapterType)(JNIEnv* env, jclass, jlong rig, jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  MonitorRig* r = Rig(rig);
  // Same pattern as adapterType, asking for the adapter type under a VPN interface of that name.
  return r->network_thread->Invoke<int>(
      RTC_FROM_HERE, [r, &name] { return r->monitor->GetVpnUnderlyingAdapterType(name); });
}

PROBE(jint, wifiGateway)(JNIEnv*, jclass, jlong rig) {
  // Called directly on the calling thread, not through Invoke, and narrowed to jint.
  return static_cast<jint>(Rig(rig)->monitor->GetWifiGateway());
}

PROBE(jstring, signalInfo)(JNIEnv* env, jclass, jlong rig) {
  const rtc::NetWorkSingalInfo info = Rig(rig)->monitor->GetNetWorkSingalInfo();
  // Joins signal level, network type, Wi-Fi signal level and Wi-Fi network type with "|", in that
  // order.
  return ToJava(env, std::to_string(info.signal_level) + "|" + info.network_type + "|" +
                         std::to_string(info.wifi_signal_level) + "|" + info.wifi_network_type);
}

// Binds a fresh UDP descriptor to the network of `address`/`name` on the
// network thread: "<result> fd=<descriptor>".
PROBE(jstring, bindSocket)(JNIEnv* env, jclass, jlong rig, jbyteArray j_address, jstring j_name) {
  const std::vector<uint8_t> bytes = vrtc::JavaByteArrayToByteVector(env, j_address);
  rtc::IPAddress address;
  // A 4-byte array is read as an IPv4 address in network byte order. Any other length is read as
  // 16 bytes of IPv6.
  if (bytes.size() == 4) {
    in_addr ip4;
    memcpy(&ip4.s_addr, bytes.data(), 4);
    address = rtc::IPAddress(ip4);
  } else {
    in6_addr ip6;
    memcpy(ip6.s6_addr, bytes.data(), 16);
    address = rtc::IPAddress(ip6);
  }
  const std::string name = vrtc::JavaToStdString(env, j_name);
  // The socket family follows the parsed address, so an IPv6 address gets an IPv6 datagram socket.
  const int fd = ::socket(address.family(), SOCK_DGRAM, 0);
  MonitorRig* r = Rig(rig);
  // The bind runs on the network thread, where the monitor's calls belong. The descriptor is
  // closed right after, and only its number is reported, so tests can compare it with the fd a
  // platform stub recorded.
  const int result = r->network_thread->Invoke<int>(
      RTC_FROM_HERE, [&] { return r->monitor->BindSocketToNetwork(fd, address, name); });
  ::close(fd);
  // For example, result 0 on descriptor 42 gives "0 fd=42".
  return ToJava(env, std::to_string(result) + " fd=" + std::to_string(fd));
}

// A socket of the network thread's socket server bound to 127.0.0.1:port
// on interface `name`: "<bind result> <local address by getsockname>".
PROBE(jstring, bindServerSocket)(JNIEnv* env, jclass, jlong rig, jstring j_name) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  MonitorRig* r = Rig(rig);
  const std::string text = r->network_thread->Invoke<std::string>(RTC_FROM_HERE, [&] {
    // Made through the network thread's socket server, so its Bind goes through whatever binder
    // the monitor installed there.
    std::unique_ptr<rtc::AsyncSocket> socket(
        r->network_thread->socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    // A port nobody else holds: let the kernel pick one on loopback first.
    int probe_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 in the zero-initialized address makes the kernel pick a free port when the probe
    // socket binds to loopback.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe_fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    // getsockname fills in the port the kernel chose; ntohs below turns it from network order into
    // a plain number.
    socklen_t length = sizeof(any);
    ::getsockname(probe_fd, reinterpret_cast<sockaddr*>(&any), &length);
    const int port = ntohs(any.sin_port);
    ::close(probe_fd);
    // By now the probe descriptor is closed, which frees the chosen port for the socket server's
    // socket.
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Binds the socket server's socket to loopback at the chosen port, with `name` carried in the
    // address.
    const int bound = socket->Bind(rtc::SocketAddress(rtc::IPAddress(loopback), port, name));
    // Bind result, the local address as the socket reports it, then the chosen port, so tests can
    // check which port the bind actually took.
    return std::to_string(bound) + " " + socket->GetLocalAddress().ToString() +
           " port=" + std::to_string(port);
  });
  return ToJava(env, text);
}

// The recorded calls of a platform stub: "calls=N handle=H fd=F".
PROBE(jstring, stubState)(JNIEnv* env, jclass, jstring j_library) {
  const std::string library = vrtc::JavaToStdString(env, j_library);
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so a probe never loads a
  // stub itself; otherwise the text is "not loaded".
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return ToJava(env, "not loaded");
  using State = const char* (*)();
  // Looked up by the stub's C name; the text is "no state" when the library lacks the symbol.
  auto state = reinterpret_cast<State>(dlsym(handle, "norvane_platform_stub_state"));
  // The stub's static buffer is copied into a std::string before the handle is closed.
  std::string text = state ? state() : "no state";
  // Closes only the reference NOLOAD added; the library stays loaded through the reference that
  // first loaded it.
  dlclose(handle);
  return ToJava(env, text);
}

PROBE(void, stubAnswer)(JNIEnv* env, jclass, jstring j_library, jint answer) {
  const std::string library = vrtc::JavaToStdString(env, j_library);
  // Same lookup as stubState. Nothing happens when the library is not loaded or lacks the setter.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return;
  using SetAnswer = void (*)(int);
  auto set_answer = reinterpret_cast<SetAnswer>(dlsym(handle, "norvane_platform_stub_answer"));
  if (set_answer) set_answer(answer);
  dlclose(handle);
}

PROBE(jstring, networkInfoText)(JNIEnv* env, jclass, jobject j_info) {
  // Converts the Java network information object and returns the native ToString text of the
  // result.
  return ToJava(env,
                vrtc::jni::JavaToNativeNetworkInformation(env, JavaParamRef<jobject>(env, j_info))
                    .ToString());
}

// ---- logging ----------------------------------------------------------------

PROBE(jint, logThreshold)(JNIEnv*, jclass) { return rtc::GetLogSeverityThreshold(); }

// Reports the lowest severity any log sink currently accepts, next to logThreshold's global
// threshold.
PROBE(jint, minLogSeverity)(JNIEnv*, jclass) { return rtc::GetMinLogSeverity(); }

PROBE(void, logLine)(JNIEnv* env, jclass, jint severity, jstring j_text) {
  const std::string text = vrtc::JavaToStdString(env, j_text);
  // The Java int is cast straight to LoggingSeverity, so tests must pass its native values.
  RTC_LOG_V(static_cast<rtc::LoggingSeverity>(severity)) << text;
}

PROBE(void, installEventHook)(JNIEnv*, jclass) {
  // Each event becomes "type|code|field count|fields…". Type "x" with code 7 and fields "a" and
  // "b" gives "x|7|2|a|b".
  SetRtcEventHook([](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    std::string text = type + "|" + std::to_string(code) + "|" + std::to_string(fields.size());
    for (const std::string& field : fields) text += "|" + field;
    // The lock is taken only for the push, after the text is built.
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back(text);
  });
}

// Clearing the hook keeps events already collected until takeEvents takes them.
PROBE(void, removeEventHook)(JNIEnv*, jclass) { SetRtcEventHook(nullptr); }

PROBE(jobjectArray, takeEvents)(JNIEnv* env, jclass) {
  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    // The swap empties the shared list under the lock, so each event is returned once, and the JNI
    // conversion runs outside the lock.
    events.swap(g_events);
  }
  return vrtc::NativeToJavaStringArray(env, events).Release();
}

PROBE(void, enableTraces)(JNIEnv*, jclass, jboolean enabled) {
  // The jboolean is passed through as the registry's enabled flag.
  rtc::LastTraceRegistry::SetEnabled(enabled);
}

PROBE(void, recordTrace)(JNIEnv* env, jclass, jstring j_key, jint code, jstring j_message) {
  // The source file and line are fixed values, so tests can look for them in the recorded trace.
  rtc::LastTraceRegistry::Record(vrtc::JavaToStdString(env, j_key), code,
                                 vrtc::JavaToStdString(env, j_message), "dir/trace_source.cc", 77);
}

PROBE(jlong, createCountedObject)(JNIEnv*, jclass) {
  // Cast to the interface pointer before it becomes a handle, so countOf can cast back through the
  // same type. The Java handle owns the initial reference.
  return reinterpret_cast<jlong>(static_cast<rtc::RefCountInterface*>(new CountedObject));
}

PROBE(jint, countOf)(JNIEnv*, jclass, jlong object) {
  // Casts back through RefCountInterface and down to CountedObject, mirroring createCountedObject;
  // it holds only for handles from there.
  return static_cast<CountedObject*>(reinterpret_cast<rtc::RefCountInterface*>(object))->count();
}

PROBE(jint, countedObjectsDeleted)(JNIEnv*, jclass) { return g_counted_deleted.load(); }

PROBE(jboolean, createAudioProcessing)(JNIEnv*, jclass) {
  // Reports only whether creation returned a non-null object.
  return vrtc::jni::CreateAudioProcessing() != nullptr;
}

PROBE(jlong, addJniLogSink)(JNIEnv* env, jclass, jobject j_logging, jint min_severity) {
  // The sink keeps the given Java logger and belongs to the returned handle until
  // removeJniLogSink.
  auto* sink = new vrtc::jni::JNILogSink(env, JavaParamRef<jobject>(env, j_logging));
  // min_severity is cast directly to the native severity this sink accepts.
  rtc::AddLogSink(sink, static_cast<rtc::LoggingSeverity>(min_severity));
  return reinterpret_cast<jlong>(sink);
}

PROBE(void, removeJniLogSink)(JNIEnv*, jclass, jlong j_sink) {
  auto* sink = reinterpret_cast<vrtc::jni::JNILogSink*>(j_sink);
  // Unregistered before delete, so logging can no longer reach the sink once it is freed.
  rtc::RemoveLogSink(sink);
  delete sink;
}

PROBE(jlong, linesLoggedFromSinks)(JNIEnv*, jclass) {
  // Counts lines logged from inside a sink's own handler.
  return static_cast<jlong>(rtc::log_internal::LinesLoggedFromSinks());
}

// Logs one line on a new native thread (attached by the sink when it calls
// Java) and waits for it.
PROBE(void, logLineOnNativeThread)(JNIEnv* env, jclass, jint severity, jstring j_text) {
  // The text is captured by value, so the thread owns its copy. The join makes the call
  // synchronous, and the Java logger has the line before this returns.
  const std::string text = vrtc::JavaToStdString(env, j_text);
  std::thread thread(
      [severity, text] { RTC_LOG_V(static_cast<rtc::LoggingSeverity>(severity)) << text; });
  thread.join();
}

// ---- certificates, verifier, TURN customizer --------------------------------

PROBE(jboolean, certificateFromPem)(JNIEnv* env, jclass, jstring j_key, jstring j_certificate) {
  // True when the key and certificate PEM strings together yield a certificate.
  return rtc::RTCCertificate::FromPEM(rtc::RTCCertificatePEM(
             vrtc::JavaToStdString(env, j_key), vrtc::JavaToStdString(env, j_certificate))) !=
         nullptr;
}

PROBE(jobject, pemRoundTrip)(JNIEnv* env, jclass, jobject j_pem) {
  const rtc::RTCCertificatePEM pem =
      vrtc::jni::JavaToNativeRTCCertificatePEM(env, JavaParamRef<jobject>(env, j_pem));
  // Converts Java to native and back to Java, so tests can compare the round-tripped strings with
  // the originals.
  return vrtc::jni::NativeToJavaRTCCertificatePEM(env, pem).Release();
}

// The Java verifier's answer for the certificate, asked from a native thread.
PROBE(jboolean, verifyOnNativeThread)
(JNIEnv* env, jclass, jobject j_verifier, jstring j_key, jstring j_certificate) {
  std::unique_ptr<rtc::SSLIdentity> identity = rtc::SSLIdentity::CreateFromPEMStrings(
      vrtc::JavaToStdString(env, j_key), vrtc::JavaToStdString(env, j_certificate));
  // Returns false for a PEM pair that does not parse, before any verifier is made.
  if (!identity) return false;
  // The wrapper is built on the calling thread with its JNIEnv and the Java verifier.
  auto verifier = std::make_unique<vrtc::jni::SSLCertificateVerifierWrapper>(
      env, JavaParamRef<jobject>(env, j_verifier));
  bool accepted = false;
  // Verify runs on a thread that Java did not start, so the wrapper must reach Java from there.
  // The join ensures `accepted` is written, and that identity and verifier outlive the thread.
  std::thread thread([&] { accepted = verifier->Verify(identity->certificate()); });
  thread.join();
  return accepted;
}

PROBE(jlong, nativeTurnCustomizer)(JNIEnv* env, jclass, jobject j_customizer) {
  // Returns the native customizer that the Java object carries, as a handle.
  return reinterpret_cast<jlong>(
      vrtc::jni::GetNativeTurnCustomizer(env, JavaParamRef<jobject>(env, j_customizer)));
}

PROBE(jlong, createCountingTurnCustomizer)(JNIEnv*, jclass) {
  // Cast to the TurnCustomizer base before it becomes a handle, the pointer type a native
  // customizer handle carries.
  return reinterpret_cast<jlong>(static_cast<vrtc::TurnCustomizer*>(new CountingTurnCustomizer));
}

PROBE(jint, turnCustomizersDeleted)(JNIEnv*, jclass) { return g_turn_customizers_deleted.load(); }

// ---- candidates and values ----------------------------------------------------

// "<transport>|<sdp written back>" ("" when nothing was parsed).
PROBE(jstring, javaToNativeCandidate)(JNIEnv* env, jclass, jobject j_candidate) {
  const rtcmedia::Candidate candidate =
      vrtc::jni::JavaToNativeCandidate(env, JavaParamRef<jobject>(env, j_candidate));
  // Wrapped with index 0 only so that CandidateToSdp can serialize it.
  const vrtc::JsepIceCandidate wrapped(candidate.transport_name(), 0, candidate);
  // A nil address marks a candidate with nothing parsed, which leaves the SDP part empty, as in
  // "audio|".
  const std::string sdp = candidate.address().IsNil() ? "" : vrtc::CandidateToSdp(wrapped);
  return ToJava(env, candidate.transport_name() + "|" + sdp);
}

PROBE(jobject, nativeToJavaCandidate)
(JNIEnv* env, jclass, jstring j_transport, jstring j_sdp, jint network_type) {
  rtcmedia::Candidate candidate;
  // Parse errors are not reported, so a bad line leaves a default candidate.
  vrtc::SdpToCandidate(vrtc::JavaToStdString(env, j_transport), vrtc::JavaToStdString(env, j_sdp),
                       &candidate, nullptr);
  // Set after parsing, so the passed network type replaces whatever the parse left.
  candidate.set_network_type(network_type);
  return vrtc::jni::NativeToJavaCandidate(env, candidate).Release();
}

PROBE(jobject, nativeToJavaIceCandidate)
(JNIEnv* env, jclass, jstring j_mid, jint index, jstring j_sdp, jstring j_url) {
  rtcmedia::Candidate candidate;
  vrtc::SdpToCandidate(vrtc::JavaToStdString(env, j_mid), vrtc::JavaToStdString(env, j_sdp),
                       &candidate, nullptr);
  candidate.set_url(vrtc::JavaToStdString(env, j_url));
  // The mid is used both as the transport name when parsing and as the candidate's mid; the url is
  // set after parsing.
  const vrtc::JsepIceCandidate ice(vrtc::JavaToStdString(env, j_mid), index, candidate);
  return vrtc::jni::NativeToJavaIceCandidate(env, ice).Release();
}

PROBE(jobjectArray, nativeToJavaCandidateArray)
(JNIEnv* env, jclass, jstring j_transport, jobjectArray j_sdps) {
  const std::string transport = vrtc::JavaToStdString(env, j_transport);
  std::vector<rtcmedia::Candidate> candidates;
  // Each element is held by its own ScopedJavaLocalRef, freed at the end of each pass, so a long
  // array does not pile up local references.
  for (jsize i = 0; i < env->GetArrayLength(j_sdps); ++i) {
    ScopedJavaLocalRef<jstring> j_sdp(env,
                                      static_cast<jstring>(env->GetObjectArrayElement(j_sdps, i)));
    rtcmedia::Candidate candidate;
    vrtc::SdpToCandidate(transport, vrtc::JavaToStdString(env, j_sdp), &candidate, nullptr);
    candidates.push_back(candidate);
  }
  return vrtc::jni::NativeToJavaCandidateArray(env, candidates).Release();
}

// The native value of a configuration enum constant; -1 for "no value".
PROBE(jint, enumToNative)(JNIEnv* env, jclass, jstring j_kind, jobject j_enum) {
  const std::string kind = vrtc::JavaToStdString(env, j_kind);
  const JavaParamRef<jobject> e(env, j_enum);
  using namespace vrtc::jni;  // NOLINT: a table of conversions
  // Each known kind goes to its own converter, and the native enum comes back as an int.
  if (kind == "IceTransportsType") return JavaToNativeIceTransportsType(env, e);
  if (kind == "BundlePolicy") return JavaToNativeBundlePolicy(env, e);
  if (kind == "RtcpMuxPolicy") return JavaToNativeRtcpMuxPolicy(env, e);
  if (kind == "TcpCandidatePolicy") return JavaToNativeTcpCandidatePolicy(env, e);
  if (kind == "CandidateNetworkPolicy") return JavaToNativeCandidateNetworkPolicy(env, e);
  if (kind == "KeyType") return JavaToNativeKeyType(env, e);
  if (kind == "ContinualGatheringPolicy") return JavaToNativeContinualGatheringPolicy(env, e);
  if (kind == "PortPrunePolicy") return JavaToNativePortPrunePolicy(env, e);
  if (kind == "TlsCertPolicy") return JavaToNativeTlsCertPolicy(env, e);
  if (kind == "NetworkPreference") {
    const absl::optional<rtc::AdapterType> preference = JavaToNativeNetworkPreference(env, e);
    // A preference with no value reports -1.
    return preference ? *preference : -1;
  }
  // An unknown kind reports -2, kept apart from the -1 of "no value".
  return -2;
}

PROBE(jobject, nativeToJavaEnum)(JNIEnv* env, jclass, jstring j_kind, jint index) {
  const std::string kind = vrtc::JavaToStdString(env, j_kind);
  using namespace vrtc::jni;  // NOLINT: a table of conversions
  // `index` is passed as the native enum value. An unknown kind returns Java null.
  if (kind == "SignalingState") return NativeToJavaSignalingState(env, index).Release();
  if (kind == "IceConnectionState") return NativeToJavaIceConnectionState(env, index).Release();
  if (kind == "PeerConnectionState") return NativeToJavaPeerConnectionState(env, index).Release();
  if (kind == "IceGatheringState") return NativeToJavaIceGatheringState(env, index).Release();
  if (kind == "AdapterType") return NativeToJavaAdapterType(env, index).Release();
  if (kind == "RtpTransceiverDirection") {
    return NativeToJavaRtpTransceiverDirection(env, index).Release();
  }
  return nullptr;
}

PROBE(jstring, cryptoOptions)(JNIEnv* env, jclass, jobject j_options) {
  const absl::optional<vrtc::CryptoOptions> options =
      vrtc::jni::JavaToNativeOptionalCryptoOptions(env, JavaParamRef<jobject>(env, j_options));
  // "none" when the conversion yields no options.
  if (!options) return ToJava(env, "none");
  // Five SRTP and frame flags in fixed order, for example "gcm=1 sha1_32=0 ext=0 gm=0 frame=1".
  return ToJava(env, "gcm=" + Flag(options->srtp.enable_gcm_crypto_suites) +
                         " sha1_32=" + Flag(options->srtp.enable_aes128_sha1_32_crypto_cipher) +
                         " ext=" + Flag(options->srtp.enable_encrypted_rtp_header_extensions) +
                         " gm=" + Flag(options->srtp.enable_gm_security) +
                         " frame=" + Flag(options->sframe.require_frame_encryption));
}

PROBE(jstring, mediaConstraints)(JNIEnv* env, jclass, jobject j_constraints) {
  std::unique_ptr<vrtc::MediaConstraints> constraints =
      vrtc::jni::JavaToNativeMediaConstraints(env, JavaParamRef<jobject>(env, j_constraints));
  auto list = [](const vrtc::MediaConstraints::Constraints& pairs) {
    std::string text;
    // Each pair prints as "[key=value]". One mandatory pair a=1 and no optional pairs give "m[a=1]
    // o".
    for (const auto& pair : pairs) text += "[" + pair.key + "=" + pair.value + "]";
    return text;
  };
  return ToJava(env,
                "m" + list(constraints->GetMandatory()) + " o" + list(constraints->GetOptional()));
}

namespace {

std::string JoinStrings(const std::vector<std::string>& items) {
  std::string text;
  // Commas go only between items: {"a","b"} gives "a,b", and an empty list gives "".
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// Every converted setting, "name=value" separated by blanks.
std::string DescribeConfiguration(const vrtc::PeerConnectionInterface::RTCConfiguration& c) {
  std::string text;
  auto add = [&text](const std::string& name, const std::string& value) {
    // Every pair, the last one too, is followed by a blank.
    text += name + "=" + value + " ";
  };
  add("ice_transports", std::to_string(c.ice_transports_type));
  add("bundle", std::to_string(c.bundle_policy));
  add("rtcp_mux", std::to_string(c.rtcp_mux_policy));
  add("certificates", std::to_string(c.certificates.size()));
  add("tcp", std::to_string(c.tcp_candidate_policy));
  add("network_policy", std::to_string(c.candidate_network_policy));
  add("servers", std::to_string(c.ice_servers.size()));
  // After the server count, one "server" entry per ICE server, with its lists joined by commas.
  for (const auto& server : c.ice_servers) {
    add("server",
        "{uri:" + server.uri + ";urls:" + JoinStrings(server.urls) + ";user:" + server.username +
            ";password:" + server.password + ";tls:" + std::to_string(server.tls_cert_policy) +
            ";host:" + server.hostname + ";alpn:" + JoinStrings(server.tls_alpn_protocols) +
            ";curves:" + JoinStrings(server.tls_elliptic_curves) + "}");
  }
  add("jb_max", std::to_string(c.audio_jitter_buffer_max_packets));
  add("jb_fast", Flag(c.audio_jitter_buffer_fast_accelerate));
  add("receiving_timeout", std::to_string(c.ice_connection_receiving_timeout));
  add("backup_ping", std::to_string(c.ice_backup_candidate_pair_ping_interval));
  add("gathering", std::to_string(c.continual_gathering_policy));
  add("pool", std::to_string(c.ice_candidate_pool_size));
  add("prune", Flag(c.prune_turn_ports));
  add("prune_policy", std::to_string(c.turn_port_prune_policy));
  add("presume", Flag(c.presume_writable_when_fully_relayed));
  add("surface", Flag(c.surface_ice_candidates_on_ice_transport_type_changed));
  add("strong", Optional(c.ice_check_interval_strong_connectivity));
  add("weak", Optional(c.ice_check_interval_weak_connectivity));
  add("min_interval", Optional(c.ice_check_min_interval));
  add("unwritable_timeout", Optional(c.ice_unwritable_timeout));
  add("unwritable_checks", Optional(c.ice_unwritable_min_checks));
  add("keepalive", Optional(c.stun_candidate_keepalive_interval));
  add("ipv6_wifi_off", Flag(c.disable_ipv6_on_wifi));
  add("max_ipv6", std::to_string(c.max_ipv6_networks));
  // A set range prints as "min-max".
  add("regather", c.ice_regather_interval_range
                      ? std::to_string(c.ice_regather_interval_range->min) + "-" +
                            std::to_string(c.ice_regather_interval_range->max)
                      : std::string("unset"));
  // Only whether a customizer is set is shown, not which one.
  add("customizer", c.turn_customizer ? "set" : "null");
  add("ipv6_off", Flag(c.disable_ipv6));
  add("dscp", Flag(c.media_config.enable_dscp));
  add("cpu", Flag(c.media_config.enable_cpu_adaptation));
  add("rtp_data", Flag(c.enable_rtp_data_channel));
  add("suspend", Flag(c.media_config.suspend_below_min_bitrate));
  add("screencast", Optional(c.screencast_min_bitrate));
  add("combined_bwe", Optional(c.combined_audio_video_bwe));
  add("dtls_srtp", Optional(c.enable_dtls_srtp));
  add("preference", c.network_preference ? std::to_string(*c.network_preference) : "unset");
  // The enum class is cast to int before printing.
  add("semantics", std::to_string(static_cast<int>(c.sdp_semantics)));
  add("reset_srtp", Flag(c.active_reset_srtp_params));
  add("media_transport", Flag(c.use_media_transport));
  add("media_transport_data", Flag(c.use_media_transport_for_data_channels));
  // Only two of the crypto flags are shown here; cryptoOptions prints the full set.
  add("crypto", c.crypto_options
                    ? "gcm:" + Flag(c.crypto_options->srtp.enable_gcm_crypto_suites) +
                          ",frame:" + Flag(c.crypto_options->sframe.require_frame_encryption)
                    : std::string("unset"));
  add("logging_id", c.turn_logging_id);
  return text;
}

}  // namespace

// The converted configuration described, or "failed". `preset_certificate`
// starts the native configuration with one certificate already listed.
PROBE(jstring, convertConfiguration)
(JNIEnv* env, jclass, jobject j_config, jboolean preset_certificate) {
  // Starts from the aggressive preset, the same one defaultConfiguration describes, so the two
  // texts show which fields the conversion changed.
  vrtc::PeerConnectionInterface::RTCConfiguration config(
      vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
  if (preset_certificate) {
    // One ECDSA certificate named "preset", so the "certificates" count shows whether the
    // conversion keeps, replaces or adds to certificates already listed.
    config.certificates.push_back(
        rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("preset", rtc::KeyParams::ECDSA())));
  }
  if (!vrtc::jni::JavaToNativeRTCConfiguration(env, JavaParamRef<jobject>(env, j_config),
                                               &config)) {
    // "failed" whenever the converter reports false.
    return ToJava(env, "failed");
  }
  return ToJava(env, DescribeConfiguration(config));
}

PROBE(jstring, defaultConfiguration)(JNIEnv* env, jclass) {
  const vrtc::PeerConnectionInterface::RTCConfiguration config(
      vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
  return ToJava(env, DescribeConfiguration(config));
}

PROBE(jint, configurationKeyType)(JNIEnv* env, jclass, jobject j_config) {
  // The key type the Java configuration asks for, as a native int.
  return vrtc::jni::GetRtcConfigKeyType(env, JavaParamRef<jobject>(env, j_config));
}

// ---- benchmark ------------------------------------------------------------------

namespace {

// A native sink doing comparable work: keeps the line's length.
class CountingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message, rtc::LoggingSeverity, const char*) override {
    // Both overloads only add the message length, so the native path does about as little work as
    // possible.
    bytes_ += message.size();
  }
  void OnLogMessage(const std::string& message) override { bytes_ += message.size(); }
  size_t bytes_ = 0;
};

}  // namespace

// One info line through a JNILogSink (to the given Java logger) and through a
// native sink, each alone, under libbenchmark on an attached native thread.
PROBE(jstring, benchmarkSinks)(JNIEnv* env, jclass, jobject j_logging) {
  // The JNI sink is bound to the given Java logger and lives until this function returns, after
  // the benchmark thread has joined.
  auto jni_sink =
      std::make_unique<vrtc::jni::JNILogSink>(env, JavaParamRef<jobject>(env, j_logging));
  CountingSink native_sink;
  // Builds a benchmark body that installs one sink at info level only for its own run and removes
  // it after, so each benchmark times a single sink.
  auto run_with = [](rtc::LogSink* sink) {
    return [sink](benchmark::State& state) {
      rtc::AddLogSink(sink, rtc::LS_INFO);
      int64_t i = 0;
      // The counter makes every line different.
      for (auto _ : state) RTC_LOG(LS_INFO) << "benchmark line " << i++;
      rtc::RemoveLogSink(sink);
    };
  };
  // Both benchmarks are registered here and cleared after running, so a later call starts with
  // fresh registrations.
  benchmark::RegisterBenchmark("BM_LogLineThroughJniSink", run_with(jni_sink.get()))
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_LogLineThroughNativeSink", run_with(&native_sink))
      ->Unit(benchmark::kMicrosecond);
  std::ostringstream report;
  // Runs on a new native thread with the report written into the stream; OO_None turns off colored
  // console output.
  std::thread thread([&] {
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Clearing the registrations keeps a later run from reaching these lambdas and the sinks they
    // point to.
    benchmark::ClearRegisteredBenchmarks();
  });
  // Joined before the sinks and the report stream go out of scope.
  thread.join();
  return ToJava(env, report.str());
}

#undef PROBE
