// The audio engine library's audio device for Android: microphone capture
// and speaker playout through the Java classes org/vrtc/audio/VrtcAudioRecord
// and org/vrtc/audio/VrtcAudioTrack (device facts from VrtcAudioManager),
// joined into one vrtc::ovelo::AudioDeviceModule. The Java objects run their
// own capture and playout threads and exchange 10 ms buffers with the native
// peers (audio_record_jni.h) through direct byte buffers.
//
//   auto adm = vrtc::ovelo::jni::CreateJavaAudioDeviceModule(env, application_context);
//   adm->Init();
//   adm->RegisterAudioCallback(&transport);
//   adm->InitRecording();
//   adm->StartRecording();
//
// Control operations come from one thread (the engine's device worker).
#ifndef SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_
#define SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"
#include "modules/audio_device/device_audio_parameters.h"
#include "modules/audio_device/include/audio_device.h"

namespace vrtc {
namespace ovelo {

class AudioDeviceBuffer;

namespace jni {

// One direction's format, the Java side's buffer size in frames: the SDK's
// plain record (a header without code).
using AudioParameters = ::vrtc::DeviceAudioParameters;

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
  virtual absl::optional<AudioDeviceStats> GetStats() const = 0;
};

// The capture delay the recorder reports and the module's playout delay.
constexpr int kJavaAudioDelayMs = 150;

// Both directions' formats, buffer sizes from VrtcAudioManager; an invalid
// set is fatal ("input_parameters->is_valid()", "output_parameters->...").
void GetAudioParameters(JNIEnv* env, const JavaRef<jobject>& context,
                        const JavaRef<jobject>& audio_manager, int input_sample_rate,
                        int output_sample_rate, bool use_stereo_input, bool use_stereo_output,
                        AudioParameters* input_parameters, AudioParameters* output_parameters);

// Both `audio_input` and `audio_output` must be present ("input_", "output_").
rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateAudioDeviceModuleFromInputAndOutput(
    AudioDeviceModule::AudioLayer audio_layer, bool is_stereo_playout_supported,
    bool is_stereo_record_supported, uint16_t playout_delay_ms,
    std::unique_ptr<AudioInput> audio_input, std::unique_ptr<AudioOutput> audio_output);

// The module over new VrtcAudioRecord / VrtcAudioTrack objects for the
// application context, mono at the audio manager's rate. `layer` 0 (the
// platform default) also asks the platform for its low-latency support.
rtc::ovelo::scoped_refptr<AudioDeviceModule> CreateJavaAudioDeviceModule(
    JNIEnv* env, const JavaRef<jobject>& context, int layer = 0);

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_DEVICE_MODULE_H_
