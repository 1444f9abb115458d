/*
 * Builds an Android AudioDeviceModule from an AudioInput and an AudioOutput; both creation paths
 * shown here use the Java-backed AudioRecordJni and AudioTrackJni. The module owns both peers.
 * Init creates an AudioDeviceBuffer and attaches it to each peer, and Terminate detaches and
 * destroys it. Most operations return -1 until Init has succeeded. Sample rates and buffer sizes
 * come from static methods of the Java VrtcAudioManager class, whose class and method lookups are
 * kept in slots. The engine reaches this code through the platform factory, which attaches the
 * calling thread to the JVM, and Java reaches it through a native that hands back one reference as
 * a raw pointer.
 */
#include "jni/audio_device/audio_device_module.h"

#include <utility>

#include "api/task_queue/default_task_queue_factory.h"
#include "engine/modules/audio_device/ovelo_audio_device_impl.h"
#include "jni/audio_device/audio_record_jni.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace jni {
namespace {

// Class slots for the three Java classes used here, handed to LazyGetClass; each starts as null.
constexpr char kManagerClass[] = "org/vrtc/audio/VrtcAudioManager";
JavaClassSlot g_manager_class(nullptr);
JavaClassSlot g_module_record_class(nullptr);
JavaClassSlot g_module_track_class(nullptr);

jclass ManagerClass(JNIEnv* env) { return LazyGetClass(env, kManagerClass, &g_manager_class); }

// Status of Init, as recorded in "VRTC.Audio.InitializationResult".
enum InitStatus { kOk = 0, kPlayoutError = 1, kRecordingError = 2, kOtherError = 3, kNumStatus };

// Records a bool in a two-bucket enumeration histogram: true as 1, false as 0. Nothing is recorded
// when the factory returns no histogram.
void AddModuleBoolean(const char* name, bool value) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 2);
  if (histogram) histogram->Add(value ? 1 : 0);
}

// Calls a static VrtcAudioManager method of signature (Context, AudioManager, int, int) returning
// int. It serves both getOutputBufferSize and getInputBufferSize, and each caller passes its own
// method slot. The raw answer is returned as is, and GetAudioParameters clamps it.
int GetBufferSize(JNIEnv* env, const char* method, const JavaRef<jobject>& context,
                  const JavaRef<jobject>& audio_manager, int rate, int channels,
                  JavaMethodSlot* slot) {
  return CallStaticMethod<jint>(
      env, ManagerClass(env), method,
      "(Landroid/content/Context;Landroid/media/AudioManager;II)I", slot, context.obj(),
      audio_manager.obj(), static_cast<jint>(rate), static_cast<jint>(channels));
}

// AudioDeviceModule over one input and one output peer. Capabilities such as stereo and delay are
// fixed at construction, and the live state is the buffer plus `initialized_`.
class AndroidAudioDeviceModule : public AudioDeviceModule {
 public:
  AndroidAudioDeviceModule(AudioLayer audio_layer, bool is_stereo_playout_supported,
                           bool is_stereo_record_supported, uint16_t playout_delay_ms,
                           std::unique_ptr<AudioInput> audio_input,
                           std::unique_ptr<AudioOutput> audio_output)
      : audio_layer_(audio_layer),
        is_stereo_playout_supported_(is_stereo_playout_supported),
        is_stereo_record_supported_(is_stereo_record_supported),
        playout_delay_ms_(playout_delay_ms),
        task_queue_factory_(CreateDefaultTaskQueueFactory()),
        input_(std::move(audio_input)),
        output_(std::move(audio_output)) {
    // A null peer aborts construction, so every later `input_->` and `output_->` call can rely on
    // both being present.
    RTC_CHECK(input_) << "input_";
    RTC_CHECK(output_) << "output_";
    RTC_LOG(LS_INFO) << "AndroidAudioDeviceModule";
  }

  ~AndroidAudioDeviceModule() override { RTC_LOG(LS_INFO) << "~AndroidAudioDeviceModule"; }

  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override {
    *audio_layer = audio_layer_;
    return 0;
  }

  int32_t RegisterAudioCallback(AudioTransport* audio_callback) override {
    // The buffer exists from Init on; before that there is nowhere to keep it.
    if (!audio_device_buffer_) return -1;
    return audio_device_buffer_->RegisterAudioCallback(audio_callback);
  }

  // State observers are not supported, so registration always fails.
  int32_t RegisterAudioStateObserver(AudioStateObserver*) override { return -1; }

