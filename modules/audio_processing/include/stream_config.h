// vrtc::StreamConfig: the format of one direction of planar float audio
// handed to the processing module, one 10 ms chunk at a time.
//
//   vrtc::StreamConfig config(48000, 2);
//   config.num_frames();     // 480
//   config.num_channels();   // 2
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_

#include <cstddef>

namespace vrtc {

class StreamConfig {
 public:
  StreamConfig(int sample_rate_hz = 0, size_t num_channels = 0)
      : sample_rate_hz_(sample_rate_hz),
        num_channels_(num_channels),
        num_frames_(sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz / 100) : 0) {}

  int sample_rate_hz() const { return sample_rate_hz_; }
  size_t num_channels() const { return num_channels_; }
  // Frames of one 10 ms chunk.
  size_t num_frames() const { return num_frames_; }

 private:
  int sample_rate_hz_;
  size_t num_channels_;
  size_t num_frames_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_STREAM_CONFIG_H_
