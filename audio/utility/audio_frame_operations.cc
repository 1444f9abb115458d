/*
 * Carries out the frame operations declared in the header on interleaved 16-bit samples, mostly in
 * place. The frame-level methods check the channel count and the muted state, then pass raw
 * pointers to the sample-level overloads. A muted frame gets only its metadata changed, such as
 * channel count, VAD or length, because its data is never written. DownmixSamples reads a global
 * config flag on every call to choose the adaptive stereo path. UpdateVoiceActivityBits keeps its
 * state in a history word and a counter that the caller owns.
 */
#include "audio/utility/audio_frame_operations.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/audio/audio_util.h"
#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// At most this many samples per channel are faded.
constexpr size_t kMuteFadeFrames = 128;
// Gain change per sample for a full 128-sample fade.
constexpr float kMuteFadeStep = 1.0f / kMuteFadeFrames;
// Size of the per-channel stack buffer in UpdateVoiceActivityBits: 480 samples is 10 ms at 48 kHz.
constexpr size_t kMaxActivityFrame = 480;

// Saturates a 32-bit sum to the 16-bit range; 30000 + 10000 = 40000 gives 32767.
int16_t ClampToInt16(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

bool AdaptiveDownmixEnabled() {
  // Read on each call, so a change to the flag applies from the next downmix on.
  return VexoGlobalConfig::GetInstance()->DownmixerConvertDataEnable;
}

}  // namespace

void AudioFrameOps::AddFrames(const AudioFrame& frame_to_add, AudioFrame* result_frame) {
  RTC_CHECK_EQ(result_frame->num_channels_, frame_to_add.num_channels_);
  // A muted target, or one whose length differs, holds no samples that line up with the new ones,
  // so it is overwritten instead of added to.
  bool no_previous_data = result_frame->muted();
  if (result_frame->samples_per_channel_ != frame_to_add.samples_per_channel_) {
    no_previous_data = true;
    result_frame->samples_per_channel_ = frame_to_add.samples_per_channel_;
  }

  // Active if either frame is active; otherwise unknown if either is unknown; two passive frames
  // leave the target as it is.
  if (result_frame->vad_activity_ == AudioFrame::kVadActive ||
      frame_to_add.vad_activity_ == AudioFrame::kVadActive) {
    result_frame->vad_activity_ = AudioFrame::kVadActive;
  } else if (result_frame->vad_activity_ == AudioFrame::kVadUnknown ||
             frame_to_add.vad_activity_ == AudioFrame::kVadUnknown) {
    result_frame->vad_activity_ = AudioFrame::kVadUnknown;
  }

  if (result_frame->speech_type_ != frame_to_add.speech_type_)
    result_frame->speech_type_ = AudioFrame::kUndefined;

  // A muted addend adds no samples, but the length, VAD and speech type above have already been
  // updated.
  if (frame_to_add.muted())
    return;
  const size_t total = result_frame->samples_per_channel_ * result_frame->num_channels_;
  // Both buffers are read and written across `total` samples, so the product must fit the fixed
  // frame buffer.
  RTC_CHECK(total <= AudioFrame::kMaxDataSizeSamples);
  const int16_t* in = frame_to_add.data();
  int16_t* out = result_frame->mutable_data();
  if (no_previous_data) {
    std::copy(in, in + total, out);
  } else {
    for (size_t i = 0; i < total; ++i)
      out[i] = ClampToInt16(static_cast<int32_t>(out[i]) + in[i]);
  }
}

void AudioFrameOps::UpmixMono(size_t target_number_of_channels, AudioFrame* frame) {
  if (frame->num_channels_ != 1 ||
      frame->samples_per_channel_ * target_number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    return;
  }
  if (!frame->muted()) {
    int16_t* data = frame->mutable_data();
    // Backwards, so that no sample is overwritten before it is spread.
    for (size_t i = frame->samples_per_channel_; i-- > 0;) {
      for (size_t j = 0; j < target_number_of_channels; ++j)
        data[target_number_of_channels * i + j] = data[i];
    }
  }
  // A muted frame only changes its channel count.
  frame->num_channels_ = target_number_of_channels;
}

void AudioFrameOps::DownmixFrame(size_t target_number_of_channels, AudioFrame* frame) {
  // Any channel count above 1 goes to mono; mono to mono and every pair other than 4 to 2 are left
  // alone.
  if (frame->num_channels_ > 1 && target_number_of_channels == 1) {
    if (!frame->muted()) {
      // In place is safe: output sample i only depends on input frame i,
      // which lies at or after it.
      int16_t* data = frame->mutable_data();
      DownmixSamples(data, frame->num_channels_, frame->samples_per_channel_, 1, data);
    }
    frame->num_channels_ = 1;
  } else if (frame->num_channels_ == 4 && target_number_of_channels == 2) {
    QuadToStereo(frame);
  }
}

