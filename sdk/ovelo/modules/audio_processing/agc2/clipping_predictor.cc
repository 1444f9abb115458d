/*
 * Predicts, for each capture channel, whether the input is about to clip, and proposes how far to
 * lower the microphone volume. Analyze reduces every channel of a frame to a mean square and a
 * peak, and pushes that pair into that channel's ring buffer. EstimateVolumeStep compares the
 * newest window_length entries with an older reference window that ends reference_window_delay
 * entries back. The event predictor fires when recent peaks pass the threshold and the crest
 * factor has fallen by more than the margin. The peak predictor fires when the current RMS plus
 * the reference crest factor projects a peak above the threshold, and may enlarge its step through
 * kGainMap.
 */
#include "modules/audio_processing/agc2/clipping_predictor.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/agc/internal/gain_map.h"
#include "modules/audio_processing/agc2/agc2_common.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kClippingPredictorMaxGainChange = 15;

bool IsInGainMap(int level) { return level >= 0 && level < kGainMapSize; }

// The level `step` below `level`, held inside [min_level, max_level].
int ComputeVolumeUpdate(int level, int step, int min_level, int max_level) {
  // Any result at or below min_level becomes min_level; otherwise the result is clamped to
  // max_level. For example, level 80, step 15 and min 70 give 65, which becomes 70, so the step is
  // 10. Level 200, step 15 and max 170 give 170.
  if (level - step <= min_level) return min_level;
  return std::min(level - step, max_level);
}

// Gives peak dBFS minus RMS dBFS, because `average` holds a mean square. For example, max 32768
// and average 16384² give 0 - (-6.02) = 6.02 dB.
float ComputeCrestFactor(const ClippingPredictorLevelBuffer::Level& level) {
  return FloatS16ToDbfs(level.max) - FloatS16ToDbfs(std::sqrt(level.average));
}

// Each buffer holds exactly the reference window plus its delay. A window_length larger than that
// never finds enough history, so its window check always gives none.
std::vector<std::unique_ptr<ClippingPredictorLevelBuffer>> MakeBuffers(int num_channels, int capacity) {
  std::vector<std::unique_ptr<ClippingPredictorLevelBuffer>> buffers;
  for (int c = 0; c < num_channels; ++c) buffers.push_back(std::make_unique<ClippingPredictorLevelBuffer>(capacity));
  return buffers;
}

// A frame with fewer channels than buffers leaves the extra buffers untouched.
void PushFrameLevels(AudioFrameView<const float> frame,
                     std::vector<std::unique_ptr<ClippingPredictorLevelBuffer>>& buffers) {
  RTC_DCHECK_LE(frame.num_channels(), buffers.size());
  const size_t samples = frame.samples_per_channel();
  for (size_t c = 0; c < frame.num_channels(); ++c) {
    float sum_squares = 0.0f, peak = 0.0f;
    for (float x : frame.channel(c)) {
      sum_squares += x * x;
      peak = std::max(peak, std::fabs(x));
    }
    // The mean square is pushed, not its root. An empty frame pushes {0, 0} instead of dividing by
    // zero.
    buffers[c]->Push({samples > 0 ? sum_squares / samples : 0.0f, peak});
  }
}

class ClippingEventPredictor : public ClippingPredictor {
 public:
  ClippingEventPredictor(int num_channels, const ClippingPredictorConfig& config)
      : ch_buffers_(MakeBuffers(num_channels, config.reference_window_length + config.reference_window_delay)),
        window_length_(config.window_length),
        reference_window_length_(config.reference_window_length),
        reference_window_delay_(config.reference_window_delay),
        clipping_threshold_(config.clipping_threshold),
        crest_factor_margin_(config.crest_factor_margin) {}

  void Reset() override {
    for (auto& buffer : ch_buffers_) buffer->Reset();
  }
  void Analyze(AudioFrameView<const float> frame) override { PushFrameLevels(frame, ch_buffers_); }

