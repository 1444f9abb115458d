/*
 * Two render queues sit between decoding and display. VideoRenderFrames keeps frames in arrival
 * order, refuses late, far-future or out-of-order render times, and releases what is due at render
 * time minus the render delay, keeping only the newest due frame. VideoRenderFramesV2 orders
 * frames by 16-bit id, calls RenderDecision on every insert to hold, release or refuse, and sizes
 * the cushion it keeps from renderer stall statistics. Both count releases and drops until
 * TakeRenderStats reports and clears them, and both destructors add still-queued frames to the
 * drops recorded in a histogram.
 */
#include "modules/video_coding/video_render_frames.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// A frame whose render time is more than this far behind the clock is refused, but only when the
// queue already holds frames.
constexpr int64_t kOldRenderTimestampMs = 500;
// Render times more than this far ahead of the clock are refused.
constexpr int64_t kFutureRenderTimestampMs = 10000;
// Wait returned by MsUntilNextRelease when nothing is queued.
constexpr uint32_t kEventMaxWaitTimeMs = 100;
// Only a logging threshold for the first queue; it never limits the queue's size.
constexpr size_t kMaxStoredFramesLogThreshold = 100;
constexpr uint32_t kMinRenderDelayMs = 10;
constexpr uint32_t kMaxRenderDelayMs = 500;
// Rate reported by the first queue's first TakeRenderStats, before any interval exists.
constexpr int kInitialRenderRateFps = 10;
// A release this much before the block threshold still counts as a stall
// being avoided: render now.
constexpr int64_t kReleaseMarginMs = 15;
// Once a stats read spans more than this, the next read asks the block statistic to reset and
// start a fresh window.
constexpr int64_t kBlockStatsWindowMs = 10000;
// Shortest gap between releases when the queue is above its target.
constexpr int64_t kMinReleaseIntervalMs = 11;
// Frames allowed above the target before new frames are refused.
constexpr int kOverCapacityMargin = 20;
// Hold-delay samples after which the running average starts over.
constexpr int64_t kMaxHoldDelaySamples = 1000;
// Used when the configured ratio threshold is zero, negative or NaN.
constexpr float kDefaultBlockRatioThreshold = 5.0f;

// Out-of-range delays fall back to the minimum instead of being clamped: 600 gives 10, not 500.
uint32_t EnsureValidRenderDelay(uint32_t render_delay) {
  return render_delay < kMinRenderDelayMs || render_delay > kMaxRenderDelayMs ? kMinRenderDelayMs
                                                                              : render_delay;
}

Clock* ClockOrSystem(Clock* clock) { return clock != nullptr ? clock : Clock::SystemInstance(); }

const VexoGlobalConfig& ConfigOrInstance(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *VexoGlobalConfig::GetInstance();
}

// A null histogram only skips the histogram; the log line is still written with the saturated
// count.
void RecordDroppedFrames(int64_t dropped) {
  const int count = rtc::SaturatedCastToInt(dropped);
  if (MetricsHistogram* histogram =
          GetCountsHistogram("VRTC.Video.DroppedFrames.RenderQueue", 1, 1000, 50)) {
    histogram->Add(count);
  }
  RTC_LOG(LS_SENSITIVE) << "VRTC.Video.DroppedFrames.RenderQueue " << count;
}

float CheckedBlockRatioThreshold(double configured) {
  // Zero or less would divide the stall cost by zero.
  if (!(configured > 0)) {
    RTC_LOG(LS_WARNING) << "[SPR] spr_block_ratio_threshold " << configured
                        << " is not positive, using " << kDefaultBlockRatioThreshold;
    return kDefaultBlockRatioThreshold;
  }
  return static_cast<float>(configured);
}

