/*
 * Estimates the encoder's CPU load from per-frame capture and send times and, on a repeating task,
 * turns it into adapt-down or adapt-up requests. Captured and sent frames feed a usage estimator
 * whose kind the options choose; a new frame size or a capture gap restarts it. Each periodic
 * check needs enough prior checks and a measured usage, counts consecutive high readings for
 * overuse, and lets underuse act only after a ramp-up delay that grows when overuse follows a
 * ramp-up too soon.
 */
#include "video/overuse_frame_detector.h"

#include <stdio.h>

#include <algorithm>
#include <string>

#include "api/transport/field_trial_based_config.h"
#include "api/units/time_delta.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr int64_t kCheckForOveruseIntervalMs = 5000;
constexpr int64_t kFirstCheckDelayMs = 100;
// The frame rate is floored at 7 and capped at 30 for the sample gap, so the gap stays between
// 1000/30 and 1000/7 ms before the margin factor.
constexpr int kMinFramerateForSampleDiff = 7;
constexpr int kMaxFramerate = 30;
constexpr float kMaxSampleDiffMarginFactor = 1.35f;

// Ramp-up back-off: after an overuse that follows a ramp-up quickly, wait
// longer before the next ramp-up, so the quality does not oscillate.
constexpr int kQuickRampUpDelayMs = 10000;
constexpr int kStandardRampUpDelayMs = 40000;
constexpr int kMaxRampUpDelayMs = 240000;
constexpr double kRampUpBackoffFactor = 2.0;
constexpr int kMaxOverusesBeforeApplyRampupDelay = 4;

// Without a supplied config, the process-wide field-trial config is read.
std::string Lookup(const VrtcKeyValueConfig* trials, absl::string_view key) {
  return trials != nullptr ? trials->Lookup(key) : FieldTrialBasedConfig().Lookup(key);
}

}  // namespace

OveruseFrameDetector::OveruseFrameDetector(CpuOveruseMetricsObserver* metrics_observer,
                                           const rtc::MonotonicClock* clock,
                                           const VrtcKeyValueConfig* field_trials)
    : clock_(clock != nullptr ? clock : rtc::MonotonicClock::System()),
      field_trials_(field_trials),
      metrics_observer_(metrics_observer),
      usage_(std::make_unique<SendProcessingUsage1>(options_)) {
  // A "tau" duration from the load-estimator trial overrides the filter time of every options set
  // later passed to SetOptions.
  FieldTrialOptional<TimeDelta> tau("tau");
  ParseFieldTrialParameters({&tau}, Lookup(field_trials_, kLoadEstimatorTrial));
  if (tau.GetOptional()) filter_time_constant_ms_ = tau.GetOptional()->ms();
}

OveruseFrameDetector::~OveruseFrameDetector() = default;

void OveruseFrameDetector::StartCheckForOveruse(TaskQueueBase* task_queue,
                                                const CpuOveruseOptions& options,
                                                AdaptationObserverInterface* observer) {
  SetOptions(options);
  // The first check runs 100 ms after start and each later one 5000 ms after the previous, because
  // the lambda returns the next delay.
  check_overuse_task_ = RepeatingTaskHandle::DelayedStart(
      task_queue, TimeDelta::Millis(kFirstCheckDelayMs), [this, observer] {
        CheckForOveruse(observer);
        return TimeDelta::Millis(kCheckForOveruseIntervalMs);
      });
}

void OveruseFrameDetector::StopCheckForOveruse() { check_overuse_task_.Stop(); }

void OveruseFrameDetector::SetOptions(const CpuOveruseOptions& options) {
  options_ = options;
  if (filter_time_constant_ms_) options_.filter_time_ms = static_cast<int>(*filter_time_constant_ms_);
  // Force a reset at the next frame.
  num_pixels_ = 0;
  // A non-positive filter time selects SendProcessingUsage1; a positive one selects
  // SendProcessingUsage2, which is also reset here.
  if (options_.filter_time_ms <= 0) {
    usage_ = std::make_unique<SendProcessingUsage1>(options_);
  } else {
    usage_ = std::make_unique<SendProcessingUsage2>(options_);
    usage_->Reset();
  }
  const std::string toggling = Lookup(field_trials_, kSimulatedOveruseTrial);
  if (!toggling.empty()) {
    int normal_period_ms = 0;
    int overuse_period_ms = 0;
    int underuse_period_ms = 0;
    // All three integers must be read, as in "2000-1000-1000", or a warning is logged.
    if (sscanf(toggling.c_str(), "%d-%d-%d", &normal_period_ms, &overuse_period_ms,
               &underuse_period_ms) != 3) {
      RTC_LOG(LS_WARNING) << "Malformed toggling interval: " << toggling;
    }
    // A well-formed interval would drive a simulated load; this system has no
    // such injector, so the measured estimator stays in place either way.
  }
}

float OveruseFrameDetector::max_sample_diff_ms_for_testing() const {
  // Only SendProcessingUsage1 reports a sample gap; with the other estimator this returns 0.
  const auto* usage1 = dynamic_cast<const SendProcessingUsage1*>(usage_.get());
  return usage1 != nullptr ? usage1->max_sample_diff_ms() : 0.0f;
}

void OveruseFrameDetector::OnTargetFramerateUpdated(int framerate_fps) {
  max_framerate_ = std::min(kMaxFramerate, framerate_fps);
  // Integer division runs before the float conversion: at 30 fps 1000/30 is 33 and times 1.35
  // gives 44.55 ms; at 5 fps the floor of 7 gives 142 * 1.35 = 191.7 ms.
  usage_->SetMaxSampleDiffMs(
      static_cast<float>(1000 / std::max(kMinFramerateForSampleDiff, max_framerate_)) *
      kMaxSampleDiffMarginFactor);
}