  absl::optional<int> EstimateVolumeStep(int channel, int level, int default_step, int min_level,
                                         int max_level) const override {
    RTC_CHECK_GE(channel, 0);
    RTC_CHECK_LT(channel, static_cast<int>(ch_buffers_.size()));
    if (!IsInGainMap(level)) {
      RTC_LOG(LS_ERROR) << "[AGC2] Clipping prediction asked for invalid volume " << level;
      return absl::nullopt;
    }
    // At or below the floor, no decrease is possible.
    if (level <= min_level) return absl::nullopt;
    const auto window = ch_buffers_[channel]->ComputePartialMetrics(0, window_length_);
    // A peak of 32000 is about -0.21 dBFS, so it passes the default -1 dBFS threshold.
    if (!window || FloatS16ToDbfs(window->max) <= clipping_threshold_) return absl::nullopt;
    const auto reference =
        ch_buffers_[channel]->ComputePartialMetrics(reference_window_delay_, reference_window_length_);
    if (!reference) return absl::nullopt;
    // The condition is written as a negation so that a NaN crest factor also yields none. With a
    // reference crest of 12 dB and a 3 dB margin, the window's crest must fall below 9 dB.
    if (!(ComputeCrestFactor(*window) < ComputeCrestFactor(*reference) - crest_factor_margin_)) return absl::nullopt;
    const int new_level = ComputeVolumeUpdate(level, default_step, min_level, max_level);
    // Only a strictly positive step is returned. A level already at min_level after clamping gives
    // none.
    if (level - new_level >= 1) return level - new_level;
    return absl::nullopt;
  }

 private:
  std::vector<std::unique_ptr<ClippingPredictorLevelBuffer>> ch_buffers_;
  const int window_length_;
  const int reference_window_length_;
  const int reference_window_delay_;
  const float clipping_threshold_;
  const float crest_factor_margin_;
};

class ClippingPeakPredictor : public ClippingPredictor {
 public:
  // The threshold is truncated toward zero, so a configured -1.5 dBFS acts as -1.
  ClippingPeakPredictor(int num_channels, const ClippingPredictorConfig& config, bool adaptive_step_estimation)
      : ch_buffers_(MakeBuffers(num_channels, config.reference_window_length + config.reference_window_delay)),
        window_length_(config.window_length),
        reference_window_length_(config.reference_window_length),
        reference_window_delay_(config.reference_window_delay),
        clipping_threshold_(static_cast<int>(config.clipping_threshold)),
        adaptive_step_estimation_(adaptive_step_estimation) {}

  void Reset() override {
    for (auto& buffer : ch_buffers_) buffer->Reset();
  }
  void Analyze(AudioFrameView<const float> frame) override { PushFrameLevels(frame, ch_buffers_); }

  absl::optional<int> EstimateVolumeStep(int channel, int level, int default_step, int min_level,
                                         int max_level) const override {
    RTC_CHECK_GE(channel, 0);
    RTC_CHECK_LT(channel, static_cast<int>(ch_buffers_.size()));
    if (!IsInGainMap(level)) {
      RTC_LOG(LS_ERROR) << "[AGC2] Clipping prediction asked for invalid volume " << level;
      return absl::nullopt;
    }
    if (level <= min_level) return absl::nullopt;
    const auto reference =
        ch_buffers_[channel]->ComputePartialMetrics(reference_window_delay_, reference_window_length_);
    if (!reference) return absl::nullopt;
    const auto window = ch_buffers_[channel]->ComputePartialMetrics(0, window_length_);
    if (!window || FloatS16ToDbfs(window->max) <= clipping_threshold_) return absl::nullopt;
    // The current RMS is raised by the crest factor the signal showed earlier. For example, a
    // window RMS of -10 dBFS with a reference crest of 12 dB projects +2 dBFS.
    const float projected_peak_dbfs = FloatS16ToDbfs(std::sqrt(window->average)) + ComputeCrestFactor(*reference);
    // Frames holding NaN leave no usable level to project from.
    if (std::isnan(projected_peak_dbfs) || projected_peak_dbfs <= clipping_threshold_) return absl::nullopt;
    int step = default_step;
    if (adaptive_step_estimation_) {
      // Infinite samples project an infinite peak; past the largest change
      // every projection asks for the same step, so cap before rounding.
      const int ceiled = static_cast<int>(
          std::ceil(std::min(projected_peak_dbfs, static_cast<float>(kClippingPredictorMaxGainChange))));
      // A projection of 1.3 dB ceils to 2 and asks for -2 dB. A ceiling below 1 asks for no
      // change, and the request never exceeds -15 dB.
      const int gain_error_db = ceiled >= 1 ? std::max(-ceiled, -kClippingPredictorMaxGainChange) : 0;
      // Walks down to the highest volume whose mapped gain sits at least |gain_error_db| below the
      // current one, stopping at min_level.
      int new_level = level;
      while (new_level > min_level && kGainMap[new_level] - kGainMap[level] > gain_error_db) --new_level;
      // The adaptive step can only enlarge default_step, never shrink it.
      step = std::max(step, level - new_level);
    }
    const int new_level = ComputeVolumeUpdate(level, step, min_level, max_level);
    if (level > new_level) return level - new_level;
    return absl::nullopt;
  }

