/*
 * Computes lip-sync delay targets in two steps. ComputeRelativeDelay turns the latest capture and
 * receive times of audio and video into how much later video arrived than audio. ComputeDelays or
 * ComputeDelaysLimited then combine that value with the current playout delays into a filtered
 * difference and a new total target for each stream. The settings are sanitized once at
 * construction and logged, and the caller picks the variant through limited(). Each instance keeps
 * the filtered average, each stream's extra and last target, and for the limited variant a window
 * of samples with a trend counter, so each result depends on the runs before it.
 */
#include "video/stream_synchronization.h"

#include <stdlib.h>

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/vexo_global_config.h"
#include "video/internal/least_squares_slope.h"

namespace vrtc {
namespace {

// Neither stream is ever asked for more than this above the base delay, and
// a relative delay beyond it is a measurement fault.
constexpr int kMaxDeltaDelayMs = 10000;
// Standard variant: the filter weight of the past and the largest step.
constexpr int kFilterLength = 4;
// The standard variant clamps half the filtered average to ±80 ms, so a single run moves a target
// by at most this much.
constexpr int kMaxChangeMs = 80;

// Needs low <= high. Sanitized guarantees this for the limited variant's configured bound.
int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The limited variant's steps are bounded by configured values, which may be
// anything.
int AddSaturated(int value, int64_t step) { return rtc::SaturatedCastToInt(value + step); }

}  // namespace

// Each integer is narrowed with SaturatedCastToInt, so an out-of-range value sticks at the int
// limit instead of wrapping. The switch is read through an atomic load, and the slope threshold is
// a double copied as it is.
StreamSynchronization::Settings StreamSynchronization::Settings::FromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.limited = config->EnableLimitedAvsync.load();
  settings.max_video_beyond_audio_ms =
      rtc::SaturatedCastToInt(config->MaxDelayDiffToleranceVideoBeyondAudio);
  settings.max_audio_beyond_video_ms =
      rtc::SaturatedCastToInt(config->MaxDelayDiffToleranceAudioBeyondVideo);
  settings.max_sync_drag_down_ms = rtc::SaturatedCastToInt(config->MaxSyncDragDownTolerance);
  settings.limited_max_video_beyond_audio_ms =
      rtc::SaturatedCastToInt(config->LimitedAvsyncMaxVideoBeyondAudio);
  settings.limited_max_audio_beyond_video_ms =
      rtc::SaturatedCastToInt(config->LimitedAvsyncMaxAudioBeyondVideo);
  settings.limited_max_extra_delay_ms = rtc::SaturatedCastToInt(config->LimitedAvsyncMaxExtraDelay);
  settings.trendline = config->EnableLimitedAvsyncTrendline;
  settings.relative_upperbound = config->EnableLimitedAvsyncRelativeUpperbound;
  settings.smooth_filter_length = rtc::SaturatedCastToInt(config->LimitedAvsyncSmoothFilterLength);
  settings.max_change_diff_ms = rtc::SaturatedCastToInt(config->LimitedAvsyncMaxChangeDiffMs);
  settings.trend_window_size = rtc::SaturatedCastToInt(config->LimitedAvsyncTrendWindowSize);
  settings.trend_slope_threshold = config->LimitedAvsyncTrendSlopeThreshold;
  settings.trend_confidence_count = rtc::SaturatedCastToInt(config->LimitedAvsyncTrendConfidenceCount);
  return settings;
}

namespace {

// Only the largest change per run is corrected here. A filter of no length and a window of no
// length are handled where they are used.
StreamSynchronization::Settings Sanitized(StreamSynchronization::Settings settings) {
  // -M..M would be an empty range; clamping into it is undefined.
  if (settings.max_change_diff_ms < 0) {
    RTC_LOG(LS_WARNING) << "[AV_SYNC] limited_avsync_max_change_diff_ms_="
                        << settings.max_change_diff_ms << " is negative, using 0";
    settings.max_change_diff_ms = 0;
  }
  return settings;
}

}  // namespace

