// The Java-backed audio device module of the SDK's audio package: a
// vrtc::AudioDeviceModule over one vrtc::jni::AudioInput and one
// vrtc::jni::AudioOutput, whose Java objects (VrtcAudioRecord / VrtcAudioTrack
// or the application's CustomAudioRecord / CustomAudioTrack) own the
// platform's audio threads and call into the native peers every 10 ms
// through a direct byte buffer.
//
//   DeviceAudioParameters in, out;
//   vrtc::jni::GetAudioParameters(env, context, audio_manager, 48000, 48000, false, false,
//                                 &in, &out);
//   auto adm = vrtc::jni::CreateAudioDeviceModuleFromInputAndOutput(
//       vrtc::AudioDeviceModule::kAndroidJavaAudio, false, false, 150,
//       std::make_unique<vrtc::jni::AudioRecordJni>(env, in, 150, j_record),
//       std::make_unique<vrtc::jni::AudioTrackJni>(env, out, j_track));
//   adm->Init();
//   adm->RegisterAudioCallback(&transport);
#ifndef JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_
#define JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_

#include <jni.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "jni/scoped_java_ref.h"
#include "modules/audio_device/device_audio_parameters.h"
#include "modules/audio_device/include/audio_device.h"

namespace vrtc {

class AudioDeviceBuffer;

namespace jni {

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) = 0;
  virtual bool IsAcousticEchoCancelerSupported() const = 0;
  virtual bool IsNoiseSuppressorSupported() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual bool SpeakerVolumeIsAvailable() = 0;
  virtual int SetSpeakerVolume(uint32_t volume) = 0;
  virtual absl::optional<uint32_t> SpeakerVolume() const = 0;
  virtual absl::optional<uint32_t> MaxSpeakerVolume() const = 0;
  virtual absl::optional<uint32_t> MinSpeakerVolume() const = 0;
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) = 0;
  virtual int GetPlayoutUnderrunCount() = 0;
};

// Every creator's total capture delay and the module's playout delay.
constexpr uint16_t kJavaAudioTotalDelayMs = 150;

// Both directions' parameters; the buffer sizes come from VrtcAudioManager.
// A rate that is not above 0 is fatal.
void GetAudioParameters(JNIEnv* env, const JavaRef<jobject>& application_context,
                        const JavaRef<jobject>& audio_manager, int input_sample_rate,
                        int output_sample_rate, bool use_stereo_input, bool use_stereo_output,
                        DeviceAudioParameters* input_parameters,
                        DeviceAudioParameters* output_parameters);

rtc::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModuleFromInputAndOutput(
    AudioDeviceModule::AudioLayer audio_layer, bool is_stereo_playout_supported,
    bool is_stereo_record_supported, uint16_t playout_delay_ms,
    std::unique_ptr<AudioInput> audio_input, std::unique_ptr<AudioOutput> audio_output);

// The module over standard VrtcAudioRecord / VrtcAudioTrack objects made from
// the application context, at the audio manager's sample rate, mono.
rtc::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(
    JNIEnv* env, const JavaRef<jobject>& application_context);

}  // namespace jni

// The engine's name for the module above; logs "CreateJavaAudioDeviceModule".
rtc::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(JNIEnv* env,
                                                                  jobject application_context);

}  // namespace vrtc

#endif  // JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_
