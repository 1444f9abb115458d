// Natives of org/vrtc/test/OveloProbe: what the engine's JVM tests drive
// from Java. The engine's device module over the Java audio device loops
// captured audio back to playout; the Android module itself is driven
// operation by operation; a few seams report the library's state.
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "engine/modules/audio_device/ovelo_audio_device_impl.h"
#include "jni/android_network_monitor.h"
#include "rtc_base/thread.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "modules/audio_device/include/audio_device.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "rtc_base/synchronization/mutex.h"

namespace {

// Captured audio comes back as playout, sample for sample.
class LoopbackTransport : public OveloEngine::OveloAudioTransport {
 public:
  // This overload drops the block; only the overload with the trailing int64_t feeds the loopback
  // fifo.
  int32_t RecordedDataIsAvailable(const void*, int, int, int, int, int, int, int, bool,
                                  int&) override {
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void* audio, int samples_per_channel, int, int channels,
                                  int, int, int, int, bool, int&, int64_t) override {
    const int16_t* samples = static_cast<const int16_t*>(audio);
    vrtc::ovelo::MutexLock lock(&mutex_);
    // Samples are interleaved, so a block holds samples_per_channel * channels values; for
    // example, 480 stereo frames append 960 samples.
    fifo_.insert(fifo_.end(), samples, samples + samples_per_channel * channels);
    ++captures_;
    return 0;
  }
  int32_t ShareDataIsAvailable(const void*, int, int, int, int, int) override { return 0; }
  int32_t NeedMorePlayData(int samples_per_channel, int, int channels, int, void* audio,
                           size_t& samples_out, int64_t*, int64_t*) override {
    int16_t* out = static_cast<int16_t*>(audio);
    // Playout always takes `count` samples, and silence fills any shortfall. For example, a
    // request for 960 samples with 300 queued gives those 300 samples and then 660 zeros.
    const size_t count = static_cast<size_t>(samples_per_channel * channels);
    vrtc::ovelo::MutexLock lock(&mutex_);
    for (size_t i = 0; i < count; ++i) {
      if (fifo_.empty()) {
        out[i] = 0;
      } else {
        out[i] = fifo_.front();
        fifo_.pop_front();
      }
    }
    samples_out = count;
    return 0;
  }
  void PullRenderData() override {}

  int captures() {
    vrtc::ovelo::MutexLock lock(&mutex_);
    return captures_;
  }

 private:
  // Guards fifo_ and captures_, which the capture callback, the playout callback and the Java
  // "captures" query reach from different threads.
  vrtc::ovelo::Mutex mutex_;
  std::deque<int16_t> fifo_;
  int captures_ = 0;
};

// The device behind one Java handle. `transport` must outlive `module`, which keeps the
// transport's address after "registerLoopback".
struct EngineDevice {
  jobject context = nullptr;  // global reference
  LoopbackTransport transport;
  std::unique_ptr<OveloEngine::OveloAudioDeviceImpl> module;
};

// Counts the blocks the Android module delivers.
class CountingTransport : public vrtc::ovelo::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    ++captures;
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&,
                                  absl::optional<int64_t>) override {
    ++captures;
    return 0;
  }
  int32_t ShareDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t,
                               uint32_t) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void*,
                           size_t& samples_out, int64_t*, int64_t*) override {
    // Reports the full request, n frames times channels, as delivered, without writing any audio.
    samples_out = n * channels;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  // Atomic because the module's audio thread increments it while Java reads it through
  // transportCaptures.
  std::atomic<int> captures{0};
};