void AudioFrameOps::DownmixSamples(const int16_t* src_audio, size_t src_channels,
                                   size_t samples_per_channel, size_t dst_channels,
                                   int16_t* dst_audio) {
  if (src_channels > 1 && dst_channels == 1) {
    // The adaptive path is taken only for exactly 2 channels with the flag set. Every other count
    // goes to DownmixInterleavedToMono.
    if (src_channels == 2 && AdaptiveDownmixEnabled()) {
      StereoToMonoAdaptive(src_audio, samples_per_channel, dst_audio);
    } else {
      DownmixInterleavedToMono(src_audio, samples_per_channel, static_cast<int>(src_channels),
                               dst_audio);
    }
  } else if (src_channels == 4 && dst_channels == 2) {
    // For any other pair of counts nothing is written into `dst_audio`.
    QuadToStereo(src_audio, samples_per_channel, dst_audio);
  }
}

void AudioFrameOps::StereoToMonoAdaptive(const int16_t* src_audio, size_t samples_per_channel,
                                         int16_t* dst_audio) {
  enum class Mode { kAverage, kDifference, kLeftOnly, kRightOnly };
  const size_t n = samples_per_channel;
  // The sums of absolute samples per channel are used below to tell whether one channel is close
  // to silent.
  int64_t left_sum = 0;
  int64_t right_sum = 0;
  float score = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const int32_t left = src_audio[2 * i];
    const int32_t right = src_audio[2 * i + 1];
    left_sum += std::abs(left);
    right_sum += std::abs(right);
    const int32_t largest = std::max(std::abs(left), std::abs(right));
    // How much of the louder channel survives averaging: 1 for equal
    // channels, 0.5 for one silent channel, 0 for opposite ones.
    if (largest > 0)
      score += static_cast<float>(std::abs(left + right) * 0.5 / largest);
    else
      score += 0.5f;
  }
  Mode mode = Mode::kAverage;
  if (n > 0) {
    const float ratio = score / static_cast<float>(n);
    const int64_t count = static_cast<int64_t>(n);
    // With an average below 0.05, nearly every sample cancels when averaged, so the halved
    // difference is taken.
    if (ratio < 0.05f) {
      mode = Mode::kDifference;
    } else if (ratio == 0.5f) {
      // An exact 0.5 average fits blocks where one side is zero throughout. For example, with 480
      // samples, left all 0 and right loud, left_sum 0 is below 480 and right_sum is not, so the
      // right channel is copied. When both sums or neither sum fall below the count, the average
      // is kept.
      if (left_sum < count && right_sum >= count)
        mode = Mode::kRightOnly;
      else if (right_sum < count && left_sum >= count)
        mode = Mode::kLeftOnly;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const int32_t left = src_audio[2 * i];
    const int32_t right = src_audio[2 * i + 1];
    switch (mode) {
      case Mode::kAverage:
        dst_audio[i] = static_cast<int16_t>((left + right) >> 1);
        break;
      case Mode::kDifference:
        // Opposite channels of 1000 and -1000 give (2000) >> 1 = 1000, where the average would
        // give 0.
        dst_audio[i] = static_cast<int16_t>((left - right) >> 1);
        break;
      case Mode::kLeftOnly:
        // A one-sided source keeps its full level instead of being halved by averaging.
        dst_audio[i] = static_cast<int16_t>(left);
        break;
      case Mode::kRightOnly:
        dst_audio[i] = static_cast<int16_t>(right);
        break;
    }
  }
}

int AudioFrameOps::QuadToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 4)
    return -1;
  // A muted frame is only relabelled as stereo.
  if (!frame->muted()) {
    int16_t* data = frame->mutable_data();
    // In place works: output pair i goes to 2i and 2i+1, which are at or before input frame 4i,
    // and that frame has already been read.
    QuadToStereo(data, frame->samples_per_channel_, data);
  }
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOps::QuadToStereo(const int16_t* src_audio, size_t samples_per_channel,
                                 int16_t* dst_audio) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    const int32_t a = src_audio[4 * i];
    const int32_t b = src_audio[4 * i + 1];
    const int32_t c = src_audio[4 * i + 2];
    const int32_t d = src_audio[4 * i + 3];
    // Output channel 0 averages inputs 0 and 1, and output channel 1 averages inputs 2 and 3; a =
    // 100 and b = 300 give 200.
    dst_audio[2 * i] = static_cast<int16_t>((a + b) >> 1);
    dst_audio[2 * i + 1] = static_cast<int16_t>((c + d) >> 1);
  }
}

