// The native peers of the audio package's Java record and track objects.
// The Java object is made outside (by the application or the native factory)
// and handed to the peer, which tells it its own address; from then on the
// Java object's audio thread calls the peer every 10 ms through one direct
// byte buffer shared at InitRecording / InitPlayout.
//
//   auto input = std::make_unique<vrtc::jni::AudioRecordJni>(env, params, 150, j_record);
//   input->AttachAudioBuffer(&buffer);
//   input->Init();
//   input->InitRecording();   // Java shares a 10 ms direct buffer
//   input->StartRecording();  // Java calls nativeDataIsRecorded every 10 ms
//
// The Custom* twins bind CustomAudioRecord / CustomAudioTrack: the record
// side stops without the session check, the track side takes no buffer-size
// factor and reports no underrun count (-2).
#ifndef JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_
#define JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include "jni/audio_device/audio_device_module.h"
#include "jni/scoped_java_ref.h"
#include "modules/audio_device/device_audio_parameters.h"

namespace vrtc {
namespace jni {

enum class JavaAudioFlavor { kStandard, kCustom };

class AudioRecordJni : public AudioInput {
 public:
  AudioRecordJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters, int total_delay_ms,
                 const JavaRef<jobject>& j_audio_record,
                 JavaAudioFlavor flavor = JavaAudioFlavor::kStandard);
  ~AudioRecordJni() override;

  int32_t Init() override;
  int32_t Terminate() override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override { return initialized_; }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_; }
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override;
  bool IsAcousticEchoCancelerSupported() const override;
  bool IsNoiseSuppressorSupported() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;

  // From the Java object.
  void OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void OnDataIsRecorded(int length);

 private:
  jclass JavaClass(JNIEnv* env) const;

  JNIEnv* env_ = nullptr;
  ScopedJavaGlobalRef<jobject> j_audio_record_;
  const DeviceAudioParameters audio_parameters_;
  const int total_delay_ms_;
  const JavaAudioFlavor flavor_;
  void* direct_buffer_address_ = nullptr;
  size_t direct_buffer_capacity_in_bytes_ = 0;
  size_t frames_per_buffer_ = 0;
  bool initialized_ = false;
  bool recording_ = false;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
};

class CustomAudioRecordJni : public AudioRecordJni {
 public:
  CustomAudioRecordJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters,
                       int total_delay_ms, const JavaRef<jobject>& j_audio_record)
      : AudioRecordJni(env, audio_parameters, total_delay_ms, j_audio_record,
                       JavaAudioFlavor::kCustom) {}
};

class AudioTrackJni : public AudioOutput {
 public:
  AudioTrackJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters,
                const JavaRef<jobject>& j_audio_track,
                JavaAudioFlavor flavor = JavaAudioFlavor::kStandard);
  ~AudioTrackJni() override;

  int32_t Init() override;
  int32_t Terminate() override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override { return initialized_; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  bool SpeakerVolumeIsAvailable() override { return true; }
  int SetSpeakerVolume(uint32_t volume) override;
  absl::optional<uint32_t> SpeakerVolume() const override;
  absl::optional<uint32_t> MaxSpeakerVolume() const override;
  absl::optional<uint32_t> MinSpeakerVolume() const override { return 0; }
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) override;
  int GetPlayoutUnderrunCount() override;

  // From the Java object.
  void OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void OnGetPlayoutData(size_t length);

  // The factor passed to the standard track's initPlayout.
  static double PlayoutBufferSizeFactor();

 private:
  jclass JavaClass(JNIEnv* env) const;

  JNIEnv* env_ = nullptr;
  ScopedJavaGlobalRef<jobject> j_audio_track_;
  const DeviceAudioParameters audio_parameters_;
  const JavaAudioFlavor flavor_;
  void* direct_buffer_address_ = nullptr;
  size_t direct_buffer_capacity_in_bytes_ = 0;
  size_t frames_per_buffer_ = 0;
  bool initialized_ = false;
  bool playing_ = false;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
};

class CustomAudioTrackJni : public AudioTrackJni {
 public:
  CustomAudioTrackJni(JNIEnv* env, const DeviceAudioParameters& audio_parameters,
                      const JavaRef<jobject>& j_audio_track)
      : AudioTrackJni(env, audio_parameters, j_audio_track, JavaAudioFlavor::kCustom) {}
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_