// Delegates with the global configuration as its settings.
StreamSynchronization::StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id)
    : StreamSynchronization(video_stream_id, audio_stream_id, Settings::FromGlobalConfig()) {}

// settings_ is const and sanitized once here. base_target_delay_ms_ keeps its initializer of 0.
StreamSynchronization::StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id,
                                             const Settings& settings)
    : settings_(Sanitized(settings)),
      video_stream_id_(video_stream_id),
      audio_stream_id_(audio_stream_id) {
  // Logs one line per instance; a unit test counts it.
  LogSettings();
}

// Only the active variant's values are printed. The limited branch prints
// limited_max_extra_delay_ms under the label max_sync_drag_down_tolerance_.
void StreamSynchronization::LogSettings() const {
  if (settings_.limited) {
    RTC_LOG(LS_INFO) << "[AV_SYNC] enable_limited_avsync_=true, "
                     << ", max_sync_drag_down_tolerance_=" << settings_.limited_max_extra_delay_ms
                     << ", max_delay_diff_video_beyond_audio_="
                     << settings_.limited_max_video_beyond_audio_ms
                     << ", max_delay_diff_audio_beyond_video_="
                     << settings_.limited_max_audio_beyond_video_ms
                     << ", enable_limited_avsync_trendline_=" << BoolText(settings_.trendline)
                     << ", enable_limited_avsync_relative_upperbound_="
                     << BoolText(settings_.relative_upperbound)
                     << ", limited_avsync_smooth_filter_length_=" << settings_.smooth_filter_length
                     << ", limited_avsync_max_change_diff_ms_=" << settings_.max_change_diff_ms
                     << ", limited_avsync_trend_window_size_=" << settings_.trend_window_size
                     << ", limited_avsync_trend_slope_threshold_="
                     << settings_.trend_slope_threshold
                     << ", limited_avsync_trend_confidence_count_="
                     << settings_.trend_confidence_count;
  } else {
    RTC_LOG(LS_INFO) << "[SYNC_DEBUG] enable_limited_avsync_=false, use v1, "
                     << ", max_sync_drag_down_tolerance_=" << settings_.max_sync_drag_down_ms
                     << ", max_delay_diff_video_beyond_audio_="
                     << settings_.max_video_beyond_audio_ms
                     << ", max_delay_diff_audio_beyond_video_="
                     << settings_.max_audio_beyond_video_ms;
  }
}

bool StreamSynchronization::ComputeRelativeDelay(Measurements& audio_measurement,
                                                 Measurements& video_measurement,
                                                 int* relative_delay_ms) {
  int64_t audio_last_capture_time_ms = 0;
  // When either estimate fails, the function returns false and *relative_delay_ms is not touched.
  if (!audio_measurement.rtp_to_ntp.Estimate(audio_measurement.latest_timestamp,
                                             &audio_last_capture_time_ms)) {
    return false;
  }
  int64_t video_last_capture_time_ms = 0;
  if (!video_measurement.rtp_to_ntp.Estimate(video_measurement.latest_timestamp,
                                             &video_last_capture_time_ms)) {
    return false;
  }
  // Only the video capture time is checked for sign.
  if (video_last_capture_time_ms < 0) return false;
  // Positive: video arrived later than audio, relative to their captures.
  // The estimates extrapolate remote reports: a line fitted to implausible
  // ones can give any 64-bit value, so the arithmetic refuses to wrap.
  int64_t capture_diff_ms = 0;
  int64_t receive_diff_ms = 0;
  int64_t relative = 0;
  // Worked example: video captured at 1000 and audio at 960 (difference 40), video received at
  // 1100 and audio at 1000 (difference 100), so relative = 100 − 40 = 60.
  if (__builtin_sub_overflow(video_last_capture_time_ms, audio_last_capture_time_ms,
                             &capture_diff_ms) ||
      __builtin_sub_overflow(video_measurement.latest_receive_time_ms,
                             audio_measurement.latest_receive_time_ms, &receive_diff_ms) ||
      __builtin_sub_overflow(receive_diff_ms, capture_diff_ms, &relative)) {
    return false;
  }
  // Both bounds are inclusive, so exactly ±10000 ms is accepted.
  if (relative > kMaxDeltaDelayMs || relative < -kMaxDeltaDelayMs) return false;
  *relative_delay_ms = static_cast<int>(relative);
  return true;
}

bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* total_audio_delay_target_ms,
                                          int* total_video_delay_target_ms) {
  // In-out parameter: on entry it holds the current video delay, and on a true return it holds the
  // new video target.
  const int current_video_delay_ms = *total_video_delay_target_ms;
  // Saturated: the delays come from the streams and are not trusted.
  const int diff_ms = rtc::SaturatedCastToInt(int64_t{relative_delay_ms} - current_audio_delay_ms +
                                              current_video_delay_ms);
  // Filters as (D + 3 × avg) / 4, truncated toward zero. The sum is done in 64 bits, so 3 × avg
  // cannot overflow. Starting from avg 0, D = 400 gives 100.
  avg_diff_ms_ = static_cast<int>((int64_t{diff_ms} + int64_t{kFilterLength - 1} * avg_diff_ms_) /
                                  kFilterLength);
  // A tolerated average returns without resetting avg_diff_ms_, so the filter keeps accumulating
  // and both targets stay as they were. With the default 80, an average of 80 returns here and 81
  // goes on.
  if (avg_diff_ms_ >= 0 && avg_diff_ms_ <= settings_.max_audio_beyond_video_ms) return false;
  if (avg_diff_ms_ < 0 && -int64_t{avg_diff_ms_} <= settings_.max_video_beyond_audio_ms) {
    return false;
  }

  // The average is cut to the drag-down bound T, so 1000 becomes 600 with the default. Taking the
  // magnitude in 64 bits keeps INT_MIN from overflowing.
  int avg = avg_diff_ms_;
  const int bound = settings_.max_sync_drag_down_ms;
  if (std::abs(int64_t{avg}) > bound) avg = avg > 0 ? bound : -bound;
  // Once the code acts, the filter starts from zero on the next run.
  avg_diff_ms_ = 0;
  // Examples: 600 / 2 = 300, clamped to 80; 81 / 2 = 40. A diff of 0 takes the else branch, where
  // it changes nothing.
  const int diff = Clamp(avg / 2, -kMaxChangeMs, kMaxChangeMs);

  if (diff > 0) {
    // Video is behind: take video's extra delay down first, else add to audio.
    if (video_delay_.extra_ms > base_target_delay_ms_) {
      // For example, a video extra of 80 with diff 50 becomes 30, and audio returns to base.
      video_delay_.extra_ms = std::max(base_target_delay_ms_, video_delay_.extra_ms - diff);
      audio_delay_.extra_ms = base_target_delay_ms_;
    } else {
      audio_delay_.extra_ms += diff;
      video_delay_.extra_ms = base_target_delay_ms_;
    }
  } else {
    // Audio is behind: take audio's extra delay down first, else add to video.
    if (audio_delay_.extra_ms > base_target_delay_ms_) {
      // Here diff ≤ 0, so adding it shrinks audio's extra delay.
      audio_delay_.extra_ms += diff;
      video_delay_.extra_ms = base_target_delay_ms_;
    } else {
      // Subtracting a non-positive diff grows video's extra; the max keeps it at or above base.
      video_delay_.extra_ms = std::max(base_target_delay_ms_, video_delay_.extra_ms - diff);
      audio_delay_.extra_ms = base_target_delay_ms_;
    }
  }

  // Only one stream moves per run; the other keeps its last target.
  int new_video_delay_ms = video_delay_.extra_ms > base_target_delay_ms_ ? video_delay_.extra_ms
                                                                           : video_delay_.last_ms;
  // The target is at least the stream's extra delay and at most base + 10000 ms.
  new_video_delay_ms = std::max(new_video_delay_ms, video_delay_.extra_ms);
  new_video_delay_ms = std::min(new_video_delay_ms, base_target_delay_ms_ + kMaxDeltaDelayMs);

  int new_audio_delay_ms = audio_delay_.extra_ms > base_target_delay_ms_ ? audio_delay_.extra_ms
                                                                           : audio_delay_.last_ms;
  new_audio_delay_ms = std::max(new_audio_delay_ms, audio_delay_.extra_ms);
  new_audio_delay_ms = std::min(new_audio_delay_ms, base_target_delay_ms_ + kMaxDeltaDelayMs);

  // The targets are kept so that the next run can reuse them for a stream whose extra delay has
  // dropped back to base.
  video_delay_.last_ms = new_video_delay_ms;
  audio_delay_.last_ms = new_audio_delay_ms;
  *total_video_delay_target_ms = new_video_delay_ms;
  *total_audio_delay_target_ms = new_audio_delay_ms;
  return true;
}

