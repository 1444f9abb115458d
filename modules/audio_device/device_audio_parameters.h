// DeviceAudioParameters: the format of one direction of an audio device as
// the platform reports it: sample rate, channel count, frames per native
// device buffer and frames per 10 ms.
//
//   vrtc::DeviceAudioParameters input(48000, 1, 960);
//   input.frames_per_10ms_buffer();   // 480
//   input.GetBytesPer10msBuffer();    // 960
#ifndef MODULES_AUDIO_DEVICE_DEVICE_AUDIO_PARAMETERS_H_
#define MODULES_AUDIO_DEVICE_DEVICE_AUDIO_PARAMETERS_H_

#include <stddef.h>

namespace vrtc {

class DeviceAudioParameters {
 public:
  DeviceAudioParameters() = default;
  DeviceAudioParameters(int sample_rate, size_t channels, size_t frames_per_buffer) {
    reset(sample_rate, channels, frames_per_buffer);
  }

  void reset(int sample_rate, size_t channels, size_t frames_per_buffer) {
    sample_rate_ = sample_rate;
    channels_ = channels;
    frames_per_buffer_ = frames_per_buffer;
    frames_per_10ms_buffer_ = sample_rate > 0 ? static_cast<size_t>(sample_rate / 100) : 0;
  }

  int sample_rate() const { return sample_rate_; }
  size_t channels() const { return channels_; }
  size_t frames_per_buffer() const { return frames_per_buffer_; }
  size_t frames_per_10ms_buffer() const { return frames_per_10ms_buffer_; }
  size_t GetBytesPerFrame() const { return 2 * channels_; }
  size_t GetBytesPer10msBuffer() const { return frames_per_10ms_buffer_ * GetBytesPerFrame(); }
  bool is_valid() const { return sample_rate_ > 0 && channels_ > 0; }

 private:
  int sample_rate_ = 0;
  size_t channels_ = 0;
  size_t frames_per_buffer_ = 0;
  size_t frames_per_10ms_buffer_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_DEVICE_AUDIO_PARAMETERS_H_