  // Once Init has succeeded, further calls return 0 without touching the peers or the histogram.
  int32_t Init() override {
    RTC_LOG(LS_INFO) << "Init";
    if (initialized_) return 0;
    // If an earlier Init failed, the buffer is still attached, and this retry reuses it instead of
    // making a second one.
    if (!audio_device_buffer_) {
      audio_device_buffer_ = std::make_unique<AudioDeviceBuffer>(task_queue_factory_.get());
      output_->AttachAudioBuffer(audio_device_buffer_.get());
      input_->AttachAudioBuffer(audio_device_buffer_.get());
    }
    // The output is initialized first. If the input then fails, the output is terminated again so
    // that neither peer stays half up, and `initialized_` stays false. For example, output Init
    // returning 0 and input Init returning -1 gives kRecordingError: the output is terminated,
    // bucket 2 is recorded and Init returns -1.
    InitStatus status;
    if (output_->Init() != 0) {
      status = kPlayoutError;
    } else if (input_->Init() != 0) {
      output_->Terminate();
      status = kRecordingError;
    } else {
      initialized_ = true;
      status = kOk;
    }
    // Each Init that gets past the early return records one status out of kNumStatus buckets,
    // success included.
    metrics::RtcHistogram* histogram =
        metrics::HistogramFactoryGetEnumeration("VRTC.Audio.InitializationResult", kNumStatus);
    if (histogram) histogram->Add(status);
    if (status != kOk) {
      RTC_LOG(LS_ERROR) << "Audio device initialization failed.";
      return -1;
    }
    return 0;
  }

  // Only a module that Init brought up is torn down. Both peers are terminated even if the first
  // fails, and a nonzero result from either turns into -1.
  int32_t Terminate() override {
    RTC_LOG(LS_INFO) << "Terminate";
    if (!initialized_) return 0;
    const int32_t input_result = input_->Terminate();
    const int32_t output_result = output_->Terminate();
    initialized_ = false;
    // The peers must not reach the buffer once it is gone.
    input_->AttachAudioBuffer(nullptr);
    output_->AttachAudioBuffer(nullptr);
    audio_device_buffer_.reset();
    return (input_result != 0 || output_result != 0) ? -1 : 0;
  }

  bool Initialized() const override { return initialized_; }