// A monitor made by the test, with a network thread of its own, counting
// the networks-changed callbacks. One callback can be held: it waits to be
// released (10 s at most) and then reads the monitor, as a consumer of the
// change would.
struct TestNetworkMonitor {
  // The monitor is built with this thread, and its callback is installed and queried on it.
  std::unique_ptr<rtc::ovelo::Thread> thread;
  std::unique_ptr<vrtc::ovelo::jni::AndroidNetworkMonitor> monitor;
  bool report_cellular_generations = false;
  // `changes` counts every callback, while changes_off_network_thread counts only those that ran
  // on another thread.
  std::atomic<int> changes{0};  // network thread
  std::atomic<int> changes_off_network_thread{0};
  // The next callback ends the monitor, as a consumer tearing down on a
  // change would.
  std::atomic<bool> end_on_next_change{false};
  // hold_mutex guards hold_next, holding, released and count_after_hold; hold_changed wakes both
  // the held callback and the Java thread waiting for it.
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool hold_next = false;
  bool holding = false;
  bool released = false;
  jlong count_after_hold = -1;  // what the held callback read once released
};

void OnNetworksChanged(TestNetworkMonitor* test,
                       const vrtc::ovelo::jni::AndroidNetworkMonitor* monitor) {
  // The count comes first, so a callback that ends the monitor or is held is still included.
  ++test->changes;
  if (!test->thread->IsCurrent()) ++test->changes_off_network_thread;
  // exchange clears the flag as it reads it, so only one callback ends the monitor, and that
  // callback returns without reading the ended monitor.
  if (test->end_on_next_change.exchange(false)) {
    test->monitor.reset();
    return;
  }
  std::unique_lock<std::mutex> lock(test->hold_mutex);
  // With no pending hold, the callback only counts.
  if (!test->hold_next) return;
  test->hold_next = false;
  // holding is set and announced before the wait, so waitForHeldChange can see the callback
  // parked; the wait ends on release or after 10 s.
  test->holding = true;
  test->hold_changed.notify_all();
  test->hold_changed.wait_for(lock, std::chrono::seconds(10), [test] { return test->released; });
  test->holding = false;
  // After the release, the monitor is read through the pointer captured when the callback was
  // installed, and the count is kept for countAfterHeldChange.
  test->count_after_hold = static_cast<jlong>(monitor->NetworkCount());
}

// Counts (and may hold) the changes of the monitor at `test->monitor`; on
// its network thread.
void InstallChangedCallback(TestNetworkMonitor* test) {
  vrtc::ovelo::jni::AndroidNetworkMonitor* monitor = test->monitor.get();
  // The lambda captures the monitor's raw address; after recreateNetworkMonitorInPlace, that
  // address holds the new monitor, and its callback is installed again.
  monitor->SetNetworksChangedCallback([test, monitor] { OnNetworksChanged(test, monitor); });
}

// The engine's log lines while a capture runs.
std::mutex g_log_mutex;
// Filled by the receiver that captureLog sets and read by logCount, both under g_log_mutex.
std::vector<std::string> g_log_lines;

template <typename T>
T* FromHandle(jlong handle) {
  // Handles are plain pointer values, so a handle made by ToHandle must come back to FromHandle
  // with the same type.
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

jlong ToHandle(const void* pointer) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(pointer));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_logThreshold(JNIEnv*, jclass) {
  return rtc::ovelo::GetLogSeverityThreshold();
}

// Passes the text through both string paths, so Java can compare the text after a round trip.
JNIEXPORT jstring JNICALL Java_org_vrtc_test_OveloProbe_roundTripString(JNIEnv* env, jclass,
                                                                        jstring text) {
  return vrtc::ovelo::NativeToJavaString(env, vrtc::ovelo::JavaToStdString(env, text))
      .Release();
}

JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_createEngineDevice(JNIEnv* env, jclass,
                                                                         jobject context) {
  auto* device = new EngineDevice();
  // A global reference, so the context stays valid across later engineCall invocations until
  // destroyEngineDevice deletes it.
  device->context = env->NewGlobalRef(context);
  device->module = std::make_unique<OveloEngine::OveloAudioDeviceImpl>(
      OveloEngine::CreateJavaPlatformAudioDeviceFactory());
  return ToHandle(device);
}

JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_engineCall(JNIEnv* env, jclass,
                                                                jlong handle, jstring j_op,
                                                                jint arg) {
  EngineDevice* device = FromHandle<EngineDevice>(handle);
  OveloEngine::OveloAudioDeviceImpl& m = *device->module;
  const std::string op = vrtc::ovelo::JavaToStdString(env, j_op);
  // Ops are dispatched by name. Each op returns the module's own status, and an unknown name falls
  // through to -100.
  if (op == "init") return m.Init(device->context);
  if (op == "registerLoopback") return m.RegisterAudioCallback(&device->transport);
  if (op == "initRecording") return m.InitRecording();
  if (op == "startRecording") return m.StartRecording();
  if (op == "stopRecording") return m.StopRecording();
  if (op == "initPlayout") return m.InitPlayout();
  if (op == "startPlayout") return m.StartPlayout();
  if (op == "stopPlayout") return m.StopPlayout();
  if (op == "playing") return m.Playing() ? 1 : 0;
  if (op == "recording") return m.Recording() ? 1 : 0;
  if (op == "terminate") return m.Terminate();
  if (op == "captures") return device->transport.captures();
  if (op == "setSpeakerVolume") return m.SetSpeakerVolume(static_cast<uint32_t>(arg));
  if (op == "speakerVolume") {
    uint32_t volume = 0;
    // Returns the volume on success and -1 when the module's query fails.
    return m.SpeakerVolume(&volume) == 0 ? static_cast<jint>(volume) : -1;
  }
  if (op == "playoutDelay") {
    uint16_t delay = 0;
    return m.PlayoutDelay(&delay) == 0 ? delay : -1;
  }
  return -100;
}

JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_destroyEngineDevice(JNIEnv* env, jclass,
                                                                         jlong handle) {
  EngineDevice* device = FromHandle<EngineDevice>(handle);
  // The module is destroyed first, while the context reference it was initialised with is still
  // alive; then the reference and the record go.
  device->module.reset();
  env->DeleteGlobalRef(device->context);
  delete device;
}

JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_newCountingTransport(JNIEnv*, jclass) {
  return ToHandle(new CountingTransport());
}

JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_transportCaptures(JNIEnv*, jclass,
                                                                       jlong transport) {
  return FromHandle<CountingTransport>(transport)->captures;
}

JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_deleteTransport(JNIEnv*, jclass,
                                                                     jlong transport) {
  // Must run only after no module calls the transport any more.
  delete FromHandle<CountingTransport>(transport);
}

// One operation of the Android module behind `adm` (a pointer carrying a
// reference, as nativeCreateAudioDeviceModule returns it).
JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_admCall(JNIEnv* env, jclass, jlong adm,
                                                             jstring j_op, jlong arg) {
  // The handle is borrowed: admCall never releases the reference it carries, and releaseIsLast
  // does that.
  auto* m = FromHandle<vrtc::ovelo::AudioDeviceModule>(adm);
  const std::string op = vrtc::ovelo::JavaToStdString(env, j_op);
  if (op == "init") return m->Init();
  if (op == "terminate") return m->Terminate();
  // `arg` is a handle from newCountingTransport.
  if (op == "register") return m->RegisterAudioCallback(FromHandle<CountingTransport>(arg));
  if (op == "initRecording") return m->InitRecording();
  if (op == "startRecording") return m->StartRecording();
  if (op == "stopRecording") return m->StopRecording();
  if (op == "initPlayout") return m->InitPlayout();
  if (op == "startPlayout") return m->StartPlayout();
  if (op == "stopPlayout") return m->StopPlayout();
  // Any nonzero `arg` turns stereo on.
  if (op == "setStereoPlayout") return m->SetStereoPlayout(arg != 0);
  if (op == "setStereoRecording") return m->SetStereoRecording(arg != 0);
  if (op == "layer") {
    vrtc::ovelo::AudioDeviceModule::AudioLayer layer;
    // Returns the audio layer's value on success and -1 on failure.
    return m->ActiveAudioLayer(&layer) == 0 ? layer : -1;
  }
  if (op == "playoutDelay") {
    uint16_t delay = 0;
    return m->PlayoutDelay(&delay) == 0 ? delay : -1;
  }
  if (op == "maxSpeakerVolume") {
    uint32_t volume = 0;
    return m->MaxSpeakerVolume(&volume) == 0 ? static_cast<jint>(volume) : -1;
  }
  return -100;
}

