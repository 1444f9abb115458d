/*
 * Native side of the Android audio manager. The constructor registers one native callback with the
 * Java manager class and creates the Java peer, passing its own address. The peer reports sample
 * rate, channel counts, buffer sizes and hardware capabilities through that callback, and
 * OnCacheAudioParameters caches them in fields that the getters then return. Init, Close, the
 * communication-mode query and the blacklist query go through JavaAudioManager, which calls the
 * Java object by cached method IDs. SetActiveAudioLayer fixes the delay estimate, and it decides
 * whether GetOpenSLEngine may create the shared engine, so it should be called before either is
 * used.
 */
#include "modules/audio_device/android/audio_manager.h"

#include <stdint.h>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

// ---- JavaAudioManager ----

AudioManager::JavaAudioManager::JavaAudioManager(NativeRegistration* native_reg,
                                                 std::unique_ptr<GlobalRef> audio_manager)
    : audio_manager_(std::move(audio_manager)),
      init_(native_reg->GetMethodId("init", "()Z")),
      dispose_(native_reg->GetMethodId("dispose", "()V")),
      is_communication_mode_enabled_(native_reg->GetMethodId("isCommunicationModeEnabled", "()Z")),
      is_device_blacklisted_for_open_sles_usage_(
          native_reg->GetMethodId("isDeviceBlacklistedForOpenSLESUsage", "()Z")) {
  // The four method IDs above are looked up by name and JNI signature: "()Z" methods return a Java
  // boolean and "()V" returns nothing.
  RTC_LOG(LS_INFO) << "JavaAudioManager::ctor";
}

AudioManager::JavaAudioManager::~JavaAudioManager() {
  RTC_LOG(LS_INFO) << "JavaAudioManager::~dtor";
}

// Each wrapper calls its method on the held global reference and passes the Java result back
// unchanged.
bool AudioManager::JavaAudioManager::Init() { return audio_manager_->CallBooleanMethod(init_); }

void AudioManager::JavaAudioManager::Close() { audio_manager_->CallVoidMethod(dispose_); }

bool AudioManager::JavaAudioManager::IsCommunicationModeEnabled() {
  return audio_manager_->CallBooleanMethod(is_communication_mode_enabled_);
}

bool AudioManager::JavaAudioManager::IsDeviceBlacklistedForOpenSLESUsage() {
  return audio_manager_->CallBooleanMethod(is_device_blacklisted_for_open_sles_usage_);
}

// ---- AudioManager ----

AudioManager::AudioManager()
    : j_environment_(JVM::GetInstance()->environment()),
      audio_layer_(AudioDeviceModule::kPlatformDefaultAudio),
      initialized_(false),
      hardware_aec_(false),
      hardware_agc_(false),
      hardware_ns_(false),
      low_latency_playout_(false),
      low_latency_record_(false),
      pro_audio_(false),
      a_audio_(false),
      delay_estimate_in_milliseconds_(0) {
  RTC_LOG(LS_INFO) << "ctor";
  // Aborts the process if no JNI environment could be obtained for this thread.
  RTC_CHECK(j_environment_) << "j_environment_";
  // The one native's signature lists the parameters in the order CacheAudioParameters receives
  // them: three ints, seven booleans, two ints and the long peer address.
  JNINativeMethod native_methods[] = {
      {const_cast<char*>("nativeCacheAudioParameters"),
       const_cast<char*>("(IIIZZZZZZZIIJ)V"),
       reinterpret_cast<void*>(&AudioManager::CacheAudioParameters)}};
  // Registration must precede NewObject because the Java constructor calls this native while
  // NewObject is still running, so OnCacheAudioParameters runs before j_audio_manager_ is set.
  j_native_registration_ = j_environment_->RegisterNatives(
      "com/norvane/vexo/core/voiceengine/VrtcAudioManager", native_methods, 1);
  // The Java peer receives this object's address as a long and hands it back as
  // native_audio_manager.
  j_audio_manager_.reset(new JavaAudioManager(
      j_native_registration_.get(),
      j_native_registration_->NewObject("<init>", "(J)V", PointerTojlong(this))));
}

