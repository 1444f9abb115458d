// Natives of com.norvane.vexo.jnitest.VoiceEngineProbe: checks of the JVM
// helpers and the audio manager that must run inside a real JVM. Each check
// returns an empty string when it passed, else what went wrong.
#include <jni.h>

#include <memory>
#include <string>
#include <thread>

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/android/android_audio_devices.h"
#include "modules/audio_device/android/audio_manager.h"
#include "modules/audio_device/android/audio_record_jni.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "test/audio/recording_audio_transport.h"
#include "test/wait_until.h"
#include "modules/audio_device/android/jvm_android.h"
#include "platform/opensles/fake_opensles.h"
#include "test/scoped_log_capture.h"

namespace {

using vrtc::AudioDeviceModule;

// Builds each check's failure text: an empty string on success, else the message followed by "; ".
// This lets several failed expectations concatenate into one result.
std::string Expect(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

// Needs the JVM singleton set up by the "initialize" check. A freshly started thread is not
// attached, so environment() must return null and log the error captured here.
std::string UnattachedEnvironment() {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  bool null_environment = false;
  std::thread([&] { null_environment = vrtc::JVM::GetInstance()->environment() == nullptr; })
      .join();
  return Expect(null_environment, "environment on an unattached thread is not null") +
         Expect(log.Contains("AttachCurrentThread() has not been called on this thread",
                             rtc::LS_ERROR),
                "no error for the unattached thread");
}

// Checks both sides of the connector. On the calling JNI thread, which is already attached,
// leaving its scope must not detach. On a new native thread it attaches for its scope and detaches
// at the end.
std::string Connector() {
  JavaVM* vm = vrtc::JVM::GetInstance()->jvm();
  std::string result;
  { vrtc::JvmThreadConnector connector; }
  result += Expect(vrtc::GetEnv(vm) != nullptr, "an attached thread was detached");
  bool attached_inside = false;
  bool detached_after = false;
  std::thread([&] {
    {
      vrtc::JvmThreadConnector connector;
      attached_inside = vrtc::GetEnv(vm) != nullptr;
    }
    // Read after the connector's scope has closed, which is where the detach must have happened.
    detached_after = vrtc::GetEnv(vm) == nullptr;
  }).join();
  result += Expect(attached_inside, "a native thread was not attached");
  result += Expect(detached_after, "a native thread stayed attached");
  return result;
}

// The fake OpenSL ES backend is declared before the manager, so it outlives the manager and counts
// the engines the manager creates.
std::string Manager() {
  platform::FakeOpenSles fake;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  vrtc::AudioManager manager;
  std::string result;
  vrtc::DeviceAudioParameters playout = manager.GetPlayoutAudioParameters();
  // The device uses 192-frame buffers at 48 kHz, while a 10 ms buffer at 48 kHz is 48000 / 100 =
  // 480 frames.
  result += Expect(playout.sample_rate() == 48000 && playout.channels() == 1 &&
                       playout.frames_per_buffer() == 192 &&
                       playout.frames_per_10ms_buffer() == 480,
                   "playout parameters");
  result += Expect(log.Contains("OnCacheAudioParameters: hardware_aec: ") &&
                       log.Contains(", sample_rate: 48000, output_channels: 1, input_channels: 1, "
                                    "output_buffer_size: 192, input_buffer_size: 192"),
                   "parameters line");
  struct Layer {
    AudioDeviceModule::AudioLayer layer;
    int delay_ms;
  };
  // Each layer is paired with the delay the manager must report for it: 150 ms for the Java layer
  // and 50 ms for the two layers with OpenSL ES output.
  for (const Layer& l : {Layer{AudioDeviceModule::kAndroidJavaAudio, 150},
                         Layer{AudioDeviceModule::kAndroidOpenSLESAudio, 50},
                         Layer{AudioDeviceModule::kAndroidJavaInputAndOpenSLESOutputAudio, 50}}) {
    manager.SetActiveAudioLayer(l.layer);
    result += Expect(manager.GetDelayEstimateInMilliseconds() == l.delay_ms,
                     "delay of layer " + std::to_string(l.layer));
  }
  manager.SetActiveAudioLayer(AudioDeviceModule::kAndroidJavaAudio);
  // On the Java layer no engine may be returned, and the fake must confirm that none was created.
  result += Expect(manager.GetOpenSLEngine() == nullptr, "an engine on layer 5");
  result += Expect(fake.EnginesCreated() == 0, "layer 5 created an engine");
  manager.SetActiveAudioLayer(AudioDeviceModule::kAndroidOpenSLESAudio);
  SLObjectItf engine = manager.GetOpenSLEngine();
  result += Expect(engine != nullptr, "no engine on layer 6");
  // Cleared so that the warning checked below can only come from the second request, not from the
  // first creation.
  log.Clear();
  result += Expect(manager.GetOpenSLEngine() == engine, "a second engine");
  result += Expect(log.Contains("The OpenSL ES engine object has already been created",
                                rtc::LS_WARNING),
                   "no warning for the second request");
  result += Expect(fake.EnginesCreated() == 1, "engines created");
  result += Expect(manager.IsLowLatencyPlayoutSupported(), "low-latency playout");
  // Communication mode follows Init and Close: off before Init, on after it, and off again after
  // Close.
  result += Expect(!manager.IsCommunicationModeEnabled(), "communication mode before init");
  result += Expect(manager.Init(), "init");
  result += Expect(manager.IsCommunicationModeEnabled(), "communication mode after init");
  result += Expect(manager.Close(), "close");
  result += Expect(!manager.IsCommunicationModeEnabled(), "communication mode after close");
  return result;
}

// Expects a device configuration marked as blacklisted: low-latency playout is off, yet the
// parameters stay valid even though the output buffer size is 0 frames.
std::string BlacklistedManager() {
  vrtc::AudioManager manager;
  vrtc::DeviceAudioParameters playout = manager.GetPlayoutAudioParameters();
  return Expect(!manager.IsLowLatencyPlayoutSupported(), "low-latency playout when blacklisted") +
         Expect(playout.is_valid() && playout.frames_per_buffer() == 0,
                "a 0-frame output buffer is kept");
}

// The Java recorder counts 0, 1, 2, ... every 10 ms; all of it arrives.
std::string Record() {
  vrtc::AudioManager manager;
  manager.SetActiveAudioLayer(AudioDeviceModule::kAndroidJavaAudio);
  auto factory = vrtc::CreateDefaultTaskQueueFactory();
  vrtc::AudioDeviceBuffer buffer(factory.get());
  ::test::RecordingAudioTransport transport;
  buffer.RegisterAudioCallback(&transport);
  vrtc::AudioRecordJni record(&manager);
  std::string result;
  // Starting before InitRecording must return 0 without starting, so the call is a no-op rather
  // than an error.
  result += Expect(record.StartRecording() == 0 && !record.Recording(),
                   "start before init started");
  // The buffer is attached only after that check. Recording then runs until the transport has seen
  // at least five callbacks.
  record.AttachAudioBuffer(&buffer);
  result += Expect(record.InitRecording() == 0, "init recording");
  result += Expect(record.StartRecording() == 0 && record.Recording(), "start recording");
  result += Expect(::test::WaitUntil([&] { return transport.recorded_calls() >= 5; },
                                     ::test::kLongWaitMs),
                   "recorded calls");
  result += Expect(record.StopRecording() == 0 && !record.RecordingIsInitialized(),
                   "stop recording");
  // The Java side counts up from 0, so sample i must equal i cast to int16_t. The first mismatch
  // ends the check and reports its index.
  const std::vector<int16_t> samples = transport.recorded_samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != static_cast<int16_t>(i)) return result + "sample " + std::to_string(i);
  }
  // Every callback's total delay must be 150 ms, the same figure Manager expects as the Java
  // layer's delay estimate.
  for (const auto& call : transport.calls()) {
    if (call.total_delay_ms != 150u) return result + "delay " + std::to_string(call.total_delay_ms);
  }
  return result;
}

