/*
 * Both estimators turn frame timings into a percent, starting at the midpoint of the low and high
 * thresholds so that a fresh estimator reports neither overuse nor room to ramp up.
 * SendProcessingUsage1 queues each captured frame in frame_timing_, marks its last send in
 * FrameSent and measures it once it is a window old. Each measurement feeds two exponential
 * filters, and Value() reports their ratio. SendProcessingUsage2 ignores captures and folds each
 * reported encode duration into one continuous load estimate. SendProcessingUsage1's constructor
 * calls Reset() to seed its filters; SendProcessingUsage2's constructor sets its estimate
 * directly.
 */
#include "video/internal/overuse_usage_estimators.h"

#include <math.h>

#include <algorithm>

namespace vrtc {
namespace {

constexpr float kInitialSampleDiffMs = 40.0f;
constexpr float kDefaultSampleDiffMs = 1000.0f / 30.0f;
constexpr float kMaxExp = 7.0f;
constexpr int64_t kEncodingTimeMeasureWindowMs = 1000;
constexpr float kDefaultMaxSampleDiffMs = 45.0f;
constexpr float kWeightFactorFrameDiff = 0.998f;
constexpr float kWeightFactorProcessing = 0.995f;
// Encode times are kept this long per capture time, so that a frame encoded
// as several layers counts its slowest layer once.
constexpr int64_t kMaxEncodeTimeHistoryUs = 2000000;

// Midpoint of the two thresholds in percent; with the defaults (42 + 85) / 2 = 63.5.
double MidThreshold(const CpuOveruseOptions& options) {
  return (options.low_encode_usage_threshold_percent +
          options.high_encode_usage_threshold_percent) *
         0.5;
}

}  // namespace

SendProcessingUsage1::SendProcessingUsage1(const CpuOveruseOptions& options)
    : options_(options),
      max_sample_diff_ms_(kDefaultMaxSampleDiffMs),
      filtered_processing_ms_(kWeightFactorProcessing),
      filtered_frame_diff_ms_(kWeightFactorFrameDiff) {
  Reset();
}

SendProcessingUsage1::~SendProcessingUsage1() = default;

void SendProcessingUsage1::Reset() {
  frame_timing_.clear();
  count_ = 0;
  last_processed_capture_time_us_ = -1;
  max_sample_diff_ms_ = kDefaultMaxSampleDiffMs;
  filtered_frame_diff_ms_.Reset(kWeightFactorFrameDiff);
  // The frame-interval filter is seeded with 40 ms and the processing filter with 40 ms times the
  // midpoint, so their ratio starts at the midpoint: with the defaults, 25.4 ms over 40 ms is 63.5
  // %.
  filtered_frame_diff_ms_.Apply(1.0f, kInitialSampleDiffMs);
  filtered_processing_ms_.Reset(kWeightFactorProcessing);
  filtered_processing_ms_.Apply(
      1.0f, static_cast<float>(kInitialSampleDiffMs * MidThreshold(options_) / 100.0));
}

int SendProcessingUsage1::InitialUsageInPercent() const {
  // Start in the middle of the thresholds, so the first decisions wait for
  // measurements instead of acting on a guess.
  return static_cast<int>(MidThreshold(options_) + 0.5);
}

void SendProcessingUsage1::AddCaptureSample(float sample_ms) {
  // A gap counts as that many default 30 fps intervals of filter decay: 100 ms gives exponent 3,
  // and any gap past about 233 ms gives 7.
  float exp = std::min(sample_ms / kDefaultSampleDiffMs, kMaxExp);
  filtered_frame_diff_ms_.Apply(exp, sample_ms);
}

void SendProcessingUsage1::AddSample(float processing_ms, int64_t diff_last_sample_ms) {
  ++count_;
  // Same weighting as for captures, but by the gap between the first-seen times of two measured
  // frames.
  float exp = std::min(static_cast<float>(diff_last_sample_ms) / kDefaultSampleDiffMs, kMaxExp);
  filtered_processing_ms_.Apply(exp, processing_ms);
}

void SendProcessingUsage1::FrameCaptured(const VideoFrame& frame, int64_t time_when_first_seen_us,
                                         int64_t last_capture_time_us) {
  if (last_capture_time_us != -1) {
    // The first frame after a reset has no earlier capture, so it adds no interval.
    AddCaptureSample(static_cast<float>(time_when_first_seen_us - last_capture_time_us) / 1000.0f);
  }
  frame_timing_.push_back(
      FrameTiming{frame.timestamp_us(), frame.timestamp(), time_when_first_seen_us, -1});
}

absl::optional<int> SendProcessingUsage1::FrameSent(uint32_t timestamp, int64_t time_sent_in_us,
                                                    int64_t /*capture_time_us*/,
                                                    absl::optional<int> /*encode_duration_us*/) {
  absl::optional<int> encode_duration_us;
  // Frames are queued with last_send_us -1, meaning not sent yet. Only the first queued frame with
  // this RTP timestamp is marked, and each later send of it (another layer) moves last_send_us
  // later, so the duration runs to the last layer.
  for (FrameTiming& timing : frame_timing_) {
    if (timing.timestamp == timestamp) {
      timing.last_send_us = time_sent_in_us;
      break;
    }
  }
  // A frame is measured once it is a full window old, so that all the layers
  // it was encoded as have been sent.
  while (!frame_timing_.empty()) {
    const FrameTiming& timing = frame_timing_.front();
    if (time_sent_in_us - timing.first_seen_us < kEncodingTimeMeasureWindowMs * 1000) break;
    // A frame that was never sent is dropped without a sample. Example: first seen at 0 us with
    // layers sent at 12000 and 15000 us, it is measured as 15 ms at the first send at or after
    // 1000000 us.
    if (timing.last_send_us != -1) {
      const int64_t duration_us = timing.last_send_us - timing.first_seen_us;
      encode_duration_us = static_cast<int>(duration_us);
      // The first measured frame only sets the reference time, since its gap to an earlier frame
      // is unknown.
      if (last_processed_capture_time_us_ != -1) {
        const int64_t diff_ms = (timing.first_seen_us - last_processed_capture_time_us_) / 1000;
        AddSample(static_cast<float>(duration_us) / 1000.0f, diff_ms);
      }
      last_processed_capture_time_us_ = timing.first_seen_us;
    }
    frame_timing_.pop_front();
  }
  return encode_duration_us;
}

int SendProcessingUsage1::Value() {
  // Until min_frame_samples frames have been measured (120 by default), reports the rounded
  // midpoint, 64 with the defaults.
  if (count_ < static_cast<int64_t>(options_.min_frame_samples)) return InitialUsageInPercent();
  // The interval is held between 1 ms and max_sample_diff_ms_ (45 ms unless set otherwise): 20 ms
  // of processing over a filtered 50 ms interval gives 100 * 20 / 45, which rounds to 44.
  float frame_diff_ms = std::max(filtered_frame_diff_ms_.filtered(), 1.0f);
  frame_diff_ms = std::min(frame_diff_ms, max_sample_diff_ms_);
  float encode_usage_percent = 100.0f * filtered_processing_ms_.filtered() / frame_diff_ms;
  return static_cast<int>(encode_usage_percent + 0.5f);
}

SendProcessingUsage2::SendProcessingUsage2(const CpuOveruseOptions& options)
    : options_(options), load_estimate_(MidThreshold(options) / 100.0) {}

SendProcessingUsage2::~SendProcessingUsage2() = default;

void SendProcessingUsage2::Reset() {
  prev_time_us_ = -1;
  // Same value the constructor starts from: the midpoint as a fraction, 0.635 with the defaults.
  load_estimate_ =
      (options_.low_encode_usage_threshold_percent + options_.high_encode_usage_threshold_percent) /
      200.0;
}

absl::optional<int> SendProcessingUsage2::FrameSent(uint32_t /*timestamp*/,
                                                    int64_t /*time_sent_in_us*/,
                                                    int64_t capture_time_us,
                                                    absl::optional<int> encode_duration_us) {
  if (encode_duration_us) {
    // Simulcast layers of one input frame are encoded one after another on
    // one core: count only the growth of the frame's longest encode.
    max_encode_time_per_input_frame_.erase(
        max_encode_time_per_input_frame_.begin(),
        max_encode_time_per_input_frame_.lower_bound(capture_time_us - kMaxEncodeTimeHistoryUs));
    // Example: layers of one frame reporting 8, then 12, then 10 ms add 8, 4 and 0 ms of busy
    // time.
    int duration_per_frame_us = 0;
    auto inserted = max_encode_time_per_input_frame_.emplace(capture_time_us, *encode_duration_us);
    if (inserted.second) {
      duration_per_frame_us = *encode_duration_us;
    } else if (*encode_duration_us > inserted.first->second) {
      duration_per_frame_us = *encode_duration_us - inserted.first->second;
      inserted.first->second = *encode_duration_us;
    }
    if (prev_time_us_ != -1) {
      // Clamping keeps the interval at zero or above when capture times arrive out of order.
      // prev_time_us_ is updated even for frames without a reported duration.
      if (capture_time_us < prev_time_us_) capture_time_us = prev_time_us_;
      AddSample(1e-6 * duration_per_frame_us, 1e-6 * (capture_time_us - prev_time_us_));
    }
  }
  prev_time_us_ = capture_time_us;
  return encode_duration_us;
}

void SendProcessingUsage2::AddSample(double encode_time_s, double diff_time_s) {
  // The load is a first-order low-pass of the encode-busy signal; its
  // weight formula stays exact for samples arbitrarily close together.
  const double tau = options_.filter_time_ms * 0.001;
  const double e = diff_time_s / tau;
  double c;
  // For e near zero the exact form divides by a near-zero diff_time_s, and an interval of 0 would
  // give 0/0; the series form keeps c at 1 / tau there.
  if (e < 0.0001) {
    c = (1 - e / 2) / tau;
  } else {
    c = -expm1(-e) / diff_time_s;
  }
  // With a steady rate the load tends to encode time over interval. Example: tau 1 s, a 33 ms
  // interval, 10 ms of encoding and a load of 0.635 give c of about 0.984 and a new load of about
  // 0.624, which Value() reports as 62.
  load_estimate_ = c * encode_time_s + exp(-e) * load_estimate_;
}

int SendProcessingUsage2::Value() { return static_cast<int>(100.0 * load_estimate_ + 0.5); }

}  // namespace vrtc