AudioManager::~AudioManager() {
  RTC_LOG(LS_INFO) << "dtor";
  // Close goes through j_audio_manager_, so it must run before that is reset; the JNI helpers are
  // then released in reverse order of their creation.
  Close();
  engine_object_.Reset();
  j_audio_manager_.reset();
  j_native_registration_.reset();
  j_environment_.reset();
}

jlong AudioManager::PointerTojlong(void* ptr) {
  // Going through intptr_t lets the pointer round-trip exactly; CacheAudioParameters undoes it
  // with the same two casts.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(ptr));
}

void AudioManager::SetActiveAudioLayer(AudioDeviceModule::AudioLayer audio_layer) {
  RTC_LOG(LS_INFO) << "SetActiveAudioLayer: " << audio_layer;
  // Example: kAndroidJavaAudio gives 150 ms, while kAndroidOpenSLESAudio or any other layer gives
  // 50 ms; AudioRecordJni reads the value once, in AttachAudioBuffer.
  audio_layer_ = audio_layer;
  // Java input and output add the platform's own buffering.
  delay_estimate_in_milliseconds_ =
      audio_layer == AudioDeviceModule::kAndroidJavaAudio ? 150 : 50;
  RTC_LOG(LS_INFO) << "delay_estimate_in_milliseconds: " << delay_estimate_in_milliseconds_;
}

SLObjectItf AudioManager::GetOpenSLEngine() {
  RTC_LOG(LS_INFO) << "GetOpenSLEngine";
  // Before any SetActiveAudioLayer call the layer is kPlatformDefaultAudio, which is refused here.
  if (audio_layer_ != AudioDeviceModule::kAndroidOpenSLESAudio &&
      audio_layer_ != AudioDeviceModule::kAndroidJavaInputAndOpenSLESOutputAudio) {
    RTC_LOG(LS_INFO) << "Unable to create OpenSL engine for the current audio layer: "
                     << audio_layer_;
    return nullptr;
  }
  // Repeated calls return the same engine, so every OpenSL ES back end shares one object.
  if (engine_object_.Get() != nullptr) {
    RTC_LOG(LS_WARNING) << "The OpenSL ES engine object has already been created";
    return engine_object_.Get();
  }
  SLObjectItf engine = CreateRealizedOpenSLEngine();
  // On failure nothing is stored, so a later call tries again.
  if (!engine) return nullptr;
  *engine_object_.Receive() = engine;
  return engine_object_.Get();
}

bool AudioManager::Init() {
  RTC_LOG(LS_INFO) << "Init";
  // initialized_ becomes true only when the Java init succeeds; after a failed Init, Close skips
  // the Java dispose.
  if (!j_audio_manager_->Init()) {
    RTC_LOG(LS_ERROR) << "Init() failed";
    return false;
  }
  initialized_ = true;
  return true;
}

bool AudioManager::Close() {
  RTC_LOG(LS_INFO) << "Close";
  // A second Close, or a Close without a successful Init, skips the Java dispose and still returns
  // true.
  if (!initialized_) return true;
  j_audio_manager_->Close();
  initialized_ = false;
  return true;
}

bool AudioManager::IsCommunicationModeEnabled() const {
  return j_audio_manager_->IsCommunicationModeEnabled();
}

bool AudioManager::IsLowLatencyPlayoutSupported() const {
  // Queries the Java side on each call; the cached low-latency flag counts only when the device is
  // not blacklisted.
  return j_audio_manager_->IsDeviceBlacklistedForOpenSLESUsage() ? false : low_latency_playout_;
}