// Reached only from the limited variant, when trendline is on and the earlier branches have not
// applied; short-circuiting means the window is fed only on those runs.
bool StreamSynchronization::CheckTrend(int diff_ms) {
  trend_samples_.push_back(diff_ms);
  // A window of no length (the configuration may say so) holds nothing.
  while (!trend_samples_.empty() &&
         static_cast<int64_t>(trend_samples_.size()) > settings_.trend_window_size) {
    trend_samples_.pop_front();
  }
  // With fewer than two samples the function returns before the repeat counter or the last trend
  // are touched.
  if (trend_samples_.size() < 2) return false;

  // A missing slope (LeastSquaresSlope gives none for fewer than two points) counts as no trend.
  const absl::optional<double> slope =
      stream_synchronization_internal::LeastSquaresSlope(trend_samples_);
  int trend = kNoTrend;
  if (slope) {
    // Uses the average already updated in this run. A positive average with a falling slope means
    // audio can come down; a non-positive average with a rising slope means video can come down.
    if (avg_diff_ms_ >= 1 && *slope < -settings_.trend_slope_threshold) {
      trend = kTrendAudioDown;
    } else if (avg_diff_ms_ <= 0 && *slope > settings_.trend_slope_threshold) {
      trend = kTrendVideoDown;
    }
  }
  // The first run of a new trend sets the count to 0, so with K = 3 the same trend must appear in
  // four runs in a row; with K = 1 it takes two, and with K = 0 one.
  if (trend == kNoTrend) {
    trend_repeat_count_ = 0;
    last_trend_ = kNoTrend;
  } else if (trend == last_trend_) {
    ++trend_repeat_count_;
  } else {
    trend_repeat_count_ = 0;
    last_trend_ = trend;
  }
  return trend_repeat_count_ >= settings_.trend_confidence_count;
}