// Floor on the paced release rate, in releases per second: the percentage of time not stalled
// times the number of threshold-length stalls per second. With a 200 ms threshold and ratio 5,
// 1000 / 200 = 5 and 95 x 5 / 100 = 4.75, giving 4. Thresholds above 1000 ms, zero or negative
// give 0 per second, and any result under 3 becomes 2. The rate is therefore never zero, and
// RenderDecision divides by it.
uint16_t MinReleaseRate(float ratio_threshold, int64_t block_threshold_ms) {
  const int64_t per_second = block_threshold_ms > 0 ? 1000 / block_threshold_ms : 0;
  const int rate = rtc::SaturatedDoubleToInt((100.0f - ratio_threshold) *
                                             static_cast<float>(per_second) / 100.0f);
  return static_cast<uint16_t>(rate < 3 ? 2 : std::min(rate, 65535));
}

}  // namespace

VideoRenderFrames::VideoRenderFrames(uint32_t render_delay_ms, Clock* clock)
    : clock_(ClockOrSystem(clock)), render_delay_ms_(EnsureValidRenderDelay(render_delay_ms)) {}

// Frames still queued at destruction count as dropped, so the recorded total covers every frame
// not rendered since the last TakeRenderStats.
VideoRenderFrames::~VideoRenderFrames() {
  frames_dropped_ += static_cast<int64_t>(incoming_frames_.size());
  RecordDroppedFrames(frames_dropped_);
}

// Render times must not decrease; an equal render time is accepted. Each refusal counts as a drop
// and returns -1, and success returns the new queue length.
int32_t VideoRenderFrames::InsertFrame(VideoFrame frame) {
  const int64_t now_ms = clock_->NowMs();
  const int64_t render_time_ms = frame.render_time_ms();
  // An empty queue accepts a frame however late it is; that frame is then due at once.
  if (!incoming_frames_.empty() && render_time_ms + kOldRenderTimestampMs < now_ms) {
    RTC_LOG(LS_WARNING) << "Too old frame, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return -1;
  }
  if (render_time_ms > now_ms + kFutureRenderTimestampMs) {
    RTC_LOG(LS_WARNING) << "Frame too long into the future, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return -1;
  }
  if (render_time_ms < last_render_time_ms_) {
    RTC_LOG(LS_WARNING) << "Frame scheduled out of order, render_time=" << render_time_ms
                        << ", latest=" << last_render_time_ms_;
    ++frames_dropped_;
    return -1;
  }
  // Refused frames never move this, so it only rises.
  last_render_time_ms_ = render_time_ms;
  incoming_frames_.emplace_back(std::move(frame));
  if (incoming_frames_.size() > kMaxStoredFramesLogThreshold) {
    RTC_LOG(LS_WARNING) << "Stored incoming frames: " << incoming_frames_.size();
  }
  return static_cast<int32_t>(incoming_frames_.size());
}

absl::optional<VideoFrame> VideoRenderFrames::TakeFrameToRender() {
  absl::optional<VideoFrame> render_frame;
  // Several due frames: only the newest is shown, the others count as dropped.
  while (!incoming_frames_.empty() && MsUntilNextRelease() == 0) {
    // The previous candidate is replaced, so it counts as a drop: three due frames give two drops
    // and the third is returned.
    if (render_frame) ++frames_dropped_;
    render_frame = std::move(incoming_frames_.front());
    incoming_frames_.pop_front();
    // Every popped frame counts as released, including the ones then dropped, so the reported rate
    // covers all due frames.
    ++frames_released_;
  }
  return render_frame;
}

uint32_t VideoRenderFrames::MsUntilNextRelease() {
  if (incoming_frames_.empty()) return kEventMaxWaitTimeMs;
  // Due time is render time minus the render delay: a frame rendering at now + 50 with a 10 ms
  // delay is 40 ms away, and overdue frames give 0.
  const int64_t time_to_release = incoming_frames_.front().render_time_ms() - render_delay_ms_ -
                                  clock_->NowMs();
  return time_to_release < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(time_to_release, UINT32_MAX));
}