// Releases the caller's reference; 1 when it was the last one.
JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_releaseIsLast(JNIEnv*, jclass,
                                                                   jlong pointer) {
  // Release reports whether it dropped the last reference, so a test can check that no other owner
  // kept the object alive.
  return FromHandle<rtc::ovelo::RefCountInterface>(pointer)->Release() ==
                 rtc::ovelo::RefCountReleaseStatus::kDroppedLastRef
             ? 1
             : 0;
}

JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_createNetworkMonitor(
    JNIEnv*, jclass, jboolean report_cellular_generations) {
  // Order matters here. The thread is started before the monitor is built with it, and the
  // callback is installed by a blocking call on that thread, so the monitor is fully set up when
  // the handle returns.
  auto* test = new TestNetworkMonitor();
  test->report_cellular_generations = report_cellular_generations;
  test->thread = rtc::ovelo::Thread::Create();
  test->thread->SetName("network_thread", nullptr);
  test->thread->Start();
  test->monitor = std::make_unique<vrtc::ovelo::jni::AndroidNetworkMonitor>(
      test->thread.get(), report_cellular_generations);
  test->thread->BlockingCall([test] { InstallChangedCallback(test); });
  return ToHandle(test);
}

// What the monitor's maker hands Java to name it.
JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_monitorHandle(JNIEnv*, jclass,
                                                                    jlong handle) {
  return FromHandle<TestNetworkMonitor>(handle)->monitor->java_handle();
}

// Ends the monitor on the calling thread, not its network thread.
JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_endNetworkMonitorHere(JNIEnv*, jclass,
                                                                           jlong handle) {
  // Unlike destroyNetworkMonitor, this ends the monitor on the Java caller's thread while the
  // network thread keeps running; later networkQuery calls then answer only the counts.
  FromHandle<TestNetworkMonitor>(handle)->monitor.reset();
}

// Ends the monitor and makes a new one at its very address (on the network
// thread), so that the ended monitor's address is a live one's.
JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_recreateNetworkMonitorInPlace(
    JNIEnv*, jclass, jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  test->thread->BlockingCall([test] {
    vrtc::ovelo::jni::AndroidNetworkMonitor* at = test->monitor.get();
    // The old monitor is destroyed and a new one is built in the same storage, so the unique_ptr
    // still owns a live object. The destruction, the construction and the callback's installation
    // all run in one task on the network thread.
    at->~AndroidNetworkMonitor();
    new (at) vrtc::ovelo::jni::AndroidNetworkMonitor(test->thread.get(),
                                                     test->report_cellular_generations);
    InstallChangedCallback(test);
  });
}

// The next networks-changed callback waits for releaseHeldChange.
JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_holdNextChange(JNIEnv*, jclass,
                                                                    jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  std::lock_guard<std::mutex> lock(test->hold_mutex);
  // released and count_after_hold are reset as well, so a new hold never sees an earlier release
  // or reading.
  test->hold_next = true;
  test->released = false;
  test->count_after_hold = -1;
}

// The next networks-changed callback ends the monitor on the network thread.
JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_endMonitorOnNextChange(JNIEnv*, jclass,
                                                                            jlong handle) {
  // The next callback reads and clears this flag.
  FromHandle<TestNetworkMonitor>(handle)->end_on_next_change = true;
}

// False when no callback was held within 10 s.
JNIEXPORT jboolean JNICALL Java_org_vrtc_test_OveloProbe_waitForHeldChange(JNIEnv*, jclass,
                                                                          jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  std::unique_lock<std::mutex> lock(test->hold_mutex);
  // Returns the predicate's value: true once a callback has set holding, false after 10 s without
  // one.
  return test->hold_changed.wait_for(lock, std::chrono::seconds(10),
                                     [test] { return test->holding; });
}

JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_releaseHeldChange(JNIEnv*, jclass,
                                                                       jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  std::lock_guard<std::mutex> lock(test->hold_mutex);
  // Set under the mutex, so the held callback's predicate cannot miss the change.
  test->released = true;
  test->hold_changed.notify_all();
}

