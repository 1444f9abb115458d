// The delay arithmetic of audio/video lip synchronisation: from the capture
// times (through each stream's RTP-to-NTP mapping) and arrival times of the
// latest audio and video frames and their current playout delays, the extra
// delay each stream should add so that audio and video play in line.
//
// Two variants, chosen once by the SDK configuration "enable_limited_avsync":
// the standard one filters the difference briefly and moves at most 80 ms per
// run; the limited one filters longer, can follow a trend back down and caps
// the extra delays.
//
//   vrtc::StreamSynchronization sync(video_ssrc, audio_ssrc);   // reads the SDK configuration
//   int relative_delay_ms = 0;
//   if (sync.ComputeRelativeDelay(audio_measurement, video_measurement, &relative_delay_ms)) {
//     int audio_target_ms = 0, video_target_ms = video_current_delay_ms;
//     if (sync.ComputeDelays(relative_delay_ms, audio_current_delay_ms,
//                            &audio_target_ms, &video_target_ms)) { ... }
//   }
//
// Not thread-safe: the RTP streams synchroniser uses it under its mutex.
#ifndef VIDEO_STREAM_SYNCHRONIZATION_H_
#define VIDEO_STREAM_SYNCHRONIZATION_H_

#include <stdint.h>

#include <deque>

#include "system_wrappers/include/rtp_to_ntp_estimator.h"

namespace vrtc {

class StreamSynchronization {
 public:
  // The settings of both variants, as the SDK configuration gives them.
  struct Settings {
    // Reads the SDK configuration (values narrowed to 32 bits). A negative
    // largest change per run is taken as 0 with a warning: it would make an
    // empty clamp range.
    static Settings FromGlobalConfig();

    bool limited = false;
    // Standard variant: tolerated differences (V, A) and the bound on the
    // filtered difference (T).
    int32_t max_video_beyond_audio_ms = 80;
    int32_t max_audio_beyond_video_ms = 80;
    int32_t max_sync_drag_down_ms = 600;
    // Limited variant.
    int32_t limited_max_video_beyond_audio_ms = 80;
    int32_t limited_max_audio_beyond_video_ms = 80;
    int32_t limited_max_extra_delay_ms = 3000;
    bool trendline = true;
    bool relative_upperbound = true;
    int32_t smooth_filter_length = 16;  // L
    int32_t max_change_diff_ms = 80;     // M
    int32_t trend_window_size = 5;       // W
    double trend_slope_threshold = 0.5;  // S
    int32_t trend_confidence_count = 3;  // K
  };

  // What is known of one stream's latest frame.
  struct Measurements {
    RtpToNtpEstimator rtp_to_ntp;
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_timestamp = 0;
  };

  // Reads the SDK configuration.
  StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id);
  StreamSynchronization(uint32_t video_stream_id, uint32_t audio_stream_id,
                        const Settings& settings);
  StreamSynchronization(const StreamSynchronization&) = delete;
  StreamSynchronization& operator=(const StreamSynchronization&) = delete;

  // How much later video arrived than audio, relative to their capture
  // times; false unless both captures map to NTP, the video one is not
  // negative and the result lies within +-10000 ms.
  static bool ComputeRelativeDelay(Measurements& audio_measurement,
                                   Measurements& video_measurement, int* relative_delay_ms);

  // Standard variant. `total_video_delay_target_ms` holds the video's current
  // delay on entry. False when the filtered difference is tolerated (the
  // targets are left alone).
  bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                     int* total_audio_delay_target_ms, int* total_video_delay_target_ms);
  // Limited variant; always sets both targets and returns true.
  bool ComputeDelaysLimited(int relative_delay_ms, int current_audio_delay_ms,
                            int* total_audio_delay_target_ms, int* total_video_delay_target_ms);

  int avg_diff_ms() const { return avg_diff_ms_; }
  bool limited() const { return settings_.limited; }

 private:
  struct SynchronizationDelays {
    int extra_ms = 0;
    int last_ms = 0;
  };
  enum Trend { kNoTrend = 0, kTrendVideoDown = 1, kTrendAudioDown = 2 };

  // Appends `diff_ms` to the trend window and tells whether the slope has
  // pointed the way the average asks for at least K runs in a row.
  bool CheckTrend(int diff_ms);
  void LogSettings() const;

  const Settings settings_;
  SynchronizationDelays audio_delay_;
  SynchronizationDelays video_delay_;
  // The pair this instance synchronizes; kept for a debugger, nothing reads
  // them.
  [[maybe_unused]] const uint32_t video_stream_id_;
  [[maybe_unused]] const uint32_t audio_stream_id_;
  const int base_target_delay_ms_ = 0;
  int avg_diff_ms_ = 0;
  std::deque<int> trend_samples_;
  int trend_repeat_count_ = 0;
  int last_trend_ = kNoTrend;
};

}  // namespace vrtc

#endif  // VIDEO_STREAM_SYNCHRONIZATION_H_