// Plays through the Java track. with_transport decides whether the buffer has a transport to pull
// from, or whether every request fails and is logged.
std::string Track(bool with_transport) {
  vrtc::AudioManager manager;
  auto factory = vrtc::CreateDefaultTaskQueueFactory();
  vrtc::AudioDeviceBuffer buffer(factory.get());
  ::test::RecordingAudioTransport transport;
  // The source gives sample i the value i % 1000 + 1, so no sample is zero: i = 999 gives 1000,
  // and i = 1000 gives 1.
  transport.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i % 1000 + 1); });
  if (with_transport) buffer.RegisterAudioCallback(&transport);
  vrtc::AudioTrackJni track(&manager);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  track.AttachAudioBuffer(&buffer);
  std::string result;
  result += Expect(track.InitPlayout() == 0, "init playout");
  result += Expect(track.StartPlayout() == 0 && track.Playing(), "start playout");
  if (with_transport) {
    result += Expect(::test::WaitUntil([&] { return transport.playout_requests() >= 5; },
                                       ::test::kLongWaitMs),
                     "playout requests");
  } else {
    // Without a transport each request fails, so progress is measured by the logged failures, of
    // which at least three are required.
    result += Expect(::test::WaitUntil([&] {
                       return log.Count("AudioDeviceBuffer::RequestPlayoutData failed") >= 3;
                     }, ::test::kLongWaitMs),
                     "failed requests logged");
  }
  result += Expect(track.StopPlayout() == 0 && !track.PlayoutIsInitialized(), "stop playout");
  uint32_t volume = 0;
  // Volume calls must still answer after StopPlayout: the set value must read back, and the
  // maximum must be 15.
  result += Expect(track.SetSpeakerVolume(9) == 0, "set volume");
  result += Expect(track.SpeakerVolume(volume) == 0 && volume == 9, "volume");
  result += Expect(track.MaxSpeakerVolume(volume) == 0 && volume == 15, "max volume");
  return result;
}

