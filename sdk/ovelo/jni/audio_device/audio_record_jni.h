// The native peers of org/vrtc/audio/VrtcAudioRecord and VrtcAudioTrack. The
// Java object is made outside (by the application or the module's factory)
// and handed to the peer, which tells it its own address; from then on the
// Java object's audio thread calls the peer every 10 ms through one direct
// byte buffer shared at InitRecording / InitPlayout.
//
//   auto input = std::make_unique<vrtc::ovelo::jni::AudioRecordJni>(
//       env, params, vrtc::ovelo::jni::kJavaAudioDelayMs, j_record);
//   input->AttachAudioBuffer(&buffer);
//   input->Init();
//   input->InitRecording();    // Java shares a 10 ms direct buffer
//   input->StartRecording();   // Java calls nativeDataIsRecorded every 10 ms
#ifndef SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_
#define SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include "jni/audio_device/audio_device_module.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace ovelo {
namespace jni {

class AudioRecordJni : public AudioInput {
 public:
  AudioRecordJni(JNIEnv* env, const AudioParameters& audio_parameters, int total_delay_ms,
                 const JavaRef<jobject>& j_audio_record);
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
  void CacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void DataIsRecorded(int length, int64_t capture_timestamp_ns);

 private:
  JNIEnv* env_ = nullptr;
  ScopedJavaGlobalRef<jobject> j_audio_record_;
  const AudioParameters audio_parameters_;
  const int total_delay_ms_;
  void* direct_buffer_address_ = nullptr;
  size_t direct_buffer_capacity_in_bytes_ = 0;
  size_t frames_per_buffer_ = 0;
  bool initialized_ = false;
  bool recording_ = false;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
};

class AudioTrackJni : public AudioOutput {
 public:
  AudioTrackJni(JNIEnv* env, const AudioParameters& audio_parameters,
                const JavaRef<jobject>& j_audio_track);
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
  absl::optional<AudioDeviceStats> GetStats() const override { return absl::nullopt; }

  // From the Java object.
  void CacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void GetPlayoutData(size_t length);

 private:
  JNIEnv* env_ = nullptr;
  ScopedJavaGlobalRef<jobject> j_audio_track_;
  const AudioParameters audio_parameters_;
  void* direct_buffer_address_ = nullptr;
  size_t direct_buffer_capacity_in_bytes_ = 0;
  size_t frames_per_buffer_ = 0;
  bool initialized_ = false;
  bool playing_ = false;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
};

}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_JNI_AUDIO_DEVICE_AUDIO_RECORD_JNI_H_
