/*
 * Collects receive-side video statistics from callbacks for complete frames, drops, buffer
 * timings, decodes, renders, sync offsets and RTCP counts. Each callback takes mutex_ and updates
 * the public stats_ snapshot together with lifetime counters, per-content-type stats and rate
 * estimators. Rendering drives QualitySample, which runs at most once per 990 ms and feeds the
 * bad-call thresholds. GetStats refreshes the windowed rates and drains the interval averages
 * filled by SampleIntervalAverages, so each call reports averages since the previous one.
 * UpdateHistograms reads the lifetime counters at the end of the stream.
 */
#include "video/receive_statistics_proxy.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "api/video/video_content_type.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Bad-call thresholds: frame rate, VP8 QP and the variance of the frame rate.
constexpr int kLowFpsThreshold = 12;
// These low and high bounds are passed, together with kBadFraction and a measurement count, to the
// three QualityThreshold members in the constructor.
constexpr int kHighFpsThreshold = 14;
constexpr int kLowQpThresholdVp8 = 60;
constexpr int kHighQpThresholdVp8 = 70;
constexpr int kLowVarianceThreshold = 1;
constexpr int kHighVarianceThreshold = 2;
constexpr float kBadFraction = 0.8f;
// Measurement counts, first for the fps and QP thresholds and then for the variance threshold.
constexpr int kNumMeasurements = 10;
constexpr int kNumMeasurementsVariance = 15;
// A quality sample covers about a second of rendered frames.
constexpr int64_t kMinSampleLengthMs = 990;

// The decode and render rate estimators use a one-second window and scale their counts to
// per-second values.
constexpr int64_t kRateStatisticsWindowSizeMs = 1000;
constexpr float kFramesPerSecondScale = 1000.0f;
// The render trackers use 10 buckets of 100 ms, one second in all.
constexpr int64_t kRateTrackerBucketMs = 100;
constexpr size_t kRateTrackerBuckets = 10;
// One-second window for the moving maxima of interframe delay and timing frame info.
constexpr int64_t kMovingMaxWindowMs = 1000;
// Processing interval handed to the frequency offset counter.
constexpr int64_t kFreqOffsetProcessIntervalMs = 40000;
// Number of recent QPs averaged into stats_.qp_avg.
constexpr size_t kQpRollingSamples = 30;
// An estimated RTP clock outside (0, 10000) kHz is no estimate.
constexpr int kMaxFreqOffsetKhz = 10000;
// Timing info carrying this flags value is not added to the timing counter.
constexpr uint8_t kInvalidTimingFlags = 255;

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Gives the in-class constant a definition so that it has storage if it is ever bound by
// reference.
constexpr int64_t ReceiveStatisticsProxy::kMinRequiredSamples;

// A rate tracker whose Time() is read from the injected clock, so its rates follow the same clock
// as the rest of the proxy.
ReceiveStatisticsProxy::ClockRateTracker::ClockRateTracker(Clock* clock, int64_t bucket_ms,
                                                           size_t bucket_count)
    : rtc::RateTracker(bucket_ms, bucket_count), clock_(clock) {}

int64_t ReceiveStatisticsProxy::ClockRateTracker::Time() const { return clock_->NowMs(); }

// The sum saturates at the int range instead of wrapping, while the count keeps growing.
void ReceiveStatisticsProxy::IntervalAverage::Add(int value) {
  ++count;
  sum = rtc::SaturatedCastToInt(int64_t{sum} + value);
}

// Mean since the last take, truncated toward zero, followed by a reset: a sum of 95 over 4 samples
// gives 23. With no samples it returns 0, which a caller cannot tell apart from a true zero
// average.
int ReceiveStatisticsProxy::IntervalAverage::TakeAverage() {
  if (count == 0) return 0;
  const int average = static_cast<int>(sum / static_cast<int64_t>(count));
  count = 0;
  sum = 0;
  return average;
}