  // There is exactly one playout device and one recording device, so selecting a device is
  // accepted and ignored.
  int16_t PlayoutDevices() override {
    RTC_LOG(LS_INFO) << "output: " << 1;
    return 1;
  }
  int16_t RecordingDevices() override { return 1; }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t PlayoutIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }
  int32_t RecordingIsAvailable(bool* available) override {
    *available = true;
    return 0;
  }

  // Requires Init. An already initialized playout returns 0 without calling the peer, so the
  // histogram counts only real attempts.
  int32_t InitPlayout() override {
    if (!initialized_) return -1;
    if (PlayoutIsInitialized()) return 0;
    const int32_t result = output_->InitPlayout();
    AddModuleBoolean("VRTC.Audio.InitPlayoutSuccess", result == 0);
    return result;
  }
  bool PlayoutIsInitialized() const override { return output_->PlayoutIsInitialized(); }

  int32_t InitRecording() override {
    if (!initialized_) return -1;
    if (RecordingIsInitialized()) return 0;
    const int32_t result = input_->InitRecording();
    AddModuleBoolean("VRTC.Audio.InitRecordingSuccess", result == 0);
    return result;
  }
  bool RecordingIsInitialized() const override { return input_->RecordingIsInitialized(); }

  // The buffer starts playout only after the output peer has started successfully. On failure the
  // buffer is left stopped and the peer's error is returned.
  int32_t StartPlayout() override {
    if (!initialized_) return -1;
    if (Playing()) return 0;
    const int32_t result = output_->StartPlayout();
    AddModuleBoolean("VRTC.Audio.StartPlayoutSuccess", result == 0);
    if (result == 0) audio_device_buffer_->StartPlayout();
    return result;
  }

  // Runs in the reverse order of StartPlayout: the buffer stops first, then the output peer.
  int32_t StopPlayout() override {
    if (!initialized_) return -1;
    if (!Playing()) return 0;
    RTC_LOG(LS_INFO) << "StopPlayout";
    audio_device_buffer_->StopPlayout();
    const int32_t result = output_->StopPlayout();
    AddModuleBoolean("VRTC.Audio.StopPlayoutSuccess", result == 0);
    return result;
  }
  bool Playing() const override { return output_->Playing(); }

  // Same order as playout: the peer starts first, and the buffer follows only on success.
  int32_t StartRecording() override {
    if (!initialized_) return -1;
    if (Recording()) return 0;
    const int32_t result = input_->StartRecording();
    AddModuleBoolean("VRTC.Audio.StartRecordingSuccess", result == 0);
    if (result == 0) audio_device_buffer_->StartRecording();
    return result;
  }

  int32_t StopRecording() override {
    if (!initialized_) return -1;
    if (!Recording()) return 0;
    audio_device_buffer_->StopRecording();
    const int32_t result = input_->StopRecording();
    AddModuleBoolean("VRTC.Audio.StopRecordingSuccess", result == 0);
    return result;
  }
  bool Recording() const override { return input_->Recording(); }

  // Speaker and microphone have no separate initialization; they follow the module's
  // `initialized_`.
  int32_t InitSpeaker() override { return initialized_ ? 0 : -1; }
  bool SpeakerIsInitialized() const override { return initialized_; }
  int32_t InitMicrophone() override { return initialized_ ? 0 : -1; }
  bool MicrophoneIsInitialized() const override { return initialized_; }

  int32_t SpeakerVolumeIsAvailable(bool* available) override {
    if (!initialized_) return -1;
    *available = output_->SpeakerVolumeIsAvailable();
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    if (!initialized_) return -1;
    return output_->SetSpeakerVolume(volume);
  }
  // The three volume queries go through Read, so they fail before Init or when the output reports
  // no value.
  int32_t SpeakerVolume(uint32_t* volume) const override {
    return Read(output_->SpeakerVolume(), volume);
  }
  int32_t MaxSpeakerVolume(uint32_t* volume) const override {
    return Read(output_->MaxSpeakerVolume(), volume);
  }
  int32_t MinSpeakerVolume(uint32_t* volume) const override {
    return Read(output_->MinSpeakerVolume(), volume);
  }

  // Microphone volume is never offered: the answer is false and the call fails.
  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    *available = false;
    return -1;
  }

  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    *available = is_stereo_playout_supported_;
    return 0;
  }
  // Stereo is fixed at construction. Asking for the current setting succeeds, and asking for a
  // change fails. With stereo playout false, SetStereoPlayout(false) returns 0 and
  // SetStereoPlayout(true) logs a warning and returns -1.
  int32_t SetStereoPlayout(bool enable) override {
    if (enable == is_stereo_playout_supported_) return 0;
    RTC_LOG(LS_WARNING) << "changing stereo playout not supported";
    return -1;
  }
  int32_t StereoPlayout(bool* enabled) const override {
    *enabled = is_stereo_playout_supported_;
    return 0;
  }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = is_stereo_record_supported_;
    return 0;
  }
  int32_t SetStereoRecording(bool enable) override {
    if (enable == is_stereo_record_supported_) return 0;
    RTC_LOG(LS_WARNING) << "changing stereo recording not supported";
    return -1;
  }
  int32_t StereoRecording(bool* enabled) const override {
    *enabled = is_stereo_record_supported_;
    return 0;
  }

  // Integer halving: a `playout_delay_ms_` of 150 reports 75, and 151 also reports 75.
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    // The estimate covers the round trip; half of it is the playout side.
    *delay_ms = playout_delay_ms_ / 2;
    return 0;
  }

  // The hardware effects are reported only after Init and only as the input peer reports them. AGC
  // is never reported.
  bool BuiltInAECIsAvailable() const override {
    return initialized_ && input_->IsAcousticEchoCancelerSupported();
  }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override {
    return initialized_ && input_->IsNoiseSuppressorSupported();
  }
  // Enabling checks Init and availability before asking the input peer, so an unsupported effect
  // fails here with a log.
  int32_t EnableBuiltInAEC(bool enable) override {
    if (!initialized_) return -1;
    if (!BuiltInAECIsAvailable()) {
      RTC_LOG(LS_ERROR) << "HW AEC is not available";
      return -1;
    }
    return input_->EnableBuiltInAEC(enable);
  }
  int32_t EnableBuiltInNS(bool enable) override {
    if (!initialized_) return -1;
    if (!BuiltInNSIsAvailable()) {
      RTC_LOG(LS_ERROR) << "HW NS is not available";
      return -1;
    }
    return input_->EnableBuiltInNS(enable);
  }

  // Before Init there is no underrun count (-1) and no stats (nullopt), whatever the output peer
  // holds.
  int32_t GetPlayoutUnderrunCount() const override {
    if (!initialized_) return -1;
    return output_->GetPlayoutUnderrunCount();
  }
  absl::optional<AudioDeviceStats> GetStats() const override {
    if (!initialized_) return absl::nullopt;
    return output_->GetStats();
  }

 private:
  // Copies an optional peer value into `out`. It returns -1 and leaves `out` untouched before Init
  // or when the peer has no value.
  int32_t Read(absl::optional<uint32_t> value, uint32_t* out) const {
    if (!initialized_ || !value) return -1;
    *out = *value;
    return 0;
  }

  const AudioLayer audio_layer_;
  const bool is_stereo_playout_supported_;
  const bool is_stereo_record_supported_;
  // Delay as passed in by the creator; PlayoutDelay reports half of it.
  const uint16_t playout_delay_ms_;
  const std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  const std::unique_ptr<AudioInput> input_;
  const std::unique_ptr<AudioOutput> output_;
  // Present from the first Init on, and reset only by a Terminate that follows a successful Init.
  std::unique_ptr<AudioDeviceBuffer> audio_device_buffer_;
  // True only while both peers have been initialized by Init and not yet terminated.
  bool initialized_ = false;
};

}  // namespace

