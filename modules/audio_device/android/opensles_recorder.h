// OpenSLESRecorder: the low-latency capture back end of the platform module's
// OpenSL ES layer. Two native buffers of the device's own size circulate on
// an Android simple buffer queue; each filled one is handed (on OpenSL ES's
// audio thread) through a TenMsBlockAdapter to the device buffer and queued
// again.
//
//   vrtc::OpenSLESRecorder recorder(audio_manager);
//   recorder.AttachAudioBuffer(&device_buffer);
//   recorder.Init();
//   recorder.InitRecording();
//   recorder.StartRecording();   // callbacks begin
//   recorder.StopRecording();
#ifndef MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_RECORDER_H_
#define MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_RECORDER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/audio_device/android/audio_manager_interface.h"
#include "modules/audio_device/android/opensles_common.h"
#include "modules/audio_device/device_audio_parameters.h"
#include "platform/opensles/opensles.h"

namespace rtc {
class MonotonicClock;
}

namespace vrtc {

class AudioDeviceBuffer;
class TenMsBlockAdapter;

class OpenSLESRecorder {
 public:
  // The manager is not owned and must outlive the recorder.
  explicit OpenSLESRecorder(AudioManagerInterface* audio_manager);
  ~OpenSLESRecorder();
  OpenSLESRecorder(const OpenSLESRecorder&) = delete;
  OpenSLESRecorder& operator=(const OpenSLESRecorder&) = delete;

  int Init();
  int Terminate();
  int InitRecording();
  bool RecordingIsInitialized() const { return initialized_; }
  int StartRecording();
  int StopRecording();
  bool Recording() const { return recording_; }
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer);

  // The platform's effects are not reachable through this path: all three
  // log "Not implemented" and return 0.
  int EnableBuiltInAEC(bool enable);
  int EnableBuiltInAGC(bool enable);
  int EnableBuiltInNS(bool enable);

  // The callback-gap check reads this clock (the process clock by default).
  void SetClockForTesting(const rtc::MonotonicClock* clock) { clock_ = clock; }

 private:
  static void SimpleBufferQueueCallback(SLAndroidSimpleBufferQueueItf caller, void* context);
  void ReadBufferQueue();
  bool EnqueueAudioBuffer();
  void AllocateDataBuffers();
  bool ObtainEngineInterface();
  bool CreateAudioRecorder();
  void DestroyAudioRecorder();
  uint32_t NowMs() const;

  AudioManagerInterface* const audio_manager_;
  const DeviceAudioParameters audio_parameters_;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
  const SLDataFormat_PCM pcm_format_;
  bool initialized_ = false;
  bool recording_ = false;
  SLEngineItf engine_ = nullptr;
  ScopedSLObjectItf recorder_object_;
  SLRecordItf recorder_ = nullptr;
  SLAndroidSimpleBufferQueueItf simple_buffer_queue_ = nullptr;
  std::unique_ptr<TenMsBlockAdapter> adapter_;
  std::unique_ptr<std::unique_ptr<int16_t[]>[]> audio_buffers_;
  int buffer_index_ = 0;
  uint32_t last_rec_time_ = 0;
  const rtc::MonotonicClock* clock_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_RECORDER_H_