// config must be non-null, and only its remote SSRC is kept. The lifetime clock and the first
// quality-sample interval both start now. Decode-time histograms are on unless the kill-switch
// field trial is enabled, and the first quality observer is made for content type 0.
ReceiveStatisticsProxy::ReceiveStatisticsProxy(const VideoReceiveStream::Config* config,
                                               Clock* clock)
    : clock_(clock),
      start_ms_(clock->NowMs()),
      enable_decode_time_histograms_(!IsFieldTrialEnabled("VRTC-DecodeTimeHistogramsKillSwitch")),
      last_sample_time_ms_(clock->NowMs()),
      fps_threshold_(kLowFpsThreshold, kHighFpsThreshold, kBadFraction, kNumMeasurements),
      qp_threshold_(kLowQpThresholdVp8, kHighQpThresholdVp8, kBadFraction, kNumMeasurements),
      variance_threshold_(kLowVarianceThreshold, kHighVarianceThreshold, kBadFraction,
                          kNumMeasurementsVariance),
      decode_fps_estimator_(kRateStatisticsWindowSizeMs, kFramesPerSecondScale),
      renders_fps_estimator_(kRateStatisticsWindowSizeMs, kFramesPerSecondScale),
      render_fps_tracker_(clock, kRateTrackerBucketMs, kRateTrackerBuckets),
      render_pixel_tracker_(clock, kRateTrackerBucketMs, kRateTrackerBuckets),
      video_quality_observer_(new VideoQualityObserver(0)),
      interframe_delay_max_moving_(kMovingMaxWindowMs),
      freq_offset_counter_(clock, nullptr, kFreqOffsetProcessIntervalMs),
      qp_rolling_average_(kQpRollingSamples),
      timing_frame_info_counter_(kMovingMaxWindowMs) {
  stats_.ssrc = config->rtp.remote_ssrc;
}

ReceiveStatisticsProxy::~ReceiveStatisticsProxy() = default;

// Keeps only the frames from the last second, so their count is the network frame rate: 25 entries
// give (25,000 + 500) / 1000 = 25. Every caller holds mutex_.
void ReceiveStatisticsProxy::UpdateFramerate(int64_t now_ms) {
  const int64_t old_frames_ms = now_ms - 1000;
  while (!frame_window_.empty() && frame_window_.begin()->first < old_frames_ms) {
    frame_window_.erase(frame_window_.begin());
  }
  stats_.network_frame_rate = static_cast<int>((frame_window_.size() * 1000 + 500) / 1000);
}

// Counts each complete frame both in the lifetime stats and in its content's stats. The
// per-content byte totals feed the per-content bitrate histogram.
void ReceiveStatisticsProxy::OnCompleteFrame(bool is_keyframe, size_t size_bytes,
                                             uint8_t content_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The content type travels with key frames only: a delta frame belongs to
  // the content of the last decoded frame.
  receive_statistics_internal::ContentSpecificStats& content =
      content_specific_stats_[is_keyframe ? content_type : last_content_type_];
  content.total_media_bytes += static_cast<int64_t>(size_bytes);
  if (is_keyframe) {
    ++stats_.key_frames;
    ++content.key_frames;
  } else {
    ++stats_.delta_frames;
    ++content.delta_frames;
  }
  const int64_t now_ms = clock_->NowMs();
  frame_window_.emplace(now_ms, size_bytes);  // one entry per millisecond
  UpdateFramerate(now_ms);
}

// Every drop adds to both totals. A reason other than the three known ones changes only those
// totals. ResetFrameDropCounters clears rejected_frames and the per-reason counts but not
// frames_dropped.
void ReceiveStatisticsProxy::OnDroppedFrames(uint32_t frames_dropped, uint32_t reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.frames_dropped += frames_dropped;
  stats_.rejected_frames += frames_dropped;
  switch (reason) {
    case kDropJitterBuffer:
      stats_.jb_dropped_frames += frames_dropped;
      break;
    case kDropBeforeDecoding:
      stats_.decode_dropped_frames += frames_dropped;
      break;
    case kDropDecodingFailed:
      stats_.decode_failed_frames += frames_dropped;
      break;
    default:
      break;
  }
}

// Overwrites the latest values in stats_ and adds one sample to each lifetime delay counter.
void ReceiveStatisticsProxy::OnFrameBufferTimingsUpdated(int max_decode_ms, int current_delay_ms,
                                                         int target_delay_ms,
                                                         int jitter_buffer_ms,
                                                         int min_playout_delay_ms,
                                                         int render_delay_ms,
                                                         int decodable_frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.max_decode_ms = max_decode_ms;
  stats_.current_delay_ms = current_delay_ms;
  stats_.target_delay_ms = target_delay_ms;
  stats_.jitter_buffer_ms = jitter_buffer_ms;
  stats_.min_playout_delay_ms = min_playout_delay_ms;
  stats_.render_delay_ms = render_delay_ms;
  stats_.jb_decodable_frames = static_cast<uint32_t>(decodable_frames);
  jitter_buffer_delay_counter_.Add(jitter_buffer_ms);
  target_delay_counter_.Add(target_delay_ms);
  current_delay_counter_.Add(current_delay_ms);
  // One-way delay is taken as target delay plus half the last average RTT: a target of 100 ms with
  // an RTT of 80 ms gives 140.
  oneway_delay_counter_.Add(rtc::SaturatedCastToInt(int64_t{target_delay_ms} + avg_rtt_ms_ / 2));
}