// Fills both parameter sets: 2 channels when the stereo flag is set, otherwise 1, with the buffer
// size reported by Java for that direction's rate and channel count. A non-positive report is
// stored as 0. If either resulting AudioParameters is not valid, RTC_CHECK aborts the process.
void GetAudioParameters(JNIEnv* env, const JavaRef<jobject>& context,
                        const JavaRef<jobject>& audio_manager, int input_sample_rate,
                        int output_sample_rate, bool use_stereo_input, bool use_stereo_output,
                        AudioParameters* input_parameters, AudioParameters* output_parameters) {
  const int output_channels = use_stereo_output ? 2 : 1;
  const int input_channels = use_stereo_input ? 2 : 1;
  // Static, so the method lookups are shared across calls; each Java method has its own slot.
  static JavaMethodSlot output_size(nullptr);
  static JavaMethodSlot input_size(nullptr);
  const int output_buffer = GetBufferSize(env, "getOutputBufferSize", context, audio_manager,
                                          output_sample_rate, output_channels, &output_size);
  const int input_buffer = GetBufferSize(env, "getInputBufferSize", context, audio_manager,
                                         input_sample_rate, input_channels, &input_size);
  *output_parameters = AudioParameters(output_sample_rate, output_channels,
                                       output_buffer > 0 ? output_buffer : 0);
  *input_parameters =
      AudioParameters(input_sample_rate, input_channels, input_buffer > 0 ? input_buffer : 0);
  RTC_CHECK(input_parameters->is_valid()) << "input_parameters->is_valid()";
  RTC_CHECK(output_parameters->is_valid()) << "output_parameters->is_valid()";
}

rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModuleFromInputAndOutput(
    AudioDeviceModule::AudioLayer audio_layer, bool is_stereo_playout_supported,
    bool is_stereo_record_supported, uint16_t playout_delay_ms,
    std::unique_ptr<AudioInput> audio_input, std::unique_ptr<AudioOutput> audio_output) {
  return rtc::ovelo::make_ref_counted<AndroidAudioDeviceModule>(
      audio_layer, is_stereo_playout_supported, is_stereo_record_supported, playout_delay_ms,
      std::move(audio_input), std::move(audio_output));
}

// Builds a mono module for both directions. One sample rate, from getSampleRate on the
// AudioManager that getAudioManager returns, is used for input and output alike. New
// VrtcAudioRecord and VrtcAudioTrack objects are constructed from the context and that manager.
// The layer reported is kAndroidJavaAudio whatever `layer` asked for, with stereo off both ways.
rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(
    JNIEnv* env, const JavaRef<jobject>& context, int layer) {
  if (layer == AudioDeviceModule::kPlatformDefaultAudio) {
    // Asked as the platform's default layer does; the answers do not change
    // which layer this library uses.
    static JavaMethodSlot low_latency_in(nullptr);
    static JavaMethodSlot low_latency_out(nullptr);
    CallStaticMethod<jboolean>(env, ManagerClass(env), "isLowLatencyInputSupported",
                               "(Landroid/content/Context;)Z", &low_latency_in, context.obj());
    CallStaticMethod<jboolean>(env, ManagerClass(env), "isLowLatencyOutputSupported",
                               "(Landroid/content/Context;)Z", &low_latency_out, context.obj());
  }
  static JavaMethodSlot get_manager(nullptr);
  ScopedJavaLocalRef<jobject> audio_manager = CallStaticMethod<jobject>(
      env, ManagerClass(env), "getAudioManager",
      "(Landroid/content/Context;)Landroid/media/AudioManager;", &get_manager, context.obj());
  static JavaMethodSlot get_rate(nullptr);
  const int rate = CallStaticMethod<jint>(env, ManagerClass(env), "getSampleRate",
                                          "(Landroid/media/AudioManager;)I", &get_rate,
                                          audio_manager.obj());
  AudioParameters input_parameters;
  AudioParameters output_parameters;
  GetAudioParameters(env, context, audio_manager, rate, rate, false, false, &input_parameters,
                     &output_parameters);
  jclass record_class = LazyGetClass(env, "org/vrtc/audio/VrtcAudioRecord", &g_module_record_class);
  jclass track_class = LazyGetClass(env, "org/vrtc/audio/VrtcAudioTrack", &g_module_track_class);
  static JavaMethodSlot new_record(nullptr);
  static JavaMethodSlot new_track(nullptr);
  ScopedJavaLocalRef<jobject> j_record = NewJavaObject<jobject>(
      env, record_class, "(Landroid/content/Context;Landroid/media/AudioManager;)V", &new_record,
      context.obj(), audio_manager.obj());
  ScopedJavaLocalRef<jobject> j_track = NewJavaObject<jobject>(
      env, track_class, "(Landroid/content/Context;Landroid/media/AudioManager;)V", &new_track,
      context.obj(), audio_manager.obj());
  return CreateAudioDeviceModuleFromInputAndOutput(
      AudioDeviceModule::kAndroidJavaAudio, false, false, kJavaAudioDelayMs,
      std::make_unique<AudioRecordJni>(env, input_parameters, kJavaAudioDelayMs, j_record),
      std::make_unique<AudioTrackJni>(env, output_parameters, j_track));
}

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

