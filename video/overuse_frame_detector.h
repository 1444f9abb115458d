// vrtc::OveruseFrameDetector: estimates how much of the frame interval the
// encoder spends encoding ("encode usage", percent) and, every five seconds,
// asks the video stream encoder to lower or raise the video quality for CPU
// reasons. The encoder feeds it every captured and every sent frame.
//
//   vrtc::OveruseFrameDetector detector(&stats_proxy);
//   detector.StartCheckForOveruse(encoder_queue, vrtc::CpuOveruseOptions(), &encoder);
//   detector.FrameCaptured(frame, now_us);
//   detector.FrameSent(rtp_timestamp, send_us, capture_us, encode_duration_us);
//   ...
//   detector.StopCheckForOveruse();
//
// Everything runs on the encoder task queue, which also runs the check.
#ifndef VIDEO_OVERUSE_FRAME_DETECTOR_H_
#define VIDEO_OVERUSE_FRAME_DETECTOR_H_

#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/task_queue/task_queue_base.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_frame.h"
#include "api/video/video_stream_encoder_observer.h"
#include "modules/video_coding/utility/quality_scaler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/task_utils/repeating_task.h"
#include "video/internal/overuse_usage_estimators.h"

namespace vrtc {

class OveruseFrameDetector {
 public:
  static constexpr char kLoadEstimatorTrial[] = "VRTC-CpuLoadEstimator";
  static constexpr char kSimulatedOveruseTrial[] = "VRTC-ForceSimulatedOveruseIntervalMs";

  // `metrics_observer` must outlive the detector. `clock` (the process clock
  // when null) times the ramp-up decisions; `field_trials` null: the
  // process-wide trials.
  explicit OveruseFrameDetector(CpuOveruseMetricsObserver* metrics_observer,
                                const rtc::MonotonicClock* clock = nullptr,
                                const VrtcKeyValueConfig* field_trials = nullptr);
  virtual ~OveruseFrameDetector();

  OveruseFrameDetector(const OveruseFrameDetector&) = delete;
  OveruseFrameDetector& operator=(const OveruseFrameDetector&) = delete;

  // Applies `options` (rebuilding the estimator) and checks first after
  // 100 ms, then every 5 s, on `task_queue`. `observer` must outlive the
  // check.
  void StartCheckForOveruse(TaskQueueBase* task_queue, const CpuOveruseOptions& options,
                            AdaptationObserverInterface* observer);
  void StopCheckForOveruse();

  virtual void OnTargetFramerateUpdated(int framerate_fps);

  void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us);
  void FrameSent(uint32_t timestamp, int64_t time_sent_in_us, int64_t capture_time_us,
                 absl::optional<int> encode_duration_us);

  // The periodic check; public so that callers with their own scheduling
  // (and tests) can run one.
  void CheckForOveruse(AdaptationObserverInterface* observer);

  const CpuOveruseOptions& options() const { return options_; }
  // The estimator's bound on the frame interval it divides by.
  float max_sample_diff_ms_for_testing() const;

 private:
  void SetOptions(const CpuOveruseOptions& options);
  bool IsOverusing(int encode_usage_percent);
  bool IsUnderusing(int encode_usage_percent, int64_t now_ms) const;
  bool FrameTimeoutDetected(int64_t now_us) const;
  bool FrameSizeChanged(int num_pixels) const;
  void ResetAll(int num_pixels);

  const rtc::MonotonicClock* const clock_;
  const VrtcKeyValueConfig* const field_trials_;
  CpuOveruseOptions options_;
  RepeatingTaskHandle check_overuse_task_;
  CpuOveruseMetricsObserver* const metrics_observer_;
  absl::optional<int> encode_usage_percent_;

  int64_t num_process_times_ = 0;
  int64_t last_capture_time_us_ = -1;
  int num_pixels_ = 0;
  int max_framerate_ = 30;
  int64_t last_overuse_time_ms_ = -1;
  int checks_above_threshold_ = 0;
  int num_overuse_detections_ = 0;
  int64_t last_rampup_time_ms_ = -1;
  bool in_quick_rampup_ = false;
  int current_rampup_delay_ms_ = 40000;

  std::unique_ptr<OveruseProcessingUsage> usage_;
  // The kind-2 estimator's time constant from the load-estimator trial's
  // "tau", overriding the options' filter time.
  absl::optional<int64_t> filter_time_constant_ms_;
};

}  // namespace vrtc

#endif  // VIDEO_OVERUSE_FRAME_DETECTOR_H_
