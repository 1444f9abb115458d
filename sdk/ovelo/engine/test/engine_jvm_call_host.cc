// A client of the audio engine library that reaches it through its flat
// functions only, inside a JVM this program hosts (-Xcheck:jni, the
// test-only org/vrtc/audio classes and the android.* stand-ins on its class
// path), as an Android application would: the library is loaded through the
// application's class loader (the VM runs its JNI_OnLoad and binds its Java
// natives), opened again for its flat functions, one engine is made for an application
// context, the Java record plays the given capture (16-bit mono at 48 kHz)
// into the engine, the engine's processed 16 kHz capture goes through a ring
// back to its playout callback, and what the Java track received is written
// out for numpy to align with the capture.
//
// Usage: engine_jvm_call_host <libovelo_engine.so> <classes dir> <capture.raw>
//                             <played.raw> <seconds to play>
// Prints one line per step; exits 0 when every step worked.
#include <dlfcn.h>
#include <jni.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ovelo/engine/include/ovelo_engine_interface.h"
#include "test/jvm_host.h"

namespace {

int g_failures = 0;

void Step(bool ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  if (!ok) ++g_failures;
}

// The client's side: processed capture into a ring, playout out of it. The
// playout side waits for 40 ms before it starts (and again after running
// dry), so the two device threads' jitter does not tear the audio. Nothing
// is played before the whole capture came through: the engine's echo
// canceller takes its playout as the far end, and a far end that is the
// capture itself a moment later is echo to it, which it removes.
class LoopbackRing {
 public:
  explicit LoopbackRing(size_t hold_until_captured) : hold_until_captured_(hold_until_captured) {}

  static void OnCapture(void* context, const int16_t* data, int32_t samples, int32_t,
                        int32_t channels, int32_t rate) {
    auto* ring = static_cast<LoopbackRing*>(context);
    std::lock_guard<std::mutex> lock(ring->mutex_);
    ring->capture_rate_ = rate;
    ring->capture_channels_ = channels;
    ring->captured_frames_++;
    ring->captured_samples_ += static_cast<size_t>(samples);
    ring->samples_.insert(ring->samples_.end(), data, data + samples * channels);
  }
  static void OnPlayout(void* context, int16_t* data, int32_t samples, int32_t,
                        int32_t channels, int32_t) {
    auto* ring = static_cast<LoopbackRing*>(context);
    const size_t wanted = static_cast<size_t>(samples * channels);
    std::lock_guard<std::mutex> lock(ring->mutex_);
    ring->playout_requests_++;
    if (ring->captured_samples_ < ring->hold_until_captured_) return;
    if (ring->samples_.size() < wanted) ring->primed_ = false;
    if (!ring->primed_ && ring->samples_.size() >= 4 * wanted) ring->primed_ = true;
    if (!ring->primed_) return;  // the engine zeroed the buffer
    std::copy(ring->samples_.begin(), ring->samples_.begin() + wanted, data);
    ring->samples_.erase(ring->samples_.begin(), ring->samples_.begin() + wanted);
  }

  int capture_rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_rate_;
  }
  int capture_channels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_channels_;
  }
  int captured_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_frames_;
  }
  int playout_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playout_requests_;
  }

 private:
  std::mutex mutex_;
  std::deque<int16_t> samples_;
  bool primed_ = false;
  const size_t hold_until_captured_;
  size_t captured_samples_ = 0;
  int capture_rate_ = 0;
  int capture_channels_ = 0;
  int captured_frames_ = 0;
  int playout_requests_ = 0;
};

