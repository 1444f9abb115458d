/*
 * Remixes an interleaved 16-bit AudioFrame in place from one speaker layout to another, using a
 * weight matrix built once at construction. The constructor takes both channel counts from the
 * layouts and has ChannelMixingMatrix fill matrix_. Transform computes each output sample as the
 * weighted sum of the input channels at the same time step, writes the results to a scratch buffer
 * that is reused across calls, then copies them over the frame and relabels its channel count and
 * layout.
 */
#include "audio/utility/channel_mixer.h"

#include <cstring>

#include "audio/utility/channel_mixing_matrix.h"
#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {

ChannelMixer::ChannelMixer(ChannelLayout input_layout, ChannelLayout output_layout)
    : input_layout_(input_layout),
      output_layout_(output_layout),
      input_channels_(static_cast<size_t>(ChannelLayoutToChannelCount(input_layout))),
      output_channels_(static_cast<size_t>(ChannelLayoutToChannelCount(output_layout))) {
  ChannelMixingMatrix matrix_builder(input_layout_, static_cast<int>(input_channels_),
                                     output_layout_, static_cast<int>(output_channels_));
  matrix_builder.CreateTransformationMatrix(&matrix_);
}

ChannelMixer::~ChannelMixer() = default;

void ChannelMixer::Transform(AudioFrame* frame) {
  RTC_CHECK(frame);
  // When both layouts are equal, the frame's samples, channel count and layout are all left as
  // they are.
  if (input_layout_ == output_layout_)
    return;

  const size_t samples_per_channel = frame->samples_per_channel_;
  // Only an up-mix makes the frame larger. For example, 1920 stereo samples per channel mixed to
  // 5.1 need 11520 samples, and the tests expect this check to fail for that case.
  if (output_channels_ > input_channels_) {
    RTC_CHECK(samples_per_channel * output_channels_ <= AudioFrame::kMaxDataSizeSamples);
  }

  // A muted frame stays silence in any layout.
  if (frame->muted()) {
    // Only the metadata changes here; no samples are computed or copied for a muted frame.
    frame->num_channels_ = output_channels_;
    frame->channel_layout_ = output_layout_;
    return;
  }

  const size_t needed = samples_per_channel * output_channels_;
  // The buffer is reallocated only when it is too small, so calls of the same size after the first
  // do not allocate.
  if (!audio_vector_ || audio_vector_size_ < needed) {
    audio_vector_.reset(new int16_t[needed]);
    audio_vector_size_ = needed;
  }

  const int16_t* const in = frame->data();
  // Results go to the scratch buffer first. With more output channels than input channels, writing
  // in place would overwrite input samples of later time steps before they are read.
  for (size_t i = 0; i < samples_per_channel; ++i) {
    for (size_t output_ch = 0; output_ch < output_channels_; ++output_ch) {
      float acc = 0.0f;
      for (size_t input_ch = 0; input_ch < input_channels_; ++input_ch)
        acc += matrix_[output_ch][input_ch] * in[i * input_channels_ + input_ch];
      const size_t index = output_ch + i * output_channels_;
      RTC_CHECK(index <= audio_vector_size_);
      // The sum is clamped to the int16 range and its fraction dropped. Stereo 1 and 2 at half
      // weight give 1.5, which the tests expect to become 1.
      audio_vector_[index] = rtc::SaturatedFloatToInt16(acc);
    }
  }

  frame->num_channels_ = output_channels_;
  frame->channel_layout_ = output_layout_;
  // The copy happens after num_channels_ is updated, and it copies exactly samples_per_channel *
  // output_channels values.
  std::memcpy(frame->mutable_data(), audio_vector_.get(), needed * sizeof(int16_t));
}

}  // namespace vrtc
