// vrtc::QualityScaler: watches the QP of one encoder's frames and its share
// of dropped frames, and asks its observer (the video stream encoder) to
// lower the resolution or frame rate when quality is poor (high QP or many
// drops) and to raise it again when QP is low. The check runs periodically on
// the encoder's task queue: every 2 s until the first downscale, every 5 s
// after, a quarter second after a refused downscale.
//
//   // On the encoder's task queue:
//   auto scaler = std::make_unique<vrtc::QualityScaler>(&queue, &observer,
//                                                        vrtc::VideoEncoder::QpThresholds(24, 37));
//   scaler->ReportQp(encoded_qp, capture_time_us);   // each encoded frame
//   scaler->ReportDroppedFrameByMediaOpt();          // each frame the rate control dropped
#ifndef MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_
#define MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video_codecs/video_encoder.h"
#include "rtc_base/numerics/moving_average.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/task_utils/repeating_task.h"

namespace vrtc {

// What the quality scaler asks of the video stream encoder.
class AdaptationObserverInterface {
 public:
  enum AdaptReason : int { kQuality = 0, kCpu = 1 };

  virtual void AdaptUp(AdaptReason reason) = 0;
  // True when it adapted.
  virtual bool AdaptDown(AdaptReason reason) = 0;

 protected:
  virtual ~AdaptationObserverInterface() = default;
};

class QualityScaler {
 public:
  // Constructed, fed and destroyed on `task_queue`; the observer must outlive
  // the scaler. `field_trials` null: the process-wide trials.
  QualityScaler(rtc::TaskQueue* task_queue, AdaptationObserverInterface* observer,
                VideoEncoder::QpThresholds thresholds,
                const VrtcKeyValueConfig* field_trials = nullptr);
  QualityScaler(rtc::TaskQueue* task_queue, AdaptationObserverInterface* observer,
                VideoEncoder::QpThresholds thresholds, int64_t sampling_period_ms,
                const VrtcKeyValueConfig* field_trials = nullptr);
  virtual ~QualityScaler();

  QualityScaler(const QualityScaler&) = delete;
  QualityScaler& operator=(const QualityScaler&) = delete;

  void ReportQp(int qp, int64_t time_sent_us);
  // A frame the rate control dropped (counts towards overuse always).
  void ReportDroppedFrameByMediaOpt();
  // A frame the encoder dropped itself (counts only when the quality-scaling
  // experiment says to use every drop reason).
  void ReportDroppedFrameByEncoder();
  // Used from the next check on.
  void SetQpThresholds(VideoEncoder::QpThresholds thresholds);

 private:
  class QpSmoother;

  // Returns the delay to the next check.
  int64_t CheckQp();
  void ReportQpLow();
  void ReportQpHigh();
  void ClearSamples();
  int64_t GetSamplingPeriodMs() const;

  RepeatingTaskHandle check_qp_task_;
  AdaptationObserverInterface* const observer_;
  VideoEncoder::QpThresholds thresholds_;
  const int64_t sampling_period_ms_;
  bool fast_rampup_ = true;
  rtc::MovingAverage average_qp_;
  rtc::MovingAverage framedrop_percent_media_opt_;
  rtc::MovingAverage framedrop_percent_all_;
  const bool experiment_enabled_;
  const bool use_all_drop_reasons_;
  std::unique_ptr<QpSmoother> qp_smoother_high_;
  std::unique_ptr<QpSmoother> qp_smoother_low_;
  bool observed_enough_frames_ = false;
  const size_t min_frames_needed_;
  const double initial_scale_factor_;
  const absl::optional<double> scale_factor_;
  bool adapt_called_ = false;
  bool adapt_failed_ = false;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_QUALITY_SCALER_H_