bool StreamSynchronization::ComputeDelaysLimited(int relative_delay_ms,
                                                 int current_audio_delay_ms,
                                                 int* total_audio_delay_target_ms,
                                                 int* total_video_delay_target_ms) {
  const int current_video_delay_ms = *total_video_delay_target_ms;
  const int diff_ms = rtc::SaturatedCastToInt(int64_t{relative_delay_ms} - current_audio_delay_ms +
                                              current_video_delay_ms);
  // Filters as ((L − 1) × avg + D) / L in 64 bits. With L = 16 and avg 0, D = 1600 gives 100. A
  // length of 0 or less forces the average to 0.
  const int64_t length = settings_.smooth_filter_length;
  // A filter of no length holds nothing.
  avg_diff_ms_ = length <= 0 ? 0
                             : static_cast<int>(((length - 1) * avg_diff_ms_ + diff_ms) / length);
  const int avg = avg_diff_ms_;
  const int max_change = settings_.max_change_diff_ms;
  // max_change is at least 0 after Sanitized, so the clamp range is never empty.
  const int diff = Clamp(avg / 2, -max_change, max_change);
  const int base = base_target_delay_ms_;

  if (avg >= 1) {
    if (video_delay_.extra_ms > base) {
      // Since avg ≥ 1 here, diff ≥ 0 (it is 0 when avg is 1), so video's extra delay shrinks; the
      // clamps at the end keep it at or above base.
      video_delay_.extra_ms = AddSaturated(video_delay_.extra_ms, -int64_t{diff});
      audio_delay_.extra_ms = base;
    } else if (settings_.trendline && CheckTrend(diff_ms) && audio_delay_.extra_ms > base &&
               int64_t{audio_delay_.extra_ms} - diff > avg) {
      // The difference is shrinking by itself: give back audio's extra delay.
      audio_delay_.extra_ms = AddSaturated(audio_delay_.extra_ms, -int64_t{diff});
      video_delay_.extra_ms = base;
    } else {
      // Audio is delayed by half the amount beyond the tolerance, capped at M, or by base (0) when
      // that half is not positive. With a tolerance of 80: avg 200 gives 60, avg 100 gives 10, avg
      // 50 gives 0.
      const int64_t half = (int64_t{avg} - settings_.limited_max_audio_beyond_video_ms) / 2;
      const int step = half > base ? static_cast<int>(std::min<int64_t>(half, max_change)) : base;
      audio_delay_.extra_ms = AddSaturated(audio_delay_.extra_ms, step);
      // With the relative upper bound on, audio's extra delay never exceeds the current average.
      if (settings_.relative_upperbound) audio_delay_.extra_ms = std::min(audio_delay_.extra_ms, avg);
    }
  } else {
    if (audio_delay_.extra_ms > base) {
      // Here diff ≤ 0, so audio's extra delay shrinks.
      audio_delay_.extra_ms = AddSaturated(audio_delay_.extra_ms, diff);
      video_delay_.extra_ms = base;
    } else if (settings_.trendline && CheckTrend(diff_ms) && video_delay_.extra_ms > base &&
               int64_t{video_delay_.extra_ms} + diff > -int64_t{avg}) {
      // Here diff ≤ 0, so video's extra delay shrinks.
      video_delay_.extra_ms = AddSaturated(video_delay_.extra_ms, diff);
      audio_delay_.extra_ms = base;
    } else {
      // With a tolerance of 80: avg −200 gives −60, so video grows by 60; avg −50 gives 15, capped
      // at 0, so no change; avg −500 gives −210, below −M, so video grows by 80.
      const int64_t half = (int64_t{settings_.limited_max_video_beyond_audio_ms} + avg) / 2;
      const int step = half > -max_change ? static_cast<int>(std::min<int64_t>(half, base))
                                          : -max_change;
      video_delay_.extra_ms = AddSaturated(video_delay_.extra_ms, -int64_t{step});
      // Video's extra delay is capped at the magnitude of the average.
      if (settings_.relative_upperbound) {
        video_delay_.extra_ms =
            rtc::SaturatedCastToInt(std::min<int64_t>(video_delay_.extra_ms, -int64_t{avg}));
      }
    }
  }

  // Video's extra delay is clamped to [base, max_extra]. Audio's is only capped from above and can
  // stay below base, but its target is still lifted to base.
  const int max_extra = settings_.limited_max_extra_delay_ms;
  video_delay_.extra_ms = std::min(max_extra, std::max(video_delay_.extra_ms, base));
  const int new_video_delay_ms = std::min(std::max(video_delay_.extra_ms, base), base + kMaxDeltaDelayMs);
  audio_delay_.extra_ms = std::min(max_extra, audio_delay_.extra_ms);
  const int new_audio_delay_ms = std::min(std::max(audio_delay_.extra_ms, base), base + kMaxDeltaDelayMs);

  // The last targets are kept just as the standard variant keeps them.
  video_delay_.last_ms = new_video_delay_ms;
  audio_delay_.last_ms = new_audio_delay_ms;
  *total_video_delay_target_ms = new_video_delay_ms;
  *total_audio_delay_target_ms = new_audio_delay_ms;
  return true;
}

}  // namespace vrtc