// The platform module over the installed Android devices: "layer,delay",
// or what failed.
std::string PlatformModule() {
  // Installs the Android devices, builds a default-layer module and runs one init, start, stop and
  // terminate cycle. It reports the active layer and the playout delay.
  platform::FakeOpenSles fake;
  vrtc::InstallAndroidAudioDevices();
  auto factory = vrtc::CreateDefaultTaskQueueFactory();
  std::string out;
  {
    // Scoped so the module is destroyed before the platform factory is reset below.
    auto adm = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, factory.get());
    if (!adm) return "no module";
    AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
    adm->ActiveAudioLayer(&layer);
    if (adm->Init() != 0) return "init failed";
    uint16_t delay = 0;
    adm->PlayoutDelay(&delay);
    if (adm->InitPlayout() != 0 || adm->StartPlayout() != 0) return "playout failed";
    if (adm->StopPlayout() != 0 || adm->Terminate() != 0) return "stop failed";
    out = std::to_string(layer) + "," + std::to_string(delay);
  }
  // Resets the platform factory that InstallAndroidAudioDevices set.
  vrtc::AudioDeviceModuleImpl::SetAndroidPlatformFactory(nullptr);
  return out;
}

}  // namespace

// Single entry point for the Java probe. The check name selects one test, and the returned Java
// string is empty on success or holds the failure text.
extern "C" __attribute__((visibility("default"))) jstring
Java_com_norvane_vexo_jnitest_VoiceEngineProbe_run(JNIEnv* env, jclass, jstring j_check) {
  // Copied into a std::string before the release, because the UTF chars may not be used after
  // ReleaseStringUTFChars.
  const char* chars = env->GetStringUTFChars(j_check, nullptr);
  std::string check(chars);
  env->ReleaseStringUTFChars(j_check, chars);
  std::string result;
  if (check == "initialize") {
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    // Initializes the JVM singleton only once, so repeated "initialize" calls keep the first
    // instance. It must run before any check that uses JVM::GetInstance().
    if (!vrtc::JVM::GetInstance()) vrtc::JVM::Initialize(vm);
  } else if (check == "unattached_environment") {
    result = UnattachedEnvironment();
  } else if (check == "connector") {
    result = Connector();
  } else if (check == "manager") {
    result = Manager();
  } else if (check == "platform") {
    result = PlatformModule();
  } else if (check == "record") {
    result = Record();
  } else if (check == "track") {
    result = Track(true);
  } else if (check == "track_no_transport") {
    result = Track(false);
  } else if (check == "manager_blacklisted") {
    result = BlacklistedManager();
  } else if (check == "unknown_class") {
    // Registers one native on a class name that does not exist and returns an empty result. The
    // outcome is left for the Java side to observe.
    JNINativeMethod none[] = {{const_cast<char*>("x"), const_cast<char*>("()V"), nullptr}};
    vrtc::JVM::GetInstance()->environment()->RegisterNatives(
        "com/norvane/vexo/core/NoSuchClass", none, 1);
  } else {
    // An unrecognized name fails with the name itself in the text, so a misspelled check is
    // reported instead of passing.
    result = "unknown check " + check;
  }
  return env->NewStringUTF(result.c_str());
}
