/*
 * Works out when each received video frame should be rendered and how long decoding may still
 * wait, all under one recursive lock. Incoming RTP timestamps feed a timestamp extrapolator that
 * maps them to local time, and decode durations feed a codec timer. SetJitterDelay and
 * UpdateCurrentDelay move the current delay towards the target, which is jitter plus required
 * decode time plus render delay, and at least the minimum playout delay. RenderTimeMs adds the
 * current delay, clamped to the playout bounds, to the extrapolated time. With pacing on,
 * UpdateSourceFrameRate and SetLastDeliveryTime supply the buffer size, source rate and last
 * delivery time that can push a thin buffer's render times apart. A slave instance uses its
 * master's extrapolator without owning it, so the master must outlive it.
 */
#include "modules/video_coding/timing.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {
namespace {
// Restored by Reset as well as set at construction.
constexpr int kDefaultRenderDelayMs = 10;
// Set only here: Reset leaves the maximum playout delay as it is.
constexpr int kDefaultMaxPlayoutDelayMs = 5000;
// The rate assumed while the buffered frames give no usable span.
constexpr int kDefaultSourceFps = 8;
// LogState prints at most once per this interval, measured on clock_.
constexpr int64_t kStateLogIntervalMs = 10000;

// A null config falls back to the process-wide instance; every constructor initializer calls this
// again, and nothing reads the config after construction.
const VexoGlobalConfig& ConfigOrInstance(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *VexoGlobalConfig::GetInstance();
}

// Clamps 64-bit sums to the int range instead of letting them wrap.
int SaturatedInt(int64_t value) { return rtc::SaturatedCastToInt(value); }
}  // namespace

// A fresh extrapolator is created and owned only without a master, and it starts from the clock's
// current time. The jitter floor and all pacing settings are read once here and never change
// afterwards.
VCMTiming::VCMTiming(Clock* clock, VCMTiming* master_timing, const VexoGlobalConfig* config)
    : clock_(clock),
      owns_extrapolator_(master_timing == nullptr),
      ts_extrapolator_(master_timing == nullptr ? new TimestampExtrapolator(clock->NowMs())
                                                : master_timing->ts_extrapolator_),
      codec_timer_(new VCMCodecTimer()),
      render_delay_ms_(kDefaultRenderDelayMs),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(kDefaultMaxPlayoutDelayMs),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      jitter_delay_floor_ms_(SaturatedInt(ConfigOrInstance(config).VideoJitbufBaseDelay)),
      num_decoded_frames_(0),
      smooth_render_timing_(ConfigOrInstance(config).EnableVcmSmoothRenderTime.load()),
      max_pacing_step_ms_(ConfigOrInstance(config).VcmMaxWaitForFrameMs),
      completion_ratio_threshold_(ConfigOrInstance(config).FrameBufferCompletionRatioThreshold),
      max_source_fps_(ConfigOrInstance(config).VcmMaxSourceFpsEstimate),
      min_source_fps_(ConfigOrInstance(config).VcmMinSourceFpsEstimate) {}

VCMTiming::~VCMTiming() {
  // A shared extrapolator belongs to the master and is left alone.
  if (owns_extrapolator_) delete ts_extrapolator_;
}

// Replacing the codec timer drops all decode-time history, so the required decode time starts
// again from its warm-up. Through a shared pointer this also resets the master's extrapolator.
// num_decoded_frames_ is kept, so GetTimings still returns true.
void VCMTiming::Reset() {
  rtc::RecursiveLockScope scope(&lock_);
  ts_extrapolator_->Reset(clock_->NowMs());
  codec_timer_.reset(new VCMCodecTimer());
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_playout_delay_ms_ = 0;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
}