bool OveruseFrameDetector::FrameSizeChanged(int num_pixels) const {
  return num_pixels != num_pixels_;
}

bool OveruseFrameDetector::FrameTimeoutDetected(int64_t now_us) const {
  // -1 means no frame since the last reset, so the first frame never counts as a gap.
  if (last_capture_time_us_ == -1) return false;
  return (now_us - last_capture_time_us_) >
         static_cast<int64_t>(options_.frame_timeout_interval_ms) * 1000;
}

void OveruseFrameDetector::ResetAll(int num_pixels) {
  // A new size or a capture gap makes the old measurement meaningless; the
  // process count restarts so no decision is made until it is rebuilt.
  num_pixels_ = num_pixels;
  usage_->Reset();
  last_capture_time_us_ = -1;
  num_process_times_ = 0;
  encode_usage_percent_ = absl::nullopt;
  // Applies the current frame rate's sample-gap limit to the freshly reset estimator.
  OnTargetFramerateUpdated(max_framerate_);
}

void OveruseFrameDetector::FrameCaptured(const VideoFrame& frame,
                                         int64_t time_when_first_seen_us) {
  const int num_pixels = frame.width() * frame.height();
  if (FrameSizeChanged(num_pixels) || FrameTimeoutDetected(time_when_first_seen_us)) {
    ResetAll(num_pixels);
  }
  // The estimator receives the previous capture time, which is overwritten only after this call.
  usage_->FrameCaptured(frame, time_when_first_seen_us, last_capture_time_us_);
  last_capture_time_us_ = time_when_first_seen_us;
}

void OveruseFrameDetector::FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                     int64_t capture_time_us,
                                     absl::optional<int> encode_duration_us) {
  // The estimator may return or withhold a duration; only when it returns one is the usage percent
  // refreshed and reported, in whole milliseconds, to the observer.
  encode_duration_us =
      usage_->FrameSent(timestamp, time_sent_in_us, capture_time_us, encode_duration_us);
  if (encode_duration_us) {
    encode_usage_percent_ = usage_->Value();
    if (metrics_observer_ != nullptr) {
      metrics_observer_->OnEncodedFrameTimeMeasured(*encode_duration_us / 1000,
                                                    *encode_usage_percent_);
    }
  }
}

void OveruseFrameDetector::CheckForOveruse(AdaptationObserverInterface* observer) {
  ++num_process_times_;
  // After ResetAll clears the count, the next min_process_count checks, 5 s apart, decide nothing,
  // and no decision comes until a sent frame has produced a duration.
  if (num_process_times_ <= options_.min_process_count || !encode_usage_percent_) return;

  const int64_t now_ms = clock_->NowMillis();
  const int usage = *encode_usage_percent_;
  if (IsOverusing(usage)) {
    // Overuse soon after a ramp-up (or too often) means the ramp-up was
    // premature: back off further before the next one.
    if (last_rampup_time_ms_ > last_overuse_time_ms_) {
      const bool check_for_backoff = (now_ms - last_rampup_time_ms_) < kStandardRampUpDelayMs ||
                                     num_overuse_detections_ > kMaxOverusesBeforeApplyRampupDelay;
      if (check_for_backoff) {
        current_rampup_delay_ms_ = std::min(
            static_cast<int>(current_rampup_delay_ms_ * kRampUpBackoffFactor), kMaxRampUpDelayMs);
      } else {
        current_rampup_delay_ms_ = kStandardRampUpDelayMs;
      }
    }
    last_overuse_time_ms_ = now_ms;
    in_quick_rampup_ = false;
    // Clearing the run means the next overuse again needs the full consecutive count of high
    // readings.
    checks_above_threshold_ = 0;
    ++num_overuse_detections_;
    observer->AdaptDown(AdaptationObserverInterface::kCpu);
  } else if (IsUnderusing(usage, now_ms)) {
    last_rampup_time_ms_ = now_ms;
    // Later ramp-ups wait only the 10 s quick delay until the next overuse clears this flag.
    in_quick_rampup_ = true;
    observer->AdaptUp(AdaptationObserverInterface::kCpu);
  }

  const int rampup_delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  RTC_LOG(LS_INFO) << " Frame stats: "
                   << " encode usage " << usage << " overuse detections "
                   << num_overuse_detections_ << " rampup delay " << rampup_delay;
}

bool OveruseFrameDetector::IsOverusing(int encode_usage_percent) {
  // With a consecutive count of 2 and a threshold of 85, readings 90 then 90 signal overuse on the
  // second check, while 90, 70, 90 never does.
  if (encode_usage_percent >= options_.high_encode_usage_threshold_percent) {
    ++checks_above_threshold_;
  } else {
    checks_above_threshold_ = 0;
  }
  return checks_above_threshold_ >= options_.high_threshold_consecutive_count;
}

bool OveruseFrameDetector::IsUnderusing(int encode_usage_percent, int64_t now_ms) const {
  const int delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  // Underuse is ignored until the delay since the last ramp-up has passed; the comparison is
  // strict, so usage equal to the low threshold is not underuse.
  if (now_ms < last_rampup_time_ms_ + delay) return false;
  return encode_usage_percent < options_.low_encode_usage_threshold_percent;
}

}  // namespace vrtc