void ReceiveStatisticsProxy::OnTimingFrameInfoUpdated(const TimingFrameInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  // Timing info with invalid flags still sets the first-frame time and becomes the last info.
  if (info.flags != kInvalidTimingFlags) timing_frame_info_counter_.Add(info, now_ms);
  // The first timing info fixes the first-frame receive time, and later ones never replace it.
  if (!first_frame_received_time_ms_) first_frame_received_time_ms_ = info.receive_finish_ms;
  // Computed at the first timing info that arrives once a frame has been decoded, and never again.
  // -1 marks it as not yet computed.
  if (stats_.first_frame_received_to_decoded_ms == -1 && first_decoded_frame_time_ms_) {
    stats_.first_frame_received_to_decoded_ms =
        *first_decoded_frame_time_ms_ - *first_frame_received_time_ms_;
  }
  last_timing_frame_info_ = info;
}

void ReceiveStatisticsProxy::OnCname(uint32_t ssrc, const std::string& cname) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Updates for any other SSRC are ignored.
  if (ssrc != stats_.ssrc) return;
  stats_.c_name = cname;
}

void ReceiveStatisticsProxy::RtcpPacketTypesCounterUpdated(
    uint32_t ssrc, const RtcpPacketTypeCounter& packet_counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts for other SSRCs are ignored. The whole counter is kept for the end-of-stream RTCP
  // rates.
  if (ssrc != stats_.ssrc) return;
  rtcp_packet_type_counts_ = packet_counter;
  stats_.nack_packets = packet_counter.nack_packets;
  stats_.fir_packets = packet_counter.fir_packets;
  stats_.pli_packets = packet_counter.pli_packets;
}

void ReceiveStatisticsProxy::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the average is kept. It feeds the one-way delay estimate and the RTT interval average.
  avg_rtt_ms_ = avg_rtt_ms;
}

// The codec type is remembered for later decoded frames. Only VP8 QPs are collected, and -1 means
// no QP was given. vp8_qp_counter_ keeps every QP for the lifetime average, while qp_sample_ keeps
// only those since the last quality sample.
void ReceiveStatisticsProxy::OnPreDecode(VideoCodecType codec_type, int qp) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_codec_type_ = codec_type;
  if (last_codec_type_ == kVideoCodecVP8 && qp != -1) {
    vp8_qp_counter_.Add(qp);
    qp_sample_.Add(qp);
  }
}