RenderStats VideoRenderFrames::TakeRenderStats() {
  const int64_t now_ms = clock_->NowMs();
  RenderStats stats;
  // A zero last_stats_time_ms_ means no earlier call.
  if (last_stats_time_ms_ == 0) {
    stats.render_rate_fps = kInitialRenderRateFps;
  } else {
    // Floating division: calls less than a second apart are ordinary.
    const double elapsed_s = static_cast<double>(now_ms - last_stats_time_ms_) / 1000.0;
    stats.render_rate_fps =
        elapsed_s > 0 ? rtc::SaturatedDoubleToInt(frames_released_ / elapsed_s) : 0;
  }
  stats.frames_dropped = rtc::SaturatedCastToInt(frames_dropped_);
  // This queue never holds frames back, so it has no hold delay to report.
  stats.average_hold_delay_ms = 0;
  // Counters restart so each report covers only the span since the previous one.
  frames_released_ = 0;
  frames_dropped_ = 0;
  last_stats_time_ms_ = now_ms;
  return stats;
}

VideoRenderFramesV2::VideoRenderFramesV2(uint32_t render_delay_ms, int max_cached_frames,
                                         std::shared_ptr<rtc::RenderBlockStat> block_stat,
                                         Clock* clock, const VexoGlobalConfig* config)
    : clock_(ClockOrSystem(clock)),
      render_delay_ms_(EnsureValidRenderDelay(render_delay_ms)),
      block_stat_(std::move(block_stat)),
      init_cached_frames_(ConfigOrInstance(config).SprInitCachedFrames),
      max_cached_frames_(max_cached_frames),
      block_threshold_ms_(ConfigOrInstance(config).SprBlockThresholdMs),
      block_ratio_threshold_(
          CheckedBlockRatioThreshold(ConfigOrInstance(config).SprBlockRatioThreshold)),
      min_release_rate_(MinReleaseRate(block_ratio_threshold_, block_threshold_ms_)),
      render_rate_counter_(1000, 1000) {
  RTC_LOG(LS_INFO) << "[SPR] Init VideoRenderFramesV2 with parameters:"
                   << " init_cached_frames_=" << init_cached_frames_
                   << ", max_cached_frames_=" << max_cached_frames_
                   << ", block_threshold_ms_=" << block_threshold_ms_
                   << ", block_ratio_threshold_=" << block_ratio_threshold_
                   << ", block_stat_=" << (block_stat_ ? "valid" : "null");
}

VideoRenderFramesV2::~VideoRenderFramesV2() {
  // Same accounting as the first queue: undelivered frames are reported as drops.
  frames_dropped_ += static_cast<int64_t>(frames_.size());
  RecordDroppedFrames(frames_dropped_);
}

int32_t VideoRenderFramesV2::InsertFrame(VideoFrame frame) {
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  // A buffer that cannot give its pixels (a platform buffer whose planes are
  // unreadable) is a dropped frame, not one rendered from nothing.
  if (!i420) {
    RTC_LOG(LS_WARNING) << "Frame without readable pixels dropped, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kRenderDecisionOverCapacity;
  }
  // Queued frames keep the I420 view, so whatever is released has readable planes.
  frame.set_video_frame_buffer(i420);
  const int64_t now_ms = clock_->NowMs();
  const int64_t render_time_ms = frame.render_time_ms();
  // Unlike the first queue, there is no render-time order check; release order comes from ids.
  if (!frames_.empty() && render_time_ms + kOldRenderTimestampMs < now_ms) {
    RTC_LOG(LS_WARNING) << "[SPR] Drop too old frame, timestamp=" << frame.timestamp();
    ++frames_dropped_;
    return kRenderDecisionOverCapacity;
  }
  if (render_time_ms > now_ms + kFutureRenderTimestampMs) {
    RTC_LOG(LS_WARNING) << "[SPR] Drop frame too long into the future, timestamp="
                        << frame.timestamp();
    ++frames_dropped_;
    return kRenderDecisionOverCapacity;
  }
  // The decision is taken before the frame is stored, so it sees the queue size without this
  // frame.
  const int decision = RenderDecision(now_ms);
  // A refused frame is discarded without counting in frames_dropped_.
  if (decision == kRenderDecisionOverCapacity) return decision;
  // Only held frames are marked, so only they add a nonzero hold delay when released.
  if (decision == kRenderDecisionHold) frame.set_render_queue_timed(true);
  frame.set_render_queue_time_ms(now_ms);
  // The id is the map key; on a duplicate the stored frame stays and the decision is still
  // returned.
  const uint16_t id = frame.id();
  frames_.emplace(id, std::move(frame));  // a duplicate id is not stored
  return decision;
}

