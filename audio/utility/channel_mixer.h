// Converts an interleaved 16-bit frame from one speaker layout to another by
// a weighted sum of the input channels for every output channel (weights from
// ChannelMixingMatrix).
//
//   vrtc::ChannelMixer mixer(vrtc::CHANNEL_LAYOUT_5_1, vrtc::CHANNEL_LAYOUT_STEREO);
//   mixer.Transform(&frame);   // in place; frame now stereo
//
// Up-mixes must fit AudioFrame::kMaxDataSizeSamples (fatal check).
#ifndef AUDIO_UTILITY_CHANNEL_MIXER_H_
#define AUDIO_UTILITY_CHANNEL_MIXER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/channel_layout.h"

namespace vrtc {

class ChannelMixer {
 public:
  ChannelMixer(ChannelLayout input_layout, ChannelLayout output_layout);
  ~ChannelMixer();
  ChannelMixer(const ChannelMixer&) = delete;
  ChannelMixer& operator=(const ChannelMixer&) = delete;

  void Transform(AudioFrame* frame);

  const std::vector<std::vector<float>>& matrix() const { return matrix_; }

 private:
  const ChannelLayout input_layout_;
  const ChannelLayout output_layout_;
  const size_t input_channels_;
  const size_t output_channels_;
  // Output channels by input channels.
  std::vector<std::vector<float>> matrix_;
  // The remixed samples; grown on demand, never shrunk.
  std::unique_ptr<int16_t[]> audio_vector_;
  size_t audio_vector_size_ = 0;
};

}  // namespace vrtc

#endif  // AUDIO_UTILITY_CHANNEL_MIXER_H_
