// OpenSLESPlayer: the low-latency playout back end of the platform module's
// OpenSL ES layers. Two native buffers of the device's own size circulate on
// an Android simple buffer queue; each time one has been played, the buffer
// callback (on OpenSL ES's audio thread) refills it through a
// TenMsBlockAdapter from the device buffer.
//
//   vrtc::OpenSLESPlayer player(audio_manager);
//   player.AttachAudioBuffer(&device_buffer);
//   player.Init();
//   player.InitPlayout();
//   player.StartPlayout();   // callbacks begin
//   player.StopPlayout();
#ifndef MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_PLAYER_H_
#define MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_PLAYER_H_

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

class OpenSLESPlayer {
 public:
  // The device template reports no speaker volume for this output.
  static constexpr bool kHasSpeakerVolume = false;

  // The manager is not owned and must outlive the player.
  explicit OpenSLESPlayer(AudioManagerInterface* audio_manager);
  ~OpenSLESPlayer();
  OpenSLESPlayer(const OpenSLESPlayer&) = delete;
  OpenSLESPlayer& operator=(const OpenSLESPlayer&) = delete;

  int Init();
  int Terminate();
  int InitPlayout();
  bool PlayoutIsInitialized() const { return initialized_; }
  int StartPlayout();
  int StopPlayout();
  bool Playing() const { return playing_; }
  void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer);

  // The callback-gap check reads this clock (the process clock by default).
  void SetClockForTesting(const rtc::MonotonicClock* clock) { clock_ = clock; }

 private:
  static void SimpleBufferQueueCallback(SLAndroidSimpleBufferQueueItf caller, void* context);
  void FillBufferQueue();
  void EnqueuePlayoutData(bool silence);
  void AllocateDataBuffers();
  bool ObtainEngineInterface();
  bool CreateMix();
  void DestroyMix();
  bool CreateAudioPlayer();
  void DestroyAudioPlayer();
  uint32_t NowMs() const;

  AudioManagerInterface* const audio_manager_;
  const DeviceAudioParameters audio_parameters_;
  AudioDeviceBuffer* audio_device_buffer_ = nullptr;
  bool initialized_ = false;
  bool playing_ = false;
  const SLDataFormat_PCM pcm_format_;
  std::unique_ptr<int16_t[]> audio_buffers_[2];
  std::unique_ptr<TenMsBlockAdapter> adapter_;
  int buffer_index_ = 0;
  SLEngineItf engine_ = nullptr;
  ScopedSLObjectItf output_mix_;
  ScopedSLObjectItf player_object_;
  SLPlayItf player_ = nullptr;
  SLAndroidSimpleBufferQueueItf simple_buffer_queue_ = nullptr;
  SLVolumeItf volume_ = nullptr;
  uint32_t last_play_time_ = 0;
  const rtc::MonotonicClock* clock_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_PLAYER_H_