namespace OveloEngine {
namespace {

// Engine-side factory. It attaches the calling thread to the JVM before any JNI use, because both
// methods need a JNIEnv for this thread.
class JavaPlatformAudioDeviceFactory : public PlatformAudioDeviceFactory {
 public:
  void PrepareCallingThread() override { vrtc::ovelo::AttachCurrentThreadIfNeeded(); }
  rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> Create(void* context,
                                                                   int layer) override {
    // Create attaches again itself, so it works even when PrepareCallingThread was not called on
    // this thread.
    JNIEnv* env = vrtc::ovelo::AttachCurrentThreadIfNeeded();
    // `context` is a global reference, usable on this thread.
    vrtc::ovelo::ScopedJavaLocalRef<jobject> j_context(
        env, env->NewLocalRef(static_cast<jobject>(context)));
    return vrtc::ovelo::jni::CreateJavaAudioDeviceModule(env, j_context, layer);
  }
};

}  // namespace

std::unique_ptr<PlatformAudioDeviceFactory> CreateJavaPlatformAudioDeviceFactory() {
  return std::make_unique<JavaPlatformAudioDeviceFactory>();
}

}  // namespace OveloEngine

// Java native that builds a module from Java-supplied record and track objects with the caller's
// rates and stereo choices. The wrapped module keeps no reference of its own once this returns.
extern "C" JNIEXPORT jlong JNICALL
Java_org_vrtc_audio_JavaAudioDeviceModule_nativeCreateAudioDeviceModule(
    JNIEnv* env, jclass, jobject j_context, jobject j_audio_manager, jobject j_audio_record,
    jobject j_audio_track, jint input_sample_rate, jint output_sample_rate,
    jboolean use_stereo_input, jboolean use_stereo_output) {
  using vrtc::ovelo::jni::AudioParameters;
  // Wraps each argument in a fresh local reference, so the JavaRef-taking code gets its own
  // reference while the caller's argument references stay as they are.
  auto borrow = [env](jobject obj) {
    return vrtc::ovelo::ScopedJavaLocalRef<jobject>(env, env->NewLocalRef(obj));
  };
  AudioParameters input_parameters;
  AudioParameters output_parameters;
  vrtc::ovelo::jni::GetAudioParameters(
      env, borrow(j_context), borrow(j_audio_manager),
      input_sample_rate, output_sample_rate, use_stereo_input, use_stereo_output,
      &input_parameters, &output_parameters);
  // The constructor takes stereo playout before stereo recording, so the output flag comes first
  // here even though the native lists input first.
  rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioDeviceModule> module =
      vrtc::ovelo::jni::CreateAudioDeviceModuleFromInputAndOutput(
          vrtc::ovelo::AudioDeviceModule::kAndroidJavaAudio, use_stereo_output, use_stereo_input,
          vrtc::ovelo::jni::kJavaAudioDelayMs,
          std::make_unique<vrtc::ovelo::jni::AudioRecordJni>(
              env, input_parameters, vrtc::ovelo::jni::kJavaAudioDelayMs,
              borrow(j_audio_record)),
          std::make_unique<vrtc::ovelo::jni::AudioTrackJni>(
              env, output_parameters, borrow(j_audio_track)));
  // The Java side owns the one reference it is handed.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(module.release()));
}