DeviceAudioParameters AudioManager::GetPlayoutAudioParameters() const {
  // Aborts the process when playout_parameters_ is not valid; its values change only in
  // OnCacheAudioParameters.
  RTC_CHECK(playout_parameters_.is_valid()) << "playout_parameters_.is_valid()";
  return playout_parameters_;
}

DeviceAudioParameters AudioManager::GetRecordAudioParameters() const {
  RTC_CHECK(record_parameters_.is_valid()) << "record_parameters_.is_valid()";
  return record_parameters_;
}

void JNICALL AudioManager::CacheAudioParameters(
    JNIEnv* env, jobject, jint sample_rate, jint output_channels, jint input_channels,
    jboolean hardware_aec, jboolean hardware_agc, jboolean hardware_ns,
    jboolean low_latency_output, jboolean low_latency_input, jboolean pro_audio,
    jboolean a_audio, jint output_buffer_size, jint input_buffer_size,
    jlong native_audio_manager) {
  // Precondition: native_audio_manager is the address given to the Java constructor, and that
  // AudioManager is still alive; nothing here can check it.
  AudioManager* manager =
      reinterpret_cast<AudioManager*>(static_cast<intptr_t>(native_audio_manager));
  manager->OnCacheAudioParameters(env, sample_rate, output_channels, input_channels,
                                  hardware_aec, hardware_agc, hardware_ns, low_latency_output,
                                  low_latency_input, pro_audio, a_audio, output_buffer_size,
                                  input_buffer_size);
}

void AudioManager::OnCacheAudioParameters(JNIEnv*, jint sample_rate, jint output_channels,
                                          jint input_channels, jboolean hardware_aec,
                                          jboolean hardware_agc, jboolean hardware_ns,
                                          jboolean low_latency_output,
                                          jboolean low_latency_input, jboolean pro_audio,
                                          jboolean a_audio, jint output_buffer_size,
                                          jint input_buffer_size) {
  RTC_LOG(LS_INFO) << "OnCacheAudioParameters: "
                   << "hardware_aec: " << static_cast<bool>(hardware_aec)
                   << ", hardware_agc: " << static_cast<bool>(hardware_agc)
                   << ", hardware_ns: " << static_cast<bool>(hardware_ns)
                   << ", low_latency_output: " << static_cast<bool>(low_latency_output)
                   << ", low_latency_input: " << static_cast<bool>(low_latency_input)
                   << ", pro_audio: " << static_cast<bool>(pro_audio)
                   << ", a_audio: " << static_cast<bool>(a_audio)
                   << ", sample_rate: " << static_cast<int>(sample_rate)
                   << ", output_channels: " << static_cast<int>(output_channels)
                   << ", input_channels: " << static_cast<int>(input_channels)
                   << ", output_buffer_size: " << static_cast<int>(output_buffer_size)
                   << ", input_buffer_size: " << static_cast<int>(input_buffer_size);
  // Any non-zero jboolean counts as true.
  hardware_aec_ = hardware_aec != 0;
  hardware_agc_ = hardware_agc != 0;
  hardware_ns_ = hardware_ns != 0;
  low_latency_playout_ = low_latency_output != 0;
  low_latency_record_ = low_latency_input != 0;
  pro_audio_ = pro_audio != 0;
  a_audio_ = a_audio != 0;
  // Negative sizes from Java would wrap to huge buffers; they count as 0.
  playout_parameters_.reset(sample_rate, static_cast<size_t>(output_channels < 0 ? 0 : output_channels),
                            static_cast<size_t>(output_buffer_size < 0 ? 0 : output_buffer_size));
  // Both directions share the single reported sample rate and differ only in channel count and
  // buffer size, e.g. 48000 Hz with 2 output channels and 1 input channel.
  record_parameters_.reset(sample_rate, static_cast<size_t>(input_channels < 0 ? 0 : input_channels),
                           static_cast<size_t>(input_buffer_size < 0 ? 0 : input_buffer_size));
}

}  // namespace vrtc
