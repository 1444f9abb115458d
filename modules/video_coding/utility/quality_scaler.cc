/*
 * A repeating task on the encoder's task queue decides whether to ask the observer for lower or
 * higher quality. ReportQp and the two drop reports feed moving averages of QP and of drop
 * percentage, plus two time-based QP smoothers when the quality-scaling experiment is on. CheckQp
 * first requires enough samples, then treats a high drop rate as high QP, and otherwise compares
 * the QP averages with the thresholds. Every adaptation request that is carried out clears all
 * samples, so the next decision sees only frames encoded after it. CheckQp's return value is the
 * delay to the next check, which GetSamplingPeriodMs derives from flags set during that same
 * check.
 */
#include "modules/video_coding/utility/quality_scaler.h"

#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {
namespace {

constexpr int64_t kDefaultSamplingPeriodMs = 2000;
// The averages cover the last 5 s at 30 fps.
constexpr size_t kQpSamples = 150;
constexpr int kFramedropPercentThreshold = 60;
constexpr size_t kMinFramesNeededToScale = 2 * 30;
constexpr double kInitialScaleFactor = 2.5;
// A drop adds 100 and an encoded frame adds 0, so the average is the percentage of dropped frames;
// e.g. 60 drops among 100 samples averages 60 and reaches the threshold.
constexpr int kDropPercent = 100;

}  // namespace

// QP smoothed over time rather than over frames, so that a frame rate change
// does not change how fast it follows.
class QualityScaler::QpSmoother {
 public:
  explicit QpSmoother(float alpha) : alpha_(alpha), smoother_(alpha) {}

  absl::optional<int> GetAvg() const {
    const float value = smoother_.filtered();
    // The filter reports kValueUndefined until its first sample, so there is no average before any
    // QP has been added.
    if (value == rtc::ExponentialFilter::kValueUndefined) return absl::nullopt;
    return static_cast<int>(value);
  }

  void Add(float sample, int64_t time_sent_us) {
    const int64_t now_ms = time_sent_us / 1000;
    // The milliseconds since the previous sample are passed as Apply's first argument, so the
    // smoothing follows elapsed time, not frame count; last_sample_ms_ starts at 0 and Reset
    // leaves it alone.
    smoother_.Apply(static_cast<float>(now_ms - last_sample_ms_), sample);
    last_sample_ms_ = now_ms;
  }

  void Reset() { smoother_.Reset(alpha_); }

 private:
  const float alpha_;
  int64_t last_sample_ms_ = 0;
  rtc::ExponentialFilter smoother_;
};

QualityScaler::QualityScaler(rtc::TaskQueue* task_queue, AdaptationObserverInterface* observer,
                             VideoEncoder::QpThresholds thresholds,
                             const VrtcKeyValueConfig* field_trials)
    : QualityScaler(task_queue, observer, thresholds, kDefaultSamplingPeriodMs, field_trials) {}

QualityScaler::QualityScaler(rtc::TaskQueue* task_queue, AdaptationObserverInterface* observer,
                             VideoEncoder::QpThresholds thresholds, int64_t sampling_period_ms,
                             const VrtcKeyValueConfig* field_trials)
    : observer_(observer),
      thresholds_(thresholds),
      sampling_period_ms_(sampling_period_ms),
      average_qp_(kQpSamples),
      framedrop_percent_media_opt_(kQpSamples),
      framedrop_percent_all_(kQpSamples),
      experiment_enabled_(QualityScalingExperiment::Enabled(field_trials)),
      use_all_drop_reasons_(QualityScalingExperiment::GetConfig(field_trials).use_all_drop_reasons),
      min_frames_needed_(QualityScalerSettings::ParseFromFieldTrials(field_trials)
                             .MinFrames()
                             .value_or(kMinFramesNeededToScale)),
      initial_scale_factor_(QualityScalerSettings::ParseFromFieldTrials(field_trials)
                                .InitialScaleFactor()
                                .value_or(kInitialScaleFactor)),
      scale_factor_(QualityScalerSettings::ParseFromFieldTrials(field_trials).ScaleFactor()) {
  // Without the experiment both smoothers stay null and CheckQp uses average_qp_ for both the high
  // and the low comparison.
  if (experiment_enabled_) {
    const QualityScalingExperiment::Config config =
        QualityScalingExperiment::GetConfig(field_trials);
    qp_smoother_high_ = std::make_unique<QpSmoother>(config.alpha_high);
    qp_smoother_low_ = std::make_unique<QpSmoother>(config.alpha_low);
  }
  // The first check waits the full base period, since fast_rampup_ is still true; each run's
  // return value becomes the next delay.
  check_qp_task_ =
      RepeatingTaskHandle::DelayedStart(task_queue->Get(), TimeDelta::Millis(GetSamplingPeriodMs()),
                                        [this] { return TimeDelta::Millis(CheckQp()); });
  RTC_LOG(LS_INFO) << "QP thresholds: low: " << thresholds_.low << ", high: " << thresholds_.high;
}

// Stopping the task first keeps a queued check from running on a destroyed scaler.
QualityScaler::~QualityScaler() { check_qp_task_.Stop(); }