 private:
  std::vector<std::unique_ptr<ClippingPredictorLevelBuffer>> ch_buffers_;
  const int window_length_;
  const int reference_window_length_;
  const int reference_window_delay_;
  const int clipping_threshold_;
  const bool adaptive_step_estimation_;
};

}  // namespace

// At least one slot is allocated, so Capacity() is never zero in Push or in index wrapping.
ClippingPredictorLevelBuffer::ClippingPredictorLevelBuffer(int capacity)
    : data_(static_cast<size_t>(std::max(1, capacity))) {
  if (capacity > kMaxCapacity) {
    RTC_LOG(LS_WARNING) << "[agc]: ClippingPredictorLevelBuffer exceeds the maximum allowed capacity. Capacity: "
                        << capacity;
  }
}

void ClippingPredictorLevelBuffer::Reset() {
  // Starting at -1 makes the next Push land in slot 0.
  tail_ = -1;
  size_ = 0;
}

// With capacity 3, tail_ cycles through 0, 1, 2, 0, and the fourth push overwrites the oldest
// entry while size_ stays at 3.
void ClippingPredictorLevelBuffer::Push(Level level) {
  ++tail_;
  if (tail_ == Capacity()) tail_ = 0;
  if (size_ < Capacity()) ++size_;
  data_[tail_] = level;
}

absl::optional<ClippingPredictorLevelBuffer::Level> ClippingPredictorLevelBuffer::ComputePartialMetrics(
    int delay, int num_items) const {
  RTC_DCHECK_GE(delay, 0);
  RTC_DCHECK_GT(num_items, 0);
  // With the defaults, the reference query needs 10 pushed frames.
  if (delay + num_items > size_) return absl::nullopt;
  float sum = 0.0f, max = 0.0f;
  for (int i = 0; i < num_items; ++i) {
    // Walks back from the newest entry and wraps around. For example, capacity 10, tail_ 2 and
    // delay 5 give -3, which becomes 7.
    int index = tail_ - delay - i;
    if (index < 0) index += Capacity();
    sum += data_[index].average;
    max = std::max(max, data_[index].max);
  }
  // Peaks start from 0, so the maximum is never negative.
  return Level{sum / num_items, max};
}

std::unique_ptr<ClippingPredictor> CreateClippingPredictor(int num_channels, const ClippingPredictorConfig& config) {
  if (!config.enabled) {
    RTC_LOG(LS_INFO) << "[AGC2] Clipping prediction disabled.";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "[AGC2] Clipping prediction enabled.";
  switch (config.mode) {
    case ClippingPredictorConfig::kAdaptiveStepClippingPeakPrediction:
      return std::make_unique<ClippingPeakPredictor>(num_channels, config, /*adaptive_step_estimation=*/true);
    case ClippingPredictorConfig::kFixedStepClippingPeakPrediction:
      return std::make_unique<ClippingPeakPredictor>(num_channels, config, /*adaptive_step_estimation=*/false);
    // Covers kClippingEventPrediction and any other mode value.
    default:
      return std::make_unique<ClippingEventPredictor>(num_channels, config);
  }
}

}  // namespace ovelo
}  // namespace vrtc
