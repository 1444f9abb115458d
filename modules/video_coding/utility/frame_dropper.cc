/*
 * Holds an encoder to its target bitrate with a leaky bucket counted in kbit. Fill adds each
 * encoded frame to accumulator_. Leak takes target_bitrate_ / frame rate out once per input frame
 * and then calls UpdateRatio, which moves the drop_ratio_ filter toward 1 while the bucket is
 * above accumulator_max_ and toward 0 otherwise. DropFrame turns the filtered ratio into runs of
 * drops or kept frames, counted in drop_count_. Key frames and delta frames over three times the
 * average are split into chunks that later Leak calls charge one at a time.
 */
#include "modules/video_coding/utility/frame_dropper.h"

#include <algorithm>
#include <cstdlib>

namespace vrtc {
namespace {

constexpr float kDefaultFrameSizeAlpha = 0.9f;
constexpr float kDefaultKeyFrameRatioAlpha = 0.99f;
// One key frame every ten seconds at 30 fps.
constexpr float kDefaultKeyFrameRatioValue = 1 / 300.0f;
constexpr float kDefaultDropRatioAlpha = 0.9f;
// Far above the maximum the ratio follows faster.
constexpr float kFastDropRatioAlpha = 0.8f;
// Passed as the drop-ratio filter's maximum: at 0.96, DropFrame allows 1 / 0.04 - 1 = 24 drops per
// kept frame.
constexpr float kDefaultDropRatioMax = 0.96f;
constexpr float kDefaultMaxDropDurationSecs = 4.0f;
constexpr float kDefaultTargetBitrateKbps = 300.0f;
constexpr float kDefaultIncomingFrameRate = 30.0f;
constexpr float kLargeDeltaFactor = 3.0f;
constexpr float kAccumulatorCapBufferSizeSecs = 3.0f;
constexpr float kLargeFrameSpread = 15.0f;

}  // namespace

FrameDropper::FrameDropper()
    : key_frame_ratio_(kDefaultKeyFrameRatioAlpha),
      delta_frame_size_avg_kbits_(kDefaultFrameSizeAlpha),
      drop_ratio_(kDefaultDropRatioAlpha, kDefaultDropRatioMax),
      enabled_(true),
      max_drop_duration_secs_(kDefaultMaxDropDurationSecs) {
  Reset();
}

void FrameDropper::Reset() {
  key_frame_ratio_.Reset(kDefaultKeyFrameRatioAlpha);
  // Seeds the ratio at one key frame per 300 frames, so a first key frame is spread over min(300,
  // 15) = 15 frames.
  key_frame_ratio_.Apply(1.0f, kDefaultKeyFrameRatioValue);
  delta_frame_size_avg_kbits_.Reset(kDefaultFrameSizeAlpha);
  accumulator_ = 0.0f;
  accumulator_max_ = kDefaultTargetBitrateKbps / 2;
  target_bitrate_ = kDefaultTargetBitrateKbps;
  incoming_frame_rate_ = kDefaultIncomingFrameRate;
  large_frame_accumulation_count_ = 0;
  large_frame_accumulation_chunk_size_ = 0;
  large_frame_accumulation_spread_ = kLargeFrameSpread;
  drop_next_ = false;
  drop_ratio_.Reset(kDefaultDropRatioAlpha);
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  was_below_max_ = true;
}

void FrameDropper::Enable(bool enable) { enabled_ = enable; }

void FrameDropper::SpreadLargeFrame(float framesize_kbits, float spread_frames) {
  // Rounds to the nearest whole count; e.g. 3000 kbit over a spread of 15 gives 15 chunks of 200
  // kbit.
  large_frame_accumulation_count_ = static_cast<int32_t>(spread_frames + 0.5f);
  large_frame_accumulation_chunk_size_ =
      framesize_kbits / static_cast<float>(large_frame_accumulation_count_);
}

void FrameDropper::Fill(size_t framesize_bytes, bool delta_frame) {
  if (!enabled_) return;
  float framesize_kbits = 8.0f * static_cast<float>(framesize_bytes) / 1000.0f;
  if (delta_frame) {
    const float average = delta_frame_size_avg_kbits_.filtered();
    // A delta frame over three times the running average is spread instead of added, and it is
    // kept out of the average. This happens only when no large frame is still being paid off and
    // the average is defined, which it is only after an ordinary delta frame has been applied.
    if (average != rtc::ExponentialFilter::kValueUndefined &&
        framesize_kbits > kLargeDeltaFactor * average && large_frame_accumulation_count_ == 0) {
      SpreadLargeFrame(framesize_kbits, large_frame_accumulation_spread_);
      framesize_kbits = 0;
    } else {
      delta_frame_size_avg_kbits_.Apply(1.0f, framesize_kbits);
    }
    key_frame_ratio_.Apply(1.0f, 0.0f);
  } else {
    key_frame_ratio_.Apply(1.0f, 1.0f);
    // While an earlier large frame is still being paid off, a key frame goes into the bucket
    // whole.
    if (large_frame_accumulation_count_ == 0) {
      // Over the expected distance to the next key frame, at most the spread.
      const float ratio = key_frame_ratio_.filtered();
      const float spread = ratio > 1e-5f ? std::min(1 / ratio, large_frame_accumulation_spread_)
                                         : large_frame_accumulation_spread_;
      SpreadLargeFrame(framesize_kbits, spread);
      framesize_kbits = 0;
    }
  }
  accumulator_ =
      std::min(accumulator_ + framesize_kbits, kAccumulatorCapBufferSizeSecs * target_bitrate_);
}

void FrameDropper::Leak(uint32_t input_framerate) {
  if (!enabled_ || input_framerate == 0 || target_bitrate_ < 0.0f) return;
  const float framerate = static_cast<float>(input_framerate);
  // Large frames are spread over half a second of input, at least 5 frames.
  large_frame_accumulation_spread_ = std::max(0.5f * framerate, 5.0f);
  float owed_kbits = target_bitrate_ / framerate;
  if (large_frame_accumulation_count_ > 0) {
    // A chunk larger than the leak makes the bucket grow: 200 kbit owed against a 100 kbit leak
    // adds 100 kbit per input frame.
    owed_kbits -= large_frame_accumulation_chunk_size_;
    --large_frame_accumulation_count_;
  }
  accumulator_ = std::max(0.0f, accumulator_ - owed_kbits);
  UpdateRatio();
}

void FrameDropper::UpdateRatio() {
  drop_ratio_.UpdateBase(accumulator_ > 1.3f * accumulator_max_ ? kFastDropRatioAlpha
                                                                : kDefaultDropRatioAlpha);
  if (accumulator_ > accumulator_max_) {
    // Above the maximum: drop soon, and more often from now on.
    if (was_below_max_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.UpdateBase(kDefaultDropRatioAlpha);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  was_below_max_ = accumulator_ < accumulator_max_;
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (drop_next_) {
    drop_next_ = false;
    drop_count_ = 0;
  }
  const float ratio = drop_ratio_.filtered();
  // With ratio 0.75, limit = round(1 / 0.25 - 1) = 3: three drops, then one kept frame.
  if (ratio >= 0.5f) {
    // At least every second frame goes: `limit` drops per kept frame, never
    // for longer than the maximum drop duration.
    int limit =
        1.0f - ratio < 1e-5f ? 99999 : static_cast<int>(1.0f / (1.0f - ratio) - 1.0f + 0.5f);
    // e.g. at 5 fps and 4 s, no more than 20 drops in a row.
    limit = std::min(limit, static_cast<int>(incoming_frame_rate_ * max_drop_duration_secs_));
    const int count = std::abs(drop_count_);
    if (count < limit) {
      drop_count_ = count + 1;
      return true;
    }
    drop_count_ = 0;
    return false;
  }
  if (ratio > 0.0f && ratio < 0.5f) {
    // One drop per `-limit` kept frames.
    const int limit = ratio < 1e-5f ? -99999 : -static_cast<int>(1.0f / ratio - 1.0f + 0.5f);
    const int count = -std::abs(drop_count_);
    if (limit < count) {
      drop_count_ = count - 1;
      return count == 0;
    }
    drop_count_ = 0;
    return false;
  }
  drop_count_ = 0;
  return false;
}

void FrameDropper::SetRates(float bitrate_kbps, float incoming_frame_rate) {
  accumulator_max_ = bitrate_kbps / 2;
  if (target_bitrate_ > 0.0f && bitrate_kbps < target_bitrate_ && accumulator_ > accumulator_max_) {
    // The rate fell: scale what is owed so that the drops do not run on.
    accumulator_ = bitrate_kbps / target_bitrate_ * accumulator_;
  }
  target_bitrate_ = bitrate_kbps;
  accumulator_ = std::min(accumulator_, kAccumulatorCapBufferSizeSecs * bitrate_kbps);
  incoming_frame_rate_ = incoming_frame_rate;
}

}  // namespace vrtc