void VCMTiming::set_render_delay(int render_delay_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(int min_playout_delay_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  min_playout_delay_ms_ = min_playout_delay_ms;
}

void VCMTiming::set_max_playout_delay(int max_playout_delay_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  max_playout_delay_ms_ = max_playout_delay_ms;
}

void VCMTiming::SetJitterDelay(int jitter_delay_ms) {
  {
    rtc::RecursiveLockScope scope(&lock_);
    // The floor wins over smaller estimates: with a floor of 100, a jitter estimate of 20 is
    // stored as 100.
    const int delay = std::max(jitter_delay_ms, jitter_delay_floor_ms_);
    if (delay != jitter_delay_ms_) {
      jitter_delay_ms_ = delay;
      // The first estimate: start there instead of climbing from 0.
      if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
    }
  }
  // Called after the inner scope ends; LogState takes the recursive lock again itself.
  LogState();
}

void VCMTiming::LogState() {
  rtc::RecursiveLockScope scope(&lock_);
  // The lock stays held while the lambda runs, which TargetDelayInternal and RequiredDecodeTimeMs
  // rely on.
  rtc::RunRateLimited(
      &log_runs_, kStateLogIntervalMs,
      [this] {
        RTC_LOG(LS_INFO) << " [VJitter] current_delay_ms " << current_delay_ms_
                         << " target_delay_ms " << TargetDelayInternal() << " jitter_buffer_ms "
                         << jitter_delay_ms_ << " min_playout_delay_ms_" << min_playout_delay_ms_
                         << " render_delay_ms " << render_delay_ms_ << " max_decode_ms "
                         << RequiredDecodeTimeMs();
      },
      __FILE__, __LINE__, clock_->NowMs());
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  const int64_t target_delay_ms = TargetDelayInternal();
  // How late decoding started compared with the latest start that still meets the render time.
  // Example with no decode samples and render delay 10: render 1000 gives a latest start of 990,
  // so a decode at 1040 is 50 ms late.
  const int64_t delayed_ms =
      actual_decode_time_ms - (render_time_ms - RequiredDecodeTimeMs() - render_delay_ms_);
  // Early or on-time decodes leave the current delay unchanged.
  if (delayed_ms < 0) return;
  // The lateness is added and the sum is capped at the target: 100 + 50 gives 150, and 100 + 500
  // is cut to a target of 310.
  current_delay_ms_ =
      SaturatedInt(std::min<int64_t>(current_delay_ms_ + delayed_ms, target_delay_ms));
}

void VCMTiming::StopDecodeTimer(int32_t decode_time_ms, int64_t now_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  codec_timer_->AddTiming(decode_time_ms, now_ms);
  // Any recorded sample makes GetTimings return true.
  ++num_decoded_frames_;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  ts_extrapolator_->Update(now_ms, time_stamp);
}

// Takes no lock; every caller already holds lock_.
bool VCMTiming::PacingActive() const { return smooth_render_timing_ && !screen_content_; }

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  rtc::RecursiveLockScope scope(&lock_);
  // Both bounds at 0 means render at once; the extrapolator is not consulted.
  if (min_playout_delay_ms_ == 0 && max_playout_delay_ms_ == 0) return 0;
  int64_t estimated_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  // -1 is the extrapolator's answer before it has seen any timestamp; the frame is then treated as
  // arriving now.
  if (estimated_ms == -1) estimated_ms = now_ms;
  // The minimum is applied first, so the maximum wins when the bounds cross. A current delay of
  // 300 becomes 400 with minimum 400, and 150 with maximum 150.
  int actual_delay = std::max(current_delay_ms_, min_playout_delay_ms_);
  actual_delay = std::min(actual_delay, max_playout_delay_ms_);
  int64_t render_ms = estimated_ms + actual_delay;

  // Each input must be nonzero. frames_buffered_ and source_frame_rate_ stay 0 until
  // UpdateSourceFrameRate runs with pacing on, and last_delivery_time_ms_ stays 0 until
  // SetLastDeliveryTime.
  if (PacingActive() && source_frame_rate_ != 0 && frames_buffered_ != 0 &&
      last_delivery_time_ms_ != 0) {
    // How much of the jitter delay the buffered frames cover; with a zero
    // jitter delay this is not finite and pacing stays off.
    const float ratio = (static_cast<float>(frames_buffered_) * 1000.0f /
                         static_cast<float>(source_frame_rate_)) /
                        static_cast<float>(jitter_delay_ms_);
    // A ratio at or below the threshold means the buffer is thin. Two frames at 20 fps cover 100
    // ms, which against a 200 ms jitter delay gives 0.5.
    if (ratio <= completion_ratio_threshold_) {
      // The jitter delay is spread evenly over the buffered frames, but no step exceeds the
      // configured maximum: 200 / 2 gives 100, while 2000 / 2 is cut to 500 in the tests.
      const int64_t step =
          std::min<int64_t>(jitter_delay_ms_ / static_cast<int64_t>(frames_buffered_),
                            max_pacing_step_ms_);
      // The paced time is never earlier than the plain render time.
      const int64_t candidate = std::max(last_delivery_time_ms_ + step, render_ms);
      // No frame is held more than the maximum step past the last delivery; this cap overrides the
      // plain render time when that lies further out.
      render_ms = candidate - last_delivery_time_ms_ > max_pacing_step_ms_
                      ? last_delivery_time_ms_ + max_pacing_step_ms_
                      : candidate;
    }
  }
  return render_ms;
}