// Runs for each decoded frame and feeds the quality observer, QP sums and averages, decode times,
// and interframe delays for the frame's content type.
void ReceiveStatisticsProxy::OnDecodedFrame(const VideoFrame& frame, absl::optional<uint8_t> qp,
                                            int32_t decode_time_ms, uint8_t content_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();

  // Camera and screen content are judged apart.
  if (videocontenttype::IsScreenshare(content_type) !=
      videocontenttype::IsScreenshare(last_content_type_)) {
    // On a switch between screenshare and non-screenshare content, the old observer's histograms
    // are flushed before it is replaced by one for the new content type.
    video_quality_observer_->UpdateHistograms();
    video_quality_observer_.reset(new VideoQualityObserver(content_type));
  }
  video_quality_observer_->OnDecodedFrame(frame, qp, last_codec_type_);

  receive_statistics_internal::ContentSpecificStats& content = content_specific_stats_[content_type];
  ++stats_.frames_decoded;
  if (!qp) {
    // A sum over only some frames would be misleading, so a single frame without QP drops the sum.
    // A later QP starts a new sum from zero.
    if (stats_.qp_sum) {
      RTC_LOG(LS_WARNING) << "QP sum was already set and no QP was given for a frame.";
      stats_.qp_sum.reset();
    }
  } else {
    if (!stats_.qp_sum) {
      if (stats_.frames_decoded != 1) {
        RTC_LOG(LS_WARNING) << "Frames decoded was not 1 when first qp value was received.";
      }
      stats_.qp_sum = 0;
    }
    *stats_.qp_sum += *qp;
    content.qp_counter.Add(*qp);
    // The rolling mean covers the last 30 QPs, and OnStreamInactive clears it.
    qp_rolling_average_.AddSample(*qp);
    if (qp_rolling_average_.count() > 0) {
      stats_.qp_avg = static_cast<int>(qp_rolling_average_.ComputeMean());
    }
  }
  decode_time_counter_.Add(decode_time_ms);
  stats_.decode_ms = decode_time_ms;
  // Keeps the last decode time, adds it to the lifetime average and adds it to the running total.
  stats_.total_decode_time_ms += decode_time_ms;

  // Records a per-frame decode-time histogram named from the codec, frame size and decoder name.
  // Frames without a buffer, or whose combination yields no name, are skipped.
  if (enable_decode_time_histograms_ && frame.video_frame_buffer()) {
    const absl::optional<std::string> name = receive_statistics_internal::DecodeTimeHistogramName(
        last_codec_type_, frame.width(), frame.height(), stats_.decoder_implementation_name);
    if (name) {
      MetricsHistogram* histogram = GetCountsHistogram(*name, 1, 1000, 50);
      if (histogram != nullptr) histogram->Add(decode_time_ms);
    }
  }

  // Delta frames completed after this point are credited to this content type in OnCompleteFrame.
  last_content_type_ = content_type;
  decode_fps_estimator_.Update(1, now_ms);
  // No gap is measured for the first frame or right after OnStreamInactive, since both leave the
  // last decode time unset.
  if (last_decoded_frame_time_ms_) {
    const int64_t interframe_delay_ms = now_ms - *last_decoded_frame_time_ms_;
    // A clock that steps back gives a negative gap, which is clamped to 0 for the counters.
    const int interval = rtc::SaturatedCastToInt(std::max<int64_t>(interframe_delay_ms, 0));
    interframe_delay_max_moving_.Add(interval, now_ms);
    content.interframe_delay_counter.Add(interval);
    content.interframe_delay_percentiles.Add(static_cast<uint32_t>(interval));
    content.flow_duration_ms += interframe_delay_ms;
  }
  // Set only on the first decoded frame. It is the start point for the decode-rate histogram.
  if (stats_.frames_decoded == 1) first_decoded_frame_time_ms_ = now_ms;
  last_decoded_frame_time_ms_ = now_ms;
}

void ReceiveStatisticsProxy::OnIncomingPayloadType(int payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.current_payload_type = payload_type;
}

void ReceiveStatisticsProxy::OnDecoderImplementationName(const std::string& implementation_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.decoder_implementation_name = implementation_name;
}

void ReceiveStatisticsProxy::AddDecodeToRenderSample() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_timing_frame_info_) return;
  // Time from the last timing info's decode finish to now. Nothing is added until a timing info
  // exists.
  decode_to_render_average_.Add(rtc::SaturatedCastToInt(clock_->NowMs() -
                                                        last_timing_frame_info_->decode_finish_ms));
}

// Reads the frame size and the time before taking mutex_. Under the lock, the render then feeds
// the quality observer, rate trackers, per-content sizes, late-frame counts and end-to-end delay,
// and finally QualitySample.
void ReceiveStatisticsProxy::OnRenderedFrame(const VideoFrame& frame) {
  const int width = frame.width();
  const int height = frame.height();
  const int64_t now_ms = clock_->NowMs();
  std::lock_guard<std::mutex> lock(mutex_);

  video_quality_observer_->OnRenderedFrame(frame, now_ms);
  // Rendered frames are credited to the content type of the last decoded frame.
  receive_statistics_internal::ContentSpecificStats& content =
      content_specific_stats_[last_content_type_];
  renders_fps_estimator_.Update(1, now_ms);
  stats_.width = width;
  stats_.height = height;
  ++stats_.frames_rendered;
  render_fps_tracker_.AddSamples(1);
  // The pixel tracker counts the square root of the frame area: 1280×720 gives 960.
  render_pixel_tracker_.AddSamples(
      static_cast<size_t>(std::sqrt(static_cast<double>(width) * static_cast<double>(height))));
  content.received_width.Add(width);
  content.received_height.Add(height);

  // A render time already in the past means the frame is late: a render time of 1000 at now 1030
  // adds 30 ms to the missed-deadline sum.
  const int64_t time_until_rendering_ms = frame.render_time_ms() - now_ms;
  if (time_until_rendering_ms < 0) {
    sum_missed_render_deadline_ms_ -= time_until_rendering_ms;
    ++num_delayed_frames_rendered_;
  }
  // End-to-end delay needs a positive NTP time on the frame. Negative delays are discarded.
  if (frame.ntp_time_ms() > 0) {
    const int64_t delay_ms = clock_->NowNtpMs() - frame.ntp_time_ms();
    if (delay_ms >= 0) content.e2e_delay_counter.Add(rtc::SaturatedCastToInt(delay_ms));
  }
  // Called with mutex_ still held, as QualitySample requires.
  QualitySample(now_ms);
}

