// vrtc::AudioTransport: what a device module hands its 10 ms frames to and
// asks its playout frames of. The pipeline implements it; device modules only
// store it in their vrtc::AudioDeviceBuffer, which calls it from the device's
// audio threads (recording thread for RecordedDataIsAvailable, playout thread
// for NeedMorePlayData).
//
//   class Sink : public vrtc::AudioTransport {
//     int32_t RecordedDataIsAvailable(const void* samples, size_t frames, ...) override;
//     int32_t NeedMorePlayData(size_t frames, ..., void* dest, size_t* written, ...) override;
//   };
//   adm->RegisterAudioCallback(&sink);
#ifndef MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_TRANSPORT_H_
#define MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace vrtc {

class AudioTransport {
 public:
  // One recorded 10 ms frame of interleaved 16-bit samples; -1 is failure.
  virtual int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                          size_t bytes_per_sample, size_t channels,
                                          uint32_t sample_rate, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level) = 0;
  // Fills one 10 ms playout frame into `destination`; 0 is success.
  virtual int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample,
                                   size_t channels, uint32_t sample_rate, void* destination,
                                   size_t& samples_written, int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;
  // Mixed playout audio for a caller that renders it itself.
  virtual void PullRenderData(int /*bits_per_sample*/, int /*sample_rate*/, size_t /*channels*/,
                              size_t /*samples_per_channel*/, void* /*destination*/,
                              int64_t* /*elapsed_time_ms*/, int64_t* /*ntp_time_ms*/) {}
  // Audio to be added to the captured audio.
  virtual void PushExternalCaptureAudio(const void* /*samples*/, size_t /*samples_per_channel*/,
                                        size_t /*bytes_per_sample*/, size_t /*channels*/,
                                        uint32_t /*sample_rate*/) {}
  virtual void MuteRecordedData(bool /*mute*/) {}
  // Plays a WAV file instead of the mixed streams; `on_end` gets 0 when the
  // file ends (or could not be opened).
  virtual int32_t startPlayWavFile(const char* /*file_name*/, std::function<void(int)> /*on_end*/) {
    return -1;
  }
  virtual int32_t stopPlayWavFile() { return -1; }
  // The average capture level over the last 500 frames; -1 before the first.
  virtual int GetCaptureLevel() { return -1; }
  // Called before every recorded frame; the pipeline does nothing with it.
  virtual void OnPlayoutDelay(int /*playout_delay_ms*/) {}
  virtual void PushBGMData(const int16_t* /*data*/, int64_t /*size*/, int64_t /*samples*/,
                           uint32_t /*sample_rate*/) {}
  virtual void EnableInEarMonitor(bool /*enable*/, bool /*with_effects*/, bool /*with_music*/,
                                  bool /*with_remote*/) {}
  virtual void SetAudioCaptureVolume(uint32_t /*volume*/, uint32_t /*max_volume*/) {}

  // The name the device modules ask by.
  int GetCaptureAverageLevel() { return GetCaptureLevel(); }

 protected:
  virtual ~AudioTransport() = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_TRANSPORT_H_
