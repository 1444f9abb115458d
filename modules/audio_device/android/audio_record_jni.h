// vrtc::AudioRecordJni and vrtc::AudioTrackJni: the capture and playout back
// ends of the platform module's Java layers, native peers of the Java
// classes VrtcAudioRecord and VrtcAudioTrack of
// com/norvane/vexo/core/voiceengine. The Java objects own the platform's
// audio threads; every 10 ms they call the peer, which moves the audio
// through the device buffer via one direct byte buffer shared at init.
//
//   vrtc::AudioRecordJni record(audio_manager);   // on the module's thread
//   record.AttachAudioBuffer(&device_buffer);
//   record.InitRecording();    // Java shares a 10 ms direct buffer
//   record.StartRecording();   // Java calls nativeDataIsRecorded every 10 ms
#ifndef MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_
#define MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_device/android/audio_manager_interface.h"
#include "modules/audio_device/android/jvm_android.h"
#include "modules/audio_device/device_audio_parameters.h"

namespace vrtc {

class AudioDeviceBuffer;

class AudioRecordJni {
 public:
  // The Java record object: a global reference and its five methods.
  class JavaAudioRecord {
   public:
    JavaAudioRecord(NativeRegistration* native_registration,
                    std::unique_ptr<GlobalRef> audio_record);
    int InitRecording(int sample_rate, size_t channels);
    bool StartRecording();
    bool StopRecording();
    bool EnableBuiltInAEC(bool enable);
    bool EnableBuiltInNS(bool enable);

   private:
    std::unique_ptr<GlobalRef> audio_record_;
    jmethodID init_recording_;
    jmethodID start_recording_;
    jmethodID stop_recording_;
    jmethodID enable_built_in_aec_;
    jmethodID enable_built_in_ns_;
  };

  explicit AudioRecordJni(AudioManagerInterface* audio_manager);
  ~AudioRecordJni();
  AudioRecordJni(const AudioRecordJni&) = delete;
  AudioRecordJni& operator=(const AudioRecordJni&) = delete;

  int32_t Init();
  int32_t Terminate();
  int32_t InitRecording();
  bool RecordingIsInitialized() const { return initialized_; }
  int32_t StartRecording();
  int32_t StopRecording();
  bool Recording() const { return recording_; }
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer);
  int32_t EnableBuiltInAEC(bool enable);
  // The Java recorder has no gain control to switch: fatal.
  int32_t EnableBuiltInAGC(bool enable);
  int32_t EnableBuiltInNS(bool enable);

 private:
  static void JNICALL CacheDirectBufferAddress(JNIEnv* env, jobject obj, jobject byte_buffer,
                                               jlong native_audio_record);
  static void JNICALL DataIsRecorded(JNIEnv* env, jobject obj, jint length,
                                     jlong native_audio_record);
  void OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void OnDataIsRecorded(int length);

  JvmThreadConnector attach_thread_if_needed_;
  std::unique_ptr<JNIEnvironment> j_environment_;
  std::unique_ptr<NativeRegistration> j_native_registration_;
  std::unique_ptr<JavaAudioRecord> j_audio_record_;
  AudioManagerInterface* const audio_manager_;
  const DeviceAudioParameters audio_parameters_;
  int total_delay_in_milliseconds_;
  void* direct_buffer_address_;
  size_t direct_buffer_capacity_in_bytes_;
  size_t frames_per_buffer_;
  bool initialized_;
  bool recording_;
  AudioDeviceBuffer* audio_device_buffer_;
};

class AudioTrackJni {
 public:
  // The device template answers the speaker volume through this output.
  static constexpr bool kHasSpeakerVolume = true;

  // The Java track object: a global reference and its six methods.
  class JavaAudioTrack {
   public:
    JavaAudioTrack(NativeRegistration* native_registration,
                   std::unique_ptr<GlobalRef> audio_track);
    bool InitPlayout(int sample_rate, int channels, double buffer_size_factor);
    bool StartPlayout();
    bool StopPlayout();
    bool SetStreamVolume(int volume);
    int GetStreamMaxVolume();
    int GetStreamVolume();

   private:
    std::unique_ptr<GlobalRef> audio_track_;
    jmethodID init_playout_;
    jmethodID start_playout_;
    jmethodID stop_playout_;
    jmethodID set_stream_volume_;
    jmethodID get_stream_max_volume_;
    jmethodID get_stream_volume_;
  };

  explicit AudioTrackJni(AudioManagerInterface* audio_manager);
  ~AudioTrackJni();
  AudioTrackJni(const AudioTrackJni&) = delete;
  AudioTrackJni& operator=(const AudioTrackJni&) = delete;

  int32_t Init();
  int32_t Terminate();
  int32_t InitPlayout();
  bool PlayoutIsInitialized() const { return initialized_; }
  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing() const { return playing_; }
  int SetSpeakerVolume(uint32_t volume);
  int MaxSpeakerVolume(uint32_t& max_volume) const;
  int SpeakerVolume(uint32_t& volume) const;
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer);

  // The factor handed to Java "initPlayout": the trial's text read as a
  // decimal number, 0 (and so every text the trial store gives) meaning 1.0.
  static double PlayoutBufferSizeFactor();

 private:
  static void JNICALL CacheDirectBufferAddress(JNIEnv* env, jobject obj, jobject byte_buffer,
                                               jlong native_audio_track);
  static void JNICALL GetPlayoutData(JNIEnv* env, jobject obj, jint length,
                                     jlong native_audio_track);
  void OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  void OnGetPlayoutData(size_t length);

  JvmThreadConnector attach_thread_if_needed_;
  std::unique_ptr<JNIEnvironment> j_environment_;
  std::unique_ptr<NativeRegistration> j_native_registration_;
  std::unique_ptr<JavaAudioTrack> j_audio_track_;
  const DeviceAudioParameters audio_parameters_;
  void* direct_buffer_address_;
  size_t direct_buffer_capacity_in_bytes_;
  size_t frames_per_buffer_;
  bool initialized_;
  bool playing_;
  AudioDeviceBuffer* audio_device_buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_
