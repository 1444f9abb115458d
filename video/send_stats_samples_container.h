// vrtc::SendStatsSamplesContainer: the lifetime statistics of one video send
// stream, gathered by the send statistics proxy and turned into the
// end-of-stream histograms and one multi-line summary when the stream ends or
// changes content type.
//
//   vrtc::SendStatsSamplesContainer uma("VRTC.Video.", current_stats, clock);
//   uma.input_width_counter.Add(width);
//   ...
//   vrtc::SendStatsReport report = uma.UpdateHistograms(rtp_config, current_stats);
//   // report.samples: {"VRTC.Video.InputWidthInPixels", 640}, ...
//   // report.summary: the logged text
//
// Not synchronised: the proxy calls it under its own mutex.
#ifndef VIDEO_SEND_STATS_SAMPLES_CONTAINER_H_
#define VIDEO_SEND_STATS_SAMPLES_CONTAINER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "call/rtp_config.h"
#include "call/stats_counter.h"
#include "call/video_send_stream.h"
#include "rtc_base/numerics/moving_average.h"
#include "system_wrappers/include/clock.h"
#include "video/internal/clock_rate_tracker.h"
#include "video/report_block_stats.h"

namespace vrtc {

// One histogram sample of an end-of-stream report.
struct SendStatsHistogramSample {
  std::string name;
  int value = 0;
  // Looked up once per process and name rather than at each report.
  bool cached = false;
};

struct SendStatsReport {
  std::vector<SendStatsHistogramSample> samples;
  std::string summary;

  // The value of the named sample, or none when it was not reported.
  absl::optional<int> Find(const std::string& name) const;
};

// A sum and a count of integer samples.
class SendStatsSampleCounter {
 public:
  void Add(int64_t sample) {
    sum_ += sample;
    ++count_;
  }
  // The rounded average, or -1 with fewer than `min_required` samples.
  int Avg(int64_t min_required) const;
  int64_t count() const { return count_; }

 private:
  int64_t sum_ = 0;
  int64_t count_ = 0;
};

// How often (or for how long, with weights) a condition held.
class SendStatsBoolCounter {
 public:
  void Add(bool sample) { Add(sample, 1); }
  void Add(bool sample, int64_t weight) {
    if (sample) true_weight_ += weight;
    total_weight_ += weight;
  }
  // -1 below `min_required_total`.
  int Percent(int64_t min_required_total) const { return Fraction(min_required_total, 100.0f); }
  int Permille(int64_t min_required_total) const { return Fraction(min_required_total, 1000.0f); }

 private:
  int Fraction(int64_t min_required_total, float multiplier) const;

  int64_t true_weight_ = 0;
  int64_t total_weight_ = 0;
};

class SendStatsSamplesContainer {
 public:
  static constexpr int64_t kMinRequiredMetricsSamples = 200;

  // `prefix` is "VRTC.Video." or "VRTC.Video.Screenshare."; `start_stats`
  // the stream's statistics now, so that what was sent before does not
  // count.
  SendStatsSamplesContainer(const std::string& prefix, const VideoSendStream::Stats& start_stats,
                            Clock* clock);
  ~SendStatsSamplesContainer();
  SendStatsSamplesContainer(const SendStatsSamplesContainer&) = delete;
  SendStatsSamplesContainer& operator=(const SendStatsSamplesContainer&) = delete;

  // Adds the samples to the metrics histograms and logs the summary; once
  // per container. Returns what was reported.
  SendStatsReport UpdateHistograms(const RtpConfig& rtp_config,
                                   const VideoSendStream::Stats& current_stats);

  // Clears the encoded-frame window (the stream layout changed).
  void ClearEncodedFrames() { encoded_frames.clear(); }

  struct AdaptationTimer {
    void Start(int64_t now_ms) {
      if (start_ms == -1) start_ms = now_ms;
    }
    void Stop(int64_t now_ms) {
      if (start_ms != -1) {
        total_ms += now_ms - start_ms;
        start_ms = -1;
      }
    }
    int64_t start_ms = -1;
    int64_t total_ms = 0;
  };

  struct TargetRateUpdates {
    int64_t last_ms = -1;
    bool pause_resume_state_changed = false;
    int pause_resume_events = 0;
  };

  struct FallbackEncoderInfo {
    bool is_possible = true;
    bool is_active = false;
    int on_off_events = 0;
    int64_t elapsed_ms = 0;
    absl::optional<int64_t> last_update_ms;
    const int64_t max_frame_diff_ms = 2000;
  };

  struct FallbackEncoderInfoDisabled {
    bool is_possible = true;
    bool min_pixel_limit_reached = false;
  };

  struct InitialQualityChanges {
    int down = 0;
    int up = 0;
  };

  struct EncodedFrame {
    int64_t send_ms = 0;
    int max_width = 0;
    int max_height = 0;
    size_t max_simulcast_idx = 0;
  };

  // RTP timestamps extended to 64 bits from the previous image's, so that
  // the window's order stays a strict order whatever the timestamps do.
  int64_t UnwrapTimestamp(uint32_t timestamp);

  struct QpCounters {
    SendStatsSampleCounter vp8;
    SendStatsSampleCounter vp9;
    SendStatsSampleCounter h264;
    rtc::MovingAverage vp8_average{30};
    rtc::MovingAverage vp9_average{30};
    rtc::MovingAverage h264_average{30};
  };

  const std::string uma_prefix;
  Clock* const clock;

  SendStatsSampleCounter input_width_counter;
  SendStatsSampleCounter input_height_counter;
  SendStatsSampleCounter sent_width_counter;
  SendStatsSampleCounter sent_height_counter;
  SendStatsSampleCounter encode_time_counter;
  SendStatsSampleCounter quality_downscales_counter;
  SendStatsSampleCounter bw_resolutions_disabled_counter;
  SendStatsSampleCounter delay_counter;
  SendStatsSampleCounter max_delay_counter;
  SendStatsBoolCounter key_frame_counter;
  SendStatsBoolCounter quality_limited_frame_counter;
  SendStatsBoolCounter cpu_limited_frame_counter;
  SendStatsBoolCounter bw_limited_frame_counter;
  SendStatsBoolCounter paused_time_counter;
  SendStatsBoolCounter fallback_active_counter;
  internal::ClockRateTracker input_frame_rate_tracker;
  RateCounter input_fps_counter;
  RateCounter sent_fps_counter;
  RateAccCounter total_byte_counter;
  RateAccCounter media_byte_counter;
  RateAccCounter rtx_byte_counter;
  RateAccCounter padding_byte_counter;
  RateAccCounter retransmit_byte_counter;
  RateAccCounter fec_byte_counter;
  int64_t first_rtcp_stats_time_ms = -1;
  int64_t first_rtp_stats_time_ms = -1;
  AdaptationTimer cpu_adapt_timer;
  AdaptationTimer quality_adapt_timer;
  TargetRateUpdates target_rate_updates;
  FallbackEncoderInfo fallback_info;
  FallbackEncoderInfoDisabled fallback_info_disabled;
  InitialQualityChanges initial_quality_changes;
  ReportBlockStats report_block_stats;
  const VideoSendStream::Stats start_stats;
  size_t num_streams = 0;
  size_t num_pixels_highest_stream = 0;
  std::map<int64_t, EncodedFrame> encoded_frames;
  std::map<int, QpCounters> qp_counters;

 private:
  bool histograms_reported_ = false;
  absl::optional<int64_t> last_unwrapped_timestamp_;
};

}  // namespace vrtc

#endif  // VIDEO_SEND_STATS_SAMPLES_CONTAINER_H_