// With defaults: 2000 ms during fast rampup, then 2000 × 2.5 = 5000 ms, 250 ms after a refused
// downscale, and 1000 ms with the experiment while samples are still short.
int64_t QualityScaler::GetSamplingPeriodMs() const {
  if (fast_rampup_) return sampling_period_ms_;
  if (experiment_enabled_ && !observed_enough_frames_) {
    // Half the period to find out sooner whether there are enough frames.
    return sampling_period_ms_ / 2;
  }
  // A refused downscale is retried soon.
  if (adapt_failed_) return sampling_period_ms_ / 8;
  // The configured scale factor is used only when the last check did not adapt; after an
  // adaptation the initial factor applies instead.
  if (scale_factor_ && !adapt_called_) {
    return static_cast<int64_t>(static_cast<double>(sampling_period_ms_) * *scale_factor_);
  }
  return static_cast<int64_t>(static_cast<double>(sampling_period_ms_) * initial_scale_factor_);
}

void QualityScaler::SetQpThresholds(VideoEncoder::QpThresholds thresholds) {
  thresholds_ = thresholds;
}

void QualityScaler::ReportDroppedFrameByMediaOpt() {
  framedrop_percent_media_opt_.AddSample(kDropPercent);
  framedrop_percent_all_.AddSample(kDropPercent);
}

void QualityScaler::ReportDroppedFrameByEncoder() {
  framedrop_percent_all_.AddSample(kDropPercent);
}

void QualityScaler::ReportQp(int qp, int64_t time_sent_us) {
  // Each encoded frame adds 0 to both drop averages, so drops are measured against every frame.
  framedrop_percent_media_opt_.AddSample(0);
  framedrop_percent_all_.AddSample(0);
  average_qp_.AddSample(qp);
  if (qp_smoother_high_) qp_smoother_high_->Add(static_cast<float>(qp), time_sent_us);
  if (qp_smoother_low_) qp_smoother_low_->Add(static_cast<float>(qp), time_sent_us);
}

int64_t QualityScaler::CheckQp() {
  // These flags describe only the current check, and GetSamplingPeriodMs reads them to choose the
  // returned delay.
  adapt_called_ = false;
  adapt_failed_ = false;

  const rtc::MovingAverage& framedrop_percent =
      use_all_drop_reasons_ ? framedrop_percent_all_ : framedrop_percent_media_opt_;
  // Below min_frames_needed_ (60 by default, i.e. 2 s at 30 fps) nothing is decided.
  if (framedrop_percent.Size() < min_frames_needed_) {
    // Too few frames since the last decision to judge anything.
    observed_enough_frames_ = false;
    return GetSamplingPeriodMs();
  }
  observed_enough_frames_ = true;

  const absl::optional<int> drop_rate = framedrop_percent.GetAverage();
  // A drop rate at or above 60% asks for a downscale without looking at QP.
  if (drop_rate && *drop_rate >= kFramedropPercentThreshold) {
    RTC_LOG(LS_INFO) << "Reporting high QP, framedrop percent " << *drop_rate;
    ReportQpHigh();
    return GetSamplingPeriodMs();
  }

  const absl::optional<int> avg_qp_high =
      qp_smoother_high_ ? qp_smoother_high_->GetAvg() : average_qp_.GetAverage();
  const absl::optional<int> avg_qp_low =
      qp_smoother_low_ ? qp_smoother_low_->GetAvg() : average_qp_.GetAverage();
  // Both averages must exist, and high takes precedence. E.g. with thresholds 24/37: 38 asks for a
  // downscale, 24 for an upscale, and 30 for neither.
  if (avg_qp_high && avg_qp_low) {
    RTC_LOG(LS_INFO) << "Checking average QP " << *avg_qp_high << " (" << *avg_qp_low << ").";
    if (*avg_qp_high > thresholds_.high) {
      ReportQpHigh();
    } else if (*avg_qp_low <= thresholds_.low) {
      ReportQpLow();
    }
  }
  return GetSamplingPeriodMs();
}

void QualityScaler::ReportQpLow() {
  // AdaptUp returns nothing, so samples are always cleared; fast_rampup_ is left as is.
  ClearSamples();
  observer_->AdaptUp(AdaptationObserverInterface::kQuality);
  adapt_called_ = true;
}

void QualityScaler::ReportQpHigh() {
  // On refusal the samples are kept, so the retry at an eighth of the period judges the same data.
  if (observer_->AdaptDown(AdaptationObserverInterface::kQuality)) {
    ClearSamples();
  } else {
    adapt_failed_ = true;
  }
  // Once quality has been found poor, checks slow down.
  fast_rampup_ = false;
  adapt_called_ = true;
}

void QualityScaler::ClearSamples() {
  framedrop_percent_media_opt_.Reset();
  framedrop_percent_all_.Reset();
  average_qp_.Reset();
  if (qp_smoother_high_) qp_smoother_high_->Reset();
  if (qp_smoother_low_) qp_smoother_low_->Reset();
}

}  // namespace vrtc