int VideoRenderFramesV2::RenderDecision(int64_t now_ms) {
  if (now_ms == 0) now_ms = clock_->NowMs();
  render_rate_ = static_cast<uint16_t>(render_rate_counter_.Rate(now_ms).value_or(0));
  // Before any release last_release_time_ms_ is 0, so the span is the whole clock value and the
  // first frame renders at once.
  const int64_t since_release_ms = now_ms - last_release_time_ms_;
  // A long gap since the last release returns at once, before stats are read, so target and rates
  // keep their previous values; with a 200 ms threshold that is more than 185 ms.
  if (since_release_ms > block_threshold_ms_ - kReleaseMarginMs) return kRenderDecisionRender;

  // The reset flag uses the elapsed time from the previous read, so the window restarts after a
  // read spanning more than 10 s.
  if (block_stat_) {
    block_stat_->GetStats(&block_elapsed_ms_, &block_time_ms_, &block_count_,
                          &block_loss_fraction_,
                          /*reset=*/block_elapsed_ms_ > kBlockStatsWindowMs);
  }
  // Percentage of the window spent stalled: 500 ms out of 10000 ms gives 5.
  const float ratio = block_count_ != 0 && block_elapsed_ms_ != 0
                          ? static_cast<float>(block_time_ms_) * 100.0f /
                                static_cast<float>(block_elapsed_ms_)
                          : 0.0f;
  // Averages follow rising values with weight 1/4 and falling ones with 1/16, so the cushion grows
  // fast and shrinks slowly. Average 0 with a 40 ms stall gives 10; average 40 with no stalls
  // gives 600 / 16 = 37.
  if (block_elapsed_ms_ > 1000 || ratio > smoothed_block_ratio_) {
    const uint32_t current = block_count_ != 0 ? block_time_ms_ / block_count_ : 0;
    last_block_duration_ = current;
    average_block_duration_ms_ = average_block_duration_ms_ < current
                                     ? (3 * average_block_duration_ms_ + current) / 4
                                     : (15 * average_block_duration_ms_ + current) / 16;
    smoothed_block_ratio_ = ratio > smoothed_block_ratio_
                                ? (ratio + 3 * smoothed_block_ratio_) * 0.25f
                                : (ratio + 15 * smoothed_block_ratio_) * 0.0625f;
  }
  // With smoothed ratio 10, ratio threshold 5 and a 200 ms average stall, cost is 400. A 200 ms
  // block threshold then gives a target of 400 / 200 + 1 = 3 frames, capped at max_cached_frames_.
  // Without a block statistic every input stays 0 and the target is 1.
  cost_ = static_cast<int64_t>(smoothed_block_ratio_ / block_ratio_threshold_ *
                               static_cast<float>(average_block_duration_ms_));
  const int64_t target =
      std::min<int64_t>((block_threshold_ms_ > 0 ? cost_ / block_threshold_ms_ : 0) + 1,
                        max_cached_frames_);
  target_cached_frames_ = static_cast<uint16_t>(target);
  const int64_t size = static_cast<int64_t>(frames_.size());
  queued_frames_snapshot_ = static_cast<uint16_t>(size);
  // Paces two releases per second faster for each frame of surplus. Rate 1 with one frame queued
  // and target 1 gives max(4, 1) = 4 when the minimum is 4.
  adjusted_release_rate_ = std::max<uint16_t>(
      min_release_rate_,
      static_cast<uint16_t>(render_rate_ + 2 * (static_cast<int>(size) - static_cast<int>(target))));

  // The size checks run in this order: below target holds, far above refuses, and above target
  // releases once 11 ms have passed.
  if (size < target) return kRenderDecisionHold;
  if (size > target + kOverCapacityMargin) return kRenderDecisionOverCapacity;
  if (size > target && since_release_ms >= kMinReleaseIntervalMs) return kRenderDecisionRender;
  // Otherwise release after the paced interval: at rate 4, after more than 125 ms.
  return since_release_ms > 500 / adjusted_release_rate_ ? kRenderDecisionRender
                                                         : kRenderDecisionHold;
}

