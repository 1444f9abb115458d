/*
 * Tracks a peak envelope per sub-frame of 10 ms frames, and keeps the filter level between calls
 * so the decay carries on across frames. SetSampleRate fixes the frame and sub-frame lengths, and
 * ComputeLevel then requires every frame to have that length.
 */
#include "modules/audio_processing/agc2/fixed_digital_level_estimator.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace NORVANE_NAMESPACE(vrtc) {

FixedDigitalLevelEstimator::FixedDigitalLevelEstimator(int sample_rate_hz, EnvelopeDecay decay)
    : decay_(decay) {
  SetSampleRate(sample_rate_hz);
}

void FixedDigitalLevelEstimator::SetSampleRate(int sample_rate_hz) {
  // Takes 10 ms of samples: 48000 Hz gives 480 per frame and 24 per sub-frame. A rate or length
  // that does not divide exactly is fatal.
  samples_in_frame_ = static_cast<size_t>(rtc::CheckedDivExact(sample_rate_hz * 10, 1000));
  samples_in_sub_frame_ =
      rtc::CheckedDivExact(samples_in_frame_, static_cast<size_t>(kSubFramesInFrame));
}

std::array<float, kSubFramesInFrame> FixedDigitalLevelEstimator::ComputeLevel(
    const AudioFrameView<const float>& float_frame) {
  // The sub-frame indexing below assumes exactly this length.
  RTC_CHECK(float_frame.samples_per_channel() == samples_in_frame_);

  std::array<float, kSubFramesInFrame> envelope{};
  for (size_t ch = 0; ch < float_frame.num_channels(); ++ch) {
    const auto channel = float_frame.channel(ch);
    for (size_t sub_frame = 0; sub_frame < kSubFramesInFrame; ++sub_frame) {
      for (size_t i = 0; i < samples_in_sub_frame_; ++i) {
        // All channels share one envelope, so each sub-frame holds the largest absolute sample
        // over every channel.
        envelope[sub_frame] = std::max(envelope[sub_frame],
                                       std::abs(channel[sub_frame * samples_in_sub_frame_ + i]));
      }
    }
  }

  // Look one sub-frame ahead, so that the gain starts falling before a peak.
  for (size_t sub_frame = 0; sub_frame + 1 < kSubFramesInFrame; ++sub_frame)
    envelope[sub_frame] = std::max(envelope[sub_frame], envelope[sub_frame + 1]);

  // Instant attack, slow decay.
  for (size_t sub_frame = 0; sub_frame < kSubFramesInFrame; ++sub_frame) {
    if (envelope[sub_frame] > filter_state_level_) {
      filter_state_level_ = envelope[sub_frame];
    } else {
      // With the slow decay, a level of 1000 followed by silence falls to about 999.88 after one
      // sub-frame.
      filter_state_level_ = filter_state_level_ * decay_.filter_constant +
                            envelope[sub_frame] * decay_.new_value_weight;
    }
    envelope[sub_frame] = filter_state_level_;
  }
  return envelope;
}

}  // namespace vrtc