template <typename T>
T LookUp(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s <engine library> <classes dir> <capture.raw> <played.raw> <seconds>\n",
            argv[0]);
    return 2;
  }
  const double seconds = atof(argv[5]);
  std::ifstream capture_file(argv[3], std::ios::binary);
  const std::string capture_bytes((std::istreambuf_iterator<char>(capture_file)),
                                  std::istreambuf_iterator<char>());
  Step(!capture_bytes.empty(), "the capture file is read");
  if (capture_bytes.empty()) return 1;

  // The VM loads libraries by absolute path only.
  char engine_path[PATH_MAX];
  if (!realpath(argv[1], engine_path)) {
    Step(false, "the engine library's path resolves");
    return 1;
  }
  JavaVM* jvm = nullptr;
  JNIEnv* env = nullptr;
  if (!test::StartCheckedJvm(argv[2], &jvm, &env)) {
    Step(false, "the JVM starts");
    return 1;
  }

  jclass loader = env->FindClass("org/vrtc/test/LibraryLoader");
  jmethodID load = loader ? env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V") : nullptr;
  if (load) env->CallStaticVoidMethod(loader, load, env->NewStringUTF(engine_path));
  Step(load != nullptr && !ClearException(env), "the VM loads the engine library (JNI_OnLoad)");
  // The same library, already loaded: no second JNI_OnLoad.
  void* library = dlopen(engine_path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  Step(library != nullptr, "the engine library is found for its flat functions");
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }

  auto create = LookUp<decltype(&create_ovelo_engine_c)>(library, "create_ovelo_engine_c");
  auto destroy = LookUp<decltype(&destroy_ovelo_engine_c)>(library, "destroy_ovelo_engine_c");
  auto version = LookUp<decltype(&ovelo_engine_get_sdk_version)>(library, "ovelo_engine_get_sdk_version");
  auto register_transport =
      LookUp<decltype(&ovelo_engine_register_transport)>(library, "ovelo_engine_register_transport");
  auto start_recording =
      LookUp<decltype(&ovelo_engine_start_recording)>(library, "ovelo_engine_start_recording");
  auto stop_recording =
      LookUp<decltype(&ovelo_engine_stop_recording)>(library, "ovelo_engine_stop_recording");
  auto start_playout = LookUp<decltype(&ovelo_engine_start_playout)>(library, "ovelo_engine_start_playout");
  auto stop_playout = LookUp<decltype(&ovelo_engine_stop_playout)>(library, "ovelo_engine_stop_playout");
  auto is_recording = LookUp<decltype(&ovelo_engine_is_recording)>(library, "ovelo_engine_is_recording");
  auto is_playing = LookUp<decltype(&ovelo_engine_is_playing)>(library, "ovelo_engine_is_playing");
  const bool found = create && destroy && version && register_transport && start_recording &&
                     stop_recording && start_playout && stop_playout && is_recording && is_playing;
  Step(found, "the flat functions are found by name");
  if (!found) return 1;

  // The Java record's source: the capture file, played once.
  jclass pump = env->FindClass("org/vrtc/audio/AudioPump");
  Step(pump != nullptr && !ClearException(env), "the test audio classes are there");
  if (!pump) return 1;
  const jsize capture_samples = static_cast<jsize>(capture_bytes.size() / 2);
  jshortArray source = env->NewShortArray(capture_samples);
  env->SetShortArrayRegion(source, 0, capture_samples,
                           reinterpret_cast<const jshort*>(capture_bytes.data()));
  env->SetStaticObjectField(pump, env->GetStaticFieldID(pump, "source", "[S"), source);
  jobject played_list =
      env->GetStaticObjectField(pump, env->GetStaticFieldID(pump, "played", "Lorg/vrtc/audio/AudioPump$Samples;"));
  jclass samples_class = env->GetObjectClass(played_list);
  jmethodID played_size = env->GetMethodID(samples_class, "size", "()I");
  jmethodID played_take = env->GetMethodID(samples_class, "take", "()[S");
  Step(!ClearException(env) && played_size && played_take, "the Java track's samples are reachable");

  jclass context_class = env->FindClass("android/content/Context");
  jobject context = env->NewObject(context_class, env->GetMethodID(context_class, "<init>", "()V"));
  jobject global_context = env->NewGlobalRef(context);
  Step(global_context != nullptr && !ClearException(env), "an application context is made");

  OveloEngineHandle* engine = create(global_context);
  Step(engine != nullptr, "create_ovelo_engine_c makes an engine");
  if (!engine) return 1;
  Step(std::string(version(engine)) == "1.1.3.1cd0e7816b", "the engine's version");
  // The capture is 48 kHz; the client's side gets it at 16 kHz.
  LoopbackRing ring(capture_bytes.size() / 2 / 3);
  const OveloEngineTransportCallbacks callbacks = {&LoopbackRing::OnCapture,
                                                   &LoopbackRing::OnPlayout};
  register_transport(engine, &callbacks, &ring);
  Step(start_playout(engine) == 0 && is_playing(engine) == 1, "playout starts");
  Step(start_recording(engine) == 0 && is_recording(engine) == 1, "recording starts");

  // The native threads call into Java; this thread only waits (up to a
  // generous deadline) for the track to have played long enough.
  const jint wanted = static_cast<jint>(seconds * 48000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  jint played = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    played = env->CallIntMethod(played_list, played_size);
    if (ClearException(env)) break;
    if (played >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Step(played >= wanted, "the Java track played long enough");
  Step(stop_recording(engine) == 0, "recording stops");
  Step(stop_playout(engine) == 0, "playout stops");
  printf("capture frames %d at %d Hz, %d channel(s); playout requests %d\n",
         ring.captured_frames(), ring.capture_rate(), ring.capture_channels(),
         ring.playout_requests());
  Step(ring.capture_rate() == 16000 && ring.capture_channels() == 1,
       "the client gets 16 kHz mono capture");
  destroy(engine);
  Step(true, "destroy_ovelo_engine_c returns");

  jshortArray taken = static_cast<jshortArray>(env->CallObjectMethod(played_list, played_take));
  if (ClearException(env)) taken = nullptr;
  const jsize taken_samples = taken ? env->GetArrayLength(taken) : 0;
  std::vector<int16_t> samples(static_cast<size_t>(taken_samples));
  if (taken_samples > 0) env->GetShortArrayRegion(taken, 0, taken_samples, samples.data());
  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
  Step(out.good() && taken_samples > 0, "the played audio is written");
  env->DeleteGlobalRef(global_context);
  // The VM goes down before the process does: left running, its watcher
  // thread keeps checking the signal handlers while exit() tears the VM's
  // state down, and reports a SIGSEGV handler no one changed as modified.
  jvm->DestroyJavaVM();
  Step(true, "the VM is destroyed");
  return g_failures == 0 ? 0 : 1;
}