void ReceiveStatisticsProxy::OnSyncOffsetUpdated(int64_t sync_offset_ms,
                                                 double estimated_freq_khz) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int offset_ms = rtc::SaturatedCastToInt(sync_offset_ms);
  // The counter holds the magnitude of the offset, while stats_ keeps its sign.
  sync_offset_counter_.Add(rtc::SaturatedCastToInt(std::abs(int64_t{offset_ms})));
  stats_.sync_offset_ms = offset_ms;
  // Estimates that are out of range or NaN are recorded as 10000.
  int offset_khz = kMaxFreqOffsetKhz;
  // The NaN test is folded in: it fails both comparisons.
  if (estimated_freq_khz > 0.0 && estimated_freq_khz < kMaxFreqOffsetKhz) {
    // Distance from the 90 kHz video RTP clock, rounded: 95.6 kHz gives 5.6 + 0.5, which truncates
    // to 6.
    offset_khz = static_cast<int>(std::fabs(estimated_freq_khz - 90.0) + 0.5);
  }
  freq_offset_counter_.Add(offset_khz);
}

// Adds one sample to each interval average. GetStats later takes these averages and clears them.
void ReceiveStatisticsProxy::SampleIntervalAverages(int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtt_average_.Add(rtc::SaturatedCastToInt(avg_rtt_ms_));
  jitter_buffer_average_.Add(stats_.jitter_buffer_ms);
  // Refreshes the network rate first so that the sample reflects the last second.
  UpdateFramerate(now_ms);
  network_fps_average_.Add(stats_.network_frame_rate);
  decode_fps_average_.Add(static_cast<int>(decode_fps_estimator_.Rate(now_ms).value_or(0)));
  render_fps_average_.Add(static_cast<int>(renders_fps_estimator_.Rate(now_ms).value_or(0)));
}

void ReceiveStatisticsProxy::OnStreamInactive() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing the last decode time stops the pause from counting as one long interframe delay. The
  // rolling QP mean restarts as well.
  last_decoded_frame_time_ms_.reset();
  video_quality_observer_->OnStreamInactive();
  qp_rolling_average_.Reset();
}

// Recomputes the windowed rates, copies the observer's freeze and pause totals, and returns a copy
// of stats_. TakeAverage resets the interval averages, so a second call with no new samples in
// between sees 0 for them.
VideoReceiveStream::Stats ReceiveStatisticsProxy::GetStats() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now_ms = clock_->NowMs();
  UpdateFramerate(now_ms);
  stats_.render_frame_rate = static_cast<int>(renders_fps_estimator_.Rate(now_ms).value_or(0));
  stats_.decode_frame_rate = static_cast<int>(decode_fps_estimator_.Rate(now_ms).value_or(0));
  // -1 when no gap fell within the last second.
  stats_.interframe_delay_max_ms = interframe_delay_max_moving_.Max(now_ms).value_or(-1);
  stats_.freeze_count = video_quality_observer_->NumFreezes();
  stats_.pause_count = video_quality_observer_->NumPauses();
  stats_.total_freezes_duration_ms = video_quality_observer_->TotalFreezesDurationMs();
  stats_.total_pauses_duration_ms = video_quality_observer_->TotalPausesDurationMs();
  stats_.total_frames_duration_ms = video_quality_observer_->TotalFramesDurationMs();
  stats_.sum_squared_frame_durations = video_quality_observer_->SumSquaredFrameDurationsSec();
  stats_.content_type = last_content_type_;
  stats_.timing_frame_info = timing_frame_info_counter_.Max(now_ms);
  stats_.jitter_buffer_emitted_count = static_cast<uint64_t>(current_delay_counter_.NumSamples());
  // The current-delay samples are summed in ms and converted to seconds.
  stats_.jitter_buffer_delay_seconds =
      current_delay_counter_.NumSamples() > 0 ? current_delay_counter_.Sum() / 1000.0 : 0.0;
  stats_.network_avg_frame_rate = network_fps_average_.TakeAverage();
  stats_.decode_avg_frame_rate = decode_fps_average_.TakeAverage();
  stats_.render_avg_frame_rate = render_fps_average_.TakeAverage();
  stats_.jitter_buffer_avg_ms = jitter_buffer_average_.TakeAverage();
  stats_.rtt_avg_ms = rtt_average_.TakeAverage();
  stats_.decode_to_render_avg_ms = decode_to_render_average_.TakeAverage();
  return stats_;
}

