// vrtc::StreamConfig: the format of one direction of planar float audio
// handed to the processing module, one 10 ms chunk at a time.
//
//   vrtc::StreamConfig config(48000, 2);
//   config.num_frames();     // 480
//   config.num_channels();   // 2
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class StreamConfig {
 public:
  StreamConfig(int sample_rate_hz = 0, size_t num_channels = 0, bool has_keyboard = false)
      : sample_rate_hz_(sample_rate_hz),
        num_channels_(num_channels),
        has_keyboard_(has_keyboard),
        num_frames_(sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz / 100) : 0) {}

  void set_sample_rate_hz(int sample_rate_hz) {
    sample_rate_hz_ = sample_rate_hz;
    num_frames_ = sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz / 100) : 0;
  }
  void set_num_channels(size_t num_channels) { num_channels_ = num_channels; }
  void set_has_keyboard(bool has_keyboard) { has_keyboard_ = has_keyboard; }
  bool has_keyboard() const { return has_keyboard_; }

  int sample_rate_hz() const { return sample_rate_hz_; }
  size_t num_channels() const { return num_channels_; }
  // Frames of one 10 ms chunk.
  size_t num_frames() const { return num_frames_; }

  // Rate, channel count and keyboard flag decide equality.
  bool operator==(const StreamConfig& other) const {
    return sample_rate_hz_ == other.sample_rate_hz_ && num_channels_ == other.num_channels_ &&
           has_keyboard_ == other.has_keyboard_;
  }
  bool operator!=(const StreamConfig& other) const { return !(*this == other); }

 private:
  int sample_rate_hz_;
  size_t num_channels_;
  bool has_keyboard_;
  size_t num_frames_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_