// Takes no lock; callers hold lock_.
int VCMTiming::RequiredDecodeTimeMs() const {
  return SaturatedInt(codec_timer_->RequiredDecodeTimeMs());
}

int64_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  rtc::RecursiveLockScope scope(&lock_);
  // The time left before decoding must start: render at now + 100 with decode 17 and render delay
  // 10 leaves 73 ms. A negative result means the frame is late.
  return render_time_ms - (RequiredDecodeTimeMs() + now_ms + render_delay_ms_);
}

int VCMTiming::TargetVideoDelay() const {
  rtc::RecursiveLockScope scope(&lock_);
  return TargetDelayInternal();
}

// Callers must hold lock_. The maximum playout delay does not bound this target. Example: jitter
// 300, decode 0 and render 10 give 310, unless the minimum playout delay is larger.
int VCMTiming::TargetDelayInternal() const {
  return SaturatedInt(std::max<int64_t>(
      min_playout_delay_ms_,
      static_cast<int64_t>(jitter_delay_ms_) + RequiredDecodeTimeMs() + render_delay_ms_));
}

int VCMTiming::CurrentDelayMs() const {
  rtc::RecursiveLockScope scope(&lock_);
  return current_delay_ms_;
}

bool VCMTiming::GetTimings(int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                           int* jitter_buffer_ms, int* min_playout_delay_ms,
                           int* render_delay_ms) const {
  // One lock for all six outputs keeps them consistent with each other; every output is written
  // even when false is returned.
  rtc::RecursiveLockScope scope(&lock_);
  *max_decode_ms = RequiredDecodeTimeMs();
  *current_delay_ms = current_delay_ms_;
  *target_delay_ms = TargetDelayInternal();
  *jitter_buffer_ms = jitter_delay_ms_;
  *min_playout_delay_ms = min_playout_delay_ms_;
  *render_delay_ms = render_delay_ms_;
  return num_decoded_frames_ > 0;
}

void VCMTiming::SetTimingFrameInfo(const TimingFrameInfo& info) {
  rtc::RecursiveLockScope scope(&lock_);
  // Replaces any earlier info; nothing here clears it again, including reading it or Reset.
  timing_frame_info_.emplace(info);
}

absl::optional<TimingFrameInfo> VCMTiming::GetTimingFrameInfo() {
  rtc::RecursiveLockScope scope(&lock_);
  return timing_frame_info_;
}

void VCMTiming::UpdateSourceFrameRate(uint64_t frames_buffered, int64_t picture_id_span,
                                      uint32_t newest_timestamp, uint32_t oldest_timestamp) {
  rtc::RecursiveLockScope scope(&lock_);
  // With pacing off nothing is stored, so frames_buffered_ stays 0 and RenderTimeMs never paces.
  if (!PacingActive()) return;
  frames_buffered_ = frames_buffered;
  int rate = kDefaultSourceFps;
  // A zero timestamp counts as unknown, and the default of 8 fps is then used.
  if (newest_timestamp != 0 && oldest_timestamp != 0) {
    const int64_t newest_ms = ts_extrapolator_->ExtrapolateLocalTime(newest_timestamp);
    const int64_t oldest_ms = ts_extrapolator_->ExtrapolateLocalTime(oldest_timestamp);
    // Equal local times would divide by zero, for example two -1 answers before any
    // IncomingTimestamp call, so the default rate is kept.
    if (newest_ms != oldest_ms) {
      // span + 1 pictures over the elapsed milliseconds, plus 0.5 for rounding. A span of 1 over
      // 50 ms gives 40.5.
      const float fps = static_cast<float>(picture_id_span + 1) * 1000.0f /
                            static_cast<float>(newest_ms - oldest_ms) +
                        0.5f;
      rate = rtc::SaturatedDoubleToInt(fps);
    }
  }
  // The maximum is applied last, so it wins if the range is inverted. In the tests 40 is cut to 20
  // and 1 is raised to 2.
  source_frame_rate_ = std::min(std::max(rate, min_source_fps_), max_source_fps_);
}

void VCMTiming::SetLastDeliveryTime(int64_t now_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  // Ignored with pacing off, so pacing cannot start from a stale delivery time.
  if (PacingActive()) last_delivery_time_ms_ = now_ms;
}

void VCMTiming::SetScreenContent(bool screen_content) {
  rtc::RecursiveLockScope scope(&lock_);
  // Takes effect at once: PacingActive is checked again on every RenderTimeMs call.
  screen_content_ = screen_content;
}

}  // namespace vrtc