void ReceiveStatisticsProxy::ResetFrameDropCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves frames_dropped and the decoded and rendered counts unchanged.
  stats_.jb_decodable_frames = 0;
  stats_.rejected_frames = 0;
  stats_.jb_dropped_frames = 0;
  stats_.decode_dropped_frames = 0;
  stats_.decode_failed_frames = 0;
}

void ReceiveStatisticsProxy::OnUniqueFramesCounted(int num_unique_frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Enables the dropped-frames histogram, which subtracts the decoded frames from this count.
  num_unique_frames_ = num_unique_frames;
}

void ReceiveStatisticsProxy::QualitySample(int64_t now_ms) {
  // The caller must hold mutex_. Skipped until at least 990 ms have passed since the last sample.
  // Then the render rate over that interval and the mean QP since the last sample are fed to the
  // thresholds.
  if (last_sample_time_ms_ + kMinSampleLengthMs > now_ms) return;

  const double fps = render_fps_tracker_.ComputeRateForInterval(now_ms - last_sample_time_ms_);
  const absl::optional<int> qp = qp_sample_.Avg();

  // IsHigh may be unknown. Fps counts as bad only when it is known to be low, and QP and variance
  // only when they are known to be high.
  auto is_low = [](const QualityThreshold& threshold) {
    const absl::optional<bool> high = threshold.IsHigh();
    return high && !*high;
  };
  auto is_high = [](const QualityThreshold& threshold) {
    return threshold.IsHigh().value_or(false);
  };
  // States before this measurement, used to log the start and end of bad periods.
  const bool prev_fps_bad = is_low(fps_threshold_);
  const bool prev_qp_bad = is_high(qp_threshold_);
  const bool prev_variance_bad = is_high(variance_threshold_);
  const bool prev_any_bad = prev_fps_bad || prev_qp_bad || prev_variance_bad;

  fps_threshold_.AddMeasurement(static_cast<int>(fps));
  // An interval with no VP8 QP adds no QP measurement.
  if (qp) qp_threshold_.AddMeasurement(*qp);
  // The variance of the fps measurements, once available, is fed to its own threshold.
  const absl::optional<double> fps_variance = fps_threshold_.CalculateVariance();
  if (fps_variance) {
    variance_threshold_.AddMeasurement(rtc::SaturatedDoubleToInt(*fps_variance));
  }

  const bool fps_bad = is_low(fps_threshold_);
  const bool qp_bad = is_high(qp_threshold_);
  const bool variance_bad = is_high(variance_threshold_);
  const bool any_bad = fps_bad || qp_bad || variance_bad;

  auto log_transition = [now_ms](bool before, bool after, const char* what) {
    if (!before && after) RTC_LOG(LS_INFO) << "Bad call (" << what << ") start: " << now_ms;
    if (before && !after) RTC_LOG(LS_INFO) << "Bad call (" << what << ") end: " << now_ms;
  };
  log_transition(prev_any_bad, any_bad, "any");
  log_transition(prev_fps_bad, fps_bad, "fps");
  log_transition(prev_qp_bad, qp_bad, "qp");
  log_transition(prev_variance_bad, variance_bad, "variance");

  RTC_LOG(LS_SENSITIVE) << "SAMPLE: sample_length: " << (now_ms - last_sample_time_ms_)
                        << " fps: " << fps << " fps_bad: " << BoolText(fps_bad)
                        << " qp: " << qp.value_or(-1) << " qp_bad: " << BoolText(qp_bad)
                        << " variance_bad: " << BoolText(variance_bad)
                        << " fps_variance: " << fps_variance.value_or(0);

  // The next interval starts here, and its QP collection starts empty.
  last_sample_time_ms_ = now_ms;
  qp_sample_ = rtc::SampleCounter();

  // Only samples where at least one threshold has a known state are counted, and among those, the
  // bad ones. UpdateHistograms reports bad samples as a share of certain ones.
  if (fps_threshold_.IsHigh() || qp_threshold_.IsHigh() || variance_threshold_.IsHigh()) {
    if (any_bad) ++num_bad_states_;
    ++num_certain_states_;
  }
}

}  // namespace vrtc
