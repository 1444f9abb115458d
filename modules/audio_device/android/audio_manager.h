// vrtc::AudioManager: the native peer of the Java class
// com/norvane/vexo/core/voiceengine/VrtcAudioManager. The Java side reports
// the device's audio parameters and capabilities once, from its constructor;
// the native side caches them for the device template and the back ends,
// fixes the delay estimate of the chosen layer and owns the process's
// OpenSL ES engine object.
//
//   vrtc::AudioManager manager;                  // on the module's thread
//   manager.SetActiveAudioLayer(AudioDeviceModule::kAndroidOpenSLESAudio);
//   manager.Init();
//   SLObjectItf engine = manager.GetOpenSLEngine();   // created once
//   manager.GetPlayoutAudioParameters().frames_per_buffer();
#ifndef MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_
#define MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_

#include <jni.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_device/android/audio_manager_interface.h"
#include "modules/audio_device/android/jvm_android.h"
#include "modules/audio_device/android/opensles_common.h"
#include "modules/audio_device/device_audio_parameters.h"
#include "modules/audio_device/include/audio_device.h"

namespace vrtc {

class AudioManager : public AudioManagerInterface {
 public:
  // The Java manager: a global reference and its four methods.
  class JavaAudioManager {
   public:
    JavaAudioManager(NativeRegistration* native_registration,
                     std::unique_ptr<GlobalRef> audio_manager);
    ~JavaAudioManager();

    bool Init();
    void Close();
    bool IsCommunicationModeEnabled();
    bool IsDeviceBlacklistedForOpenSLESUsage();

   private:
    std::unique_ptr<GlobalRef> audio_manager_;
    jmethodID init_;
    jmethodID dispose_;
    jmethodID is_communication_mode_enabled_;
    jmethodID is_device_blacklisted_for_open_sles_usage_;
  };

  AudioManager();
  ~AudioManager() override;
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // Sets the delay estimate: 150 ms for layer 5, 50 ms for the others.
  void SetActiveAudioLayer(AudioDeviceModule::AudioLayer audio_layer);

  bool Init() override;
  bool Close() override;
  bool IsCommunicationModeEnabled() const override;
  bool IsAcousticEchoCancelerSupported() const override { return hardware_aec_; }
  bool IsAutomaticGainControlSupported() const override { return hardware_agc_; }
  bool IsNoiseSuppressorSupported() const override { return hardware_ns_; }
  int GetDelayEstimateInMilliseconds() const override { return delay_estimate_in_milliseconds_; }
  DeviceAudioParameters GetPlayoutAudioParameters() const override;
  DeviceAudioParameters GetRecordAudioParameters() const override;
  // Only on layers 6 and 7; created at the first call and kept.
  SLObjectItf GetOpenSLEngine() override;

  // False on a device whose OpenSL ES use is blacklisted.
  bool IsLowLatencyPlayoutSupported() const;
  bool IsLowLatencyRecordSupported() const { return low_latency_record_; }
  bool IsProAudioSupported() const { return pro_audio_; }
  bool IsAAudioSupported() const { return a_audio_; }

 private:
  // Called by the Java constructor through the registered native.
  static void JNICALL CacheAudioParameters(JNIEnv* env, jobject obj, jint sample_rate,
                                           jint output_channels, jint input_channels,
                                           jboolean hardware_aec, jboolean hardware_agc,
                                           jboolean hardware_ns, jboolean low_latency_output,
                                           jboolean low_latency_input, jboolean pro_audio,
                                           jboolean a_audio, jint output_buffer_size,
                                           jint input_buffer_size, jlong native_audio_manager);
  static jlong PointerTojlong(void* ptr);
  void OnCacheAudioParameters(JNIEnv* env, jint sample_rate, jint output_channels,
                              jint input_channels, jboolean hardware_aec, jboolean hardware_agc,
                              jboolean hardware_ns, jboolean low_latency_output,
                              jboolean low_latency_input, jboolean pro_audio, jboolean a_audio,
                              jint output_buffer_size, jint input_buffer_size);

  JvmThreadConnector attach_thread_if_needed_;
  std::unique_ptr<JNIEnvironment> j_environment_;
  std::unique_ptr<NativeRegistration> j_native_registration_;
  std::unique_ptr<JavaAudioManager> j_audio_manager_;
  AudioDeviceModule::AudioLayer audio_layer_;
  ScopedSLObjectItf engine_object_;
  bool initialized_;
  bool hardware_aec_;
  bool hardware_agc_;
  bool hardware_ns_;
  bool low_latency_playout_;
  bool low_latency_record_;
  bool pro_audio_;
  bool a_audio_;
  int delay_estimate_in_milliseconds_;
  DeviceAudioParameters playout_parameters_;
  DeviceAudioParameters record_parameters_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_