void AudioFrameOps::SwapStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 2 || frame->muted())
    return;
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_ * 2; i += 2)
    std::swap(data[i], data[i + 1]);
}

void AudioFrameOps::MuteWithFade(AudioFrame* frame, bool previous_frame_muted,
                                 bool current_frame_muted) {
  // Without a mute transition the frame is left untouched.
  if (!previous_frame_muted && !current_frame_muted)
    return;
  if (previous_frame_muted && current_frame_muted) {
    // With null data, UpdateFrame marks the frame muted, and the timestamp, rate, speech type, VAD
    // and channel count carry over.
    frame->UpdateFrame(frame->timestamp_, nullptr, frame->samples_per_channel_,
                       frame->sample_rate_hz_, frame->speech_type_, frame->vad_activity_,
                       frame->num_channels_);
    return;
  }
  if (frame->muted())
    return;

  const size_t samples_per_channel = frame->samples_per_channel_;
  const size_t channels = frame->num_channels_;
  size_t count = kMuteFadeFrames;
  float step = kMuteFadeStep;
  // A frame shorter than 128 samples is faded over its whole length; 80 samples give a step of
  // 0.0125. With 0 samples the loops below do not run.
  if (samples_per_channel < kMuteFadeFrames) {
    count = samples_per_channel;
    if (count > 0)
      step = 1.0f / static_cast<float>(count);
  }
  size_t start = 0;
  size_t end = count;
  float start_gain = 0.0f;
  // By default this is a fade-in over the first `count` samples. The gain is raised before each
  // use, so the first sample gets 1/128 and the 128th gets 1.0.
  if (current_frame_muted) {
    // Fade out over the last samples: the gain starts at 1 and drops first.
    step = -step;
    start = samples_per_channel - count;
    end = samples_per_channel;
    start_gain = 1.0f;
  }
  int16_t* data = frame->mutable_data();
  // On a fade-out the first faded sample gets 1 - 1/128 and the last gets 0. Each channel restarts
  // from `start_gain`.
  for (size_t channel = 0; channel < channels; ++channel) {
    float gain = start_gain;
    // `i` walks frame starts, so data[i + channel] is this channel's sample in each frame.
    for (size_t i = start * channels; i < end * channels; i += channels) {
      gain += step;
      // The cast truncates toward zero.
      data[i + channel] = static_cast<int16_t>(gain * data[i + channel]);
    }
  }
}

int AudioFrameOps::ScaleSaturated(float scale, AudioFrame* frame) {
  if (frame->muted())
    return 0;
  int16_t* data = frame->mutable_data();
  const size_t total = frame->samples_per_channel_ * frame->num_channels_;
  for (size_t i = 0; i < total; ++i)
    data[i] = rtc::SaturatedFloatToInt16(scale * data[i]);
  return 0;
}

void UpdateVoiceActivityBits(size_t samples_per_channel, size_t num_channels,
                             const int16_t* interleaved, uint64_t frame_index, uint64_t* history,
                             int* voiced_counter) {
  // An oversized frame changes nothing: neither the counter nor the history, not even on a
  // 20-frame boundary.
  if (samples_per_channel > kMaxActivityFrame)
    return;
  int level = 0;
  if (num_channels <= 1) {
    level = AudioLevelDbov(interleaved, samples_per_channel);
  } else {
    // The largest level in dB below full scale: the quietest channel.
    int16_t channel_samples[kMaxActivityFrame];
    for (size_t channel = 0; channel < num_channels; ++channel) {
      for (size_t i = 0; i < samples_per_channel; ++i)
        channel_samples[i] = interleaved[i * num_channels + channel];
      level = std::max(level, AudioLevelDbov(channel_samples, samples_per_channel));
    }
  }
  // Only levels 1 to 39 below full scale count as voiced; 0 and 40 or more do not.
  if (level >= 1 && level <= 39)
    ++*voiced_counter;
  // Every frame_index divisible by 20 closes a window, frame 0 included, after the frame itself is
  // counted. Frame 40 sets bit 2, and frame 1280 wraps back to bit 0. Bits are only ever set here,
  // never cleared. The counter restarts whether or not the bit was set.
  if (frame_index % 20 == 0) {
    if (*voiced_counter > 9)
      *history |= uint64_t{1} << ((frame_index / 20) % 64);
    *voiced_counter = 0;
  }
}

}  // namespace vrtc