std::map<uint16_t, VideoFrame>::iterator VideoRenderFramesV2::NextFrame() {
  // With no release yet, the smallest id goes first.
  if (!last_released_id_ || frames_.empty()) return frames_.begin();
  // Ids after the last released one come first, in order, then those at or
  // before it (reordered stragglers).
  auto after = frames_.upper_bound(*last_released_id_);
  // After 65534 with 0, 1 and 65535 queued, 65535 comes first, then the wrap to 0 and then 1.
  return after != frames_.end() ? after : frames_.begin();
}

// Checks neither render time nor the render decision; any queued frame is released on each call.
absl::optional<VideoFrame> VideoRenderFramesV2::TakeFrameToRender() {
  if (frames_.empty()) return absl::nullopt;
  const int64_t now_ms = clock_->NowMs();
  auto next = NextFrame();
  VideoFrame frame = std::move(next->second);
  frames_.erase(next);
  ++frames_released_;
  render_rate_counter_.Update(1, now_ms);
  // The interval is 0 for the first release.
  last_release_interval_ms_ = last_release_time_ms_ != 0 ? now_ms - last_release_time_ms_ : 0;
  last_release_time_ms_ = now_ms;
  last_released_id_ = frame.id();

  // Frames released without a hold add 0 but still count, which pulls the average down.
  const int64_t hold_delay_ms =
      frame.render_queue_timed() ? now_ms - frame.render_queue_time_ms() : 0;
  // The running sum starts over after 1000 samples or when adding would overflow int64.
  if (hold_delay_count_ >= kMaxHoldDelaySamples ||
      hold_delay_total_ms_ > std::numeric_limits<int64_t>::max() - hold_delay_ms) {
    hold_delay_total_ms_ = 0;
    hold_delay_count_ = 0;
  }
  hold_delay_total_ms_ += hold_delay_ms;
  ++hold_delay_count_;
  return frame;
}

uint32_t VideoRenderFramesV2::MsUntilNextRelease() {
  if (frames_.empty()) return kEventMaxWaitTimeMs;
  const int64_t time_to_release =
      NextFrame()->second.render_time_ms() - render_delay_ms_ - clock_->NowMs();
  // Unlike the first queue, an overdue frame gives 10 ms rather than 0.
  return time_to_release < 0 ? 10u
                             : static_cast<uint32_t>(std::min<int64_t>(time_to_release, UINT32_MAX));
}

uint32_t VideoRenderFramesV2::AverageHoldDelayMs(bool reset) {
  // Integer mean of the hold delays since the last reset, then clamped into uint32 range.
  const int64_t average = hold_delay_count_ != 0 ? hold_delay_total_ms_ / hold_delay_count_ : 0;
  if (reset) {
    hold_delay_total_ms_ = 0;
    hold_delay_count_ = 0;
  }
  return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(average, UINT32_MAX)));
}

RenderStats VideoRenderFramesV2::TakeRenderStats() {
  const int64_t now_ms = clock_->NowMs();
  RenderStats stats;
  // A second report in the same millisecond gives 0 rather than dividing by zero.
  if (now_ms == last_stats_time_ms_) {
    stats.render_rate_fps = 0;
  } else if (last_stats_time_ms_ != 0) {
    stats.render_rate_fps = rtc::SaturatedDoubleToInt(
        frames_released_ / (static_cast<double>(now_ms - last_stats_time_ms_) / 1000.0));
  } else {
    // First report: with no interval yet, use the rate statistic's last-second count.
    stats.render_rate_fps =
        static_cast<int32_t>(std::min<uint32_t>(render_rate_counter_.Rate(now_ms).value_or(0),
                                                INT32_MAX));
  }
  stats.frames_dropped = rtc::SaturatedCastToInt(frames_dropped_);
  // Reading the stats also resets the hold-delay average.
  stats.average_hold_delay_ms = AverageHoldDelayMs(true);
  frames_released_ = 0;
  frames_dropped_ = 0;
  last_stats_time_ms_ = now_ms;
  return stats;
}

}  // namespace vrtc
