// The two encode-usage estimators behind vrtc::OveruseFrameDetector. Each
// turns the capture and send times of frames into an "encode usage" in
// percent of the frame interval.
//
//   SendProcessingUsage1 (filter time 0): exponential filters over frame
//     intervals and over encode durations measured one second after capture.
//   SendProcessingUsage2 (filter time above 0): a continuous-time load
//     estimate with time constant `filter_time_ms`, fed the encode durations
//     the encoder reports.
//
//   auto usage = std::make_unique<vrtc::SendProcessingUsage1>(options);
//   usage->Reset();
//   usage->FrameCaptured(frame, now_us, last_capture_us);
//   usage->FrameSent(rtp_timestamp, send_us, capture_us, absl::nullopt);
//   int percent = usage->Value();
//
// No lock: used on the encoder task queue only.
#ifndef VIDEO_INTERNAL_OVERUSE_USAGE_ESTIMATORS_H_
#define VIDEO_INTERNAL_OVERUSE_USAGE_ESTIMATORS_H_

#include <stdint.h>

#include <deque>
#include <map>

#include "absl/types/optional.h"
#include "api/video/video_frame.h"
#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {

// How the overuse detector judges the encode usage. Defaults are the
// detector's own before its first start.
struct CpuOveruseOptions {
  int low_encode_usage_threshold_percent = 42;   // below: may ramp up
  int high_encode_usage_threshold_percent = 85;  // at or above: overuse
  int frame_timeout_interval_ms = 1500;          // a longer capture gap resets
  int min_frame_samples = 120;                   // samples before measuring
  int min_process_count = 3;                     // checks before deciding
  int high_threshold_consecutive_count = 2;      // overuse checks in a row
  int filter_time_ms = 0;                        // 0: estimator kind 1
};

class OveruseProcessingUsage {
 public:
  virtual ~OveruseProcessingUsage() = default;
  virtual void Reset() = 0;
  virtual void SetMaxSampleDiffMs(float diff_ms) = 0;
  virtual void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                             int64_t last_capture_time_us) = 0;
  // The encode duration this call measured, if any.
  virtual absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                        int64_t capture_time_us,
                                        absl::optional<int> encode_duration_us) = 0;
  virtual int Value() = 0;
};

class SendProcessingUsage1 final : public OveruseProcessingUsage {
 public:
  explicit SendProcessingUsage1(const CpuOveruseOptions& options);
  ~SendProcessingUsage1() override;

  void Reset() override;
  void SetMaxSampleDiffMs(float diff_ms) override { max_sample_diff_ms_ = diff_ms; }
  void FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                     int64_t last_capture_time_us) override;
  absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                int64_t capture_time_us,
                                absl::optional<int> encode_duration_us) override;
  int Value() override;

  float max_sample_diff_ms() const { return max_sample_diff_ms_; }

 private:
  struct FrameTiming {
    int64_t capture_time_us;
    uint32_t timestamp;
    int64_t first_seen_us;
    int64_t last_send_us;
  };
  void AddCaptureSample(float sample_ms);
  void AddSample(float processing_ms, int64_t diff_last_sample_ms);
  int InitialUsageInPercent() const;

  const CpuOveruseOptions options_;
  std::deque<FrameTiming> frame_timing_;
  int64_t count_ = 0;
  int64_t last_processed_capture_time_us_ = -1;
  float max_sample_diff_ms_;
  rtc::ExponentialFilter filtered_processing_ms_;
  rtc::ExponentialFilter filtered_frame_diff_ms_;
};

class SendProcessingUsage2 final : public OveruseProcessingUsage {
 public:
  explicit SendProcessingUsage2(const CpuOveruseOptions& options);
  ~SendProcessingUsage2() override;

  void Reset() override;
  void SetMaxSampleDiffMs(float) override {}
  void FrameCaptured(const VideoFrame&, int64_t, int64_t) override {}
  absl::optional<int> FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                int64_t capture_time_us,
                                absl::optional<int> encode_duration_us) override;
  int Value() override;

 private:
  void AddSample(double encode_time_s, double diff_time_s);

  const CpuOveruseOptions options_;
  std::map<int64_t, int> max_encode_time_per_input_frame_;
  int64_t prev_time_us_ = -1;
  double load_estimate_;
};

}  // namespace vrtc

#endif  // VIDEO_INTERNAL_OVERUSE_USAGE_ESTIMATORS_H_