// Whether a task waits for the network thread (the thread may be running
// another one), without waiting for it.
JNIEXPORT jboolean JNICALL Java_org_vrtc_test_OveloProbe_networkThreadHasQueuedTask(
    JNIEnv*, jclass, jlong handle) {
  // A delay of zero from the thread is taken to mean that a task is ready to run.
  return FromHandle<TestNetworkMonitor>(handle)->thread->GetDelay() == 0;
}

// What the held callback read of the monitor once released; -1 before.
JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_countAfterHeldChange(JNIEnv*, jclass,
                                                                           jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  std::lock_guard<std::mutex> lock(test->hold_mutex);
  // -1 until a held callback has finished its reading, and again after each holdNextChange.
  return test->count_after_hold;
}

// Collects the engine's log lines (in place of standard error) while on.
JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_captureLog(JNIEnv*, jclass, jboolean on) {
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Lines are cleared both when capture is turned on and when it is turned off, so each capture
    // starts empty.
    g_log_lines.clear();
  }
  if (!on) {
    platform::SetAndroidLogReceiverForTesting(nullptr);
    return;
  }
  platform::SetAndroidLogReceiverForTesting([](const platform::AndroidLogEntry& entry) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // The receiver can be called from whichever thread logs, hence the lock.
    g_log_lines.push_back(entry.text);
  });
}

// Captured lines that contain `text`.
JNIEXPORT jint JNICALL Java_org_vrtc_test_OveloProbe_logCount(JNIEnv* env, jclass,
                                                              jstring j_text) {
  const std::string text = vrtc::ovelo::JavaToStdString(env, j_text);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  jint count = 0;
  for (const std::string& line : g_log_lines) {
    // Counts lines, not occurrences: a line that contains the text twice counts once.
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// Answers about the monitor's state once its network thread ran what was
// posted before; -1 for "none".
JNIEXPORT jlong JNICALL Java_org_vrtc_test_OveloProbe_networkQuery(JNIEnv* env, jclass,
                                                                   jlong handle, jstring j_op,
                                                                   jstring j_arg) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  const std::string op = vrtc::ovelo::JavaToStdString(env, j_op);
  const std::string arg = vrtc::ovelo::JavaToStdString(env, j_arg);
  // -100 remains for an unknown op or an address that does not parse, while -1 marks a lookup with
  // no match.
  jlong answer = -100;
  // Runs as a blocking task on the network thread, so every task posted before it has run, and the
  // monitor is read on its own thread.
  test->thread->BlockingCall([&] {
    if (op == "changes") answer = test->changes;
    if (op == "changesOffNetworkThread") answer = test->changes_off_network_thread;
    if (!test->monitor) return;  // ended: only the counts
    const vrtc::ovelo::jni::AndroidNetworkMonitor& m = *test->monitor;
    if (op == "count") answer = static_cast<jlong>(m.NetworkCount());
    if (op == "byName") answer = m.FindNetworkHandleFromIfname(arg).value_or(-1);
    if (op == "byAddress") {
      unsigned char raw[16];
      const bool v6 = arg.find(':') != std::string::npos;
      if (inet_pton(v6 ? AF_INET6 : AF_INET, arg.c_str(), raw) == 1) {
        answer = m.FindNetworkHandleFromAddress(
                      std::string(reinterpret_cast<char*>(raw), v6 ? 16 : 4))
                     .value_or(-1);
      }
    }
    // `arg` is parsed as an int with std::stoi.
    if (op == "preference") answer = m.PreferenceFor(std::stoi(arg));
  });
  return answer;
}

JNIEXPORT void JNICALL Java_org_vrtc_test_OveloProbe_destroyNetworkMonitor(JNIEnv*, jclass,
                                                                           jlong handle) {
  TestNetworkMonitor* test = FromHandle<TestNetworkMonitor>(handle);
  // The monitor is ended on its network thread, and the thread is stopped before the record that
  // owns both is deleted.
  test->thread->BlockingCall([test] { test->monitor.reset(); });
  test->thread->Stop();
  delete test;
}

}  // extern "C"
