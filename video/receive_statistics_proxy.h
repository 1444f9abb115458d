// The receive-side statistics of one video receive stream. The stream owns
// one proxy and feeds it from its frame buffer (as its statistics callback),
// its decoder path, its renderer hand-off, its RTCP module and the call's
// round-trip-time feed; it reads a VideoReceiveStream::Stats record from it
// whenever the stream's statistics are asked for. Beside the record's
// counters the proxy keeps interval averages cleared at each read, a rolling
// QP average, frame-drop counters by cause, a bad-call sampler built on three
// quality thresholds and the stream's video quality observer. When the
// stream stops, UpdateHistograms writes the lifetime summary as histograms
// and one log text.
//
//   vrtc::ReceiveStatisticsProxy stats(&config, clock);
//   frame_buffer.SetStatisticsCallback(&stats);        // OnCompleteFrame, ...
//   stats.OnPreDecode(vrtc::kVideoCodecVP8, qp);
//   stats.OnDecodedFrame(frame, qp, decode_time_ms, content_type);
//   stats.OnRenderedFrame(frame);
//   vrtc::VideoReceiveStream::Stats now = stats.GetStats();
//   stats.ResetFrameDropCounters();
//   ...
//   stats.OnUniqueFramesCounted(unique_frames);
//   RTC_LOG(LS_INFO) << stats.UpdateHistograms(fraction_lost, rtp_counters, &rtx_counters).text;
//
// Thread-safe: the feeds arrive on several threads and one mutex serialises
// every operation; none blocks on anything else.
#ifndef VIDEO_RECEIVE_STATISTICS_PROXY_H_
#define VIDEO_RECEIVE_STATISTICS_PROXY_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "api/video/video_frame.h"
#include "api/video/video_timing.h"
#include "call/stats_counter.h"
#include "call/video_receive_stream.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/video_coding/include/video_coding_defines.h"
#include "rtc_base/numerics/moving_max_counter.h"
#include "rtc_base/numerics/rolling_accumulator.h"
#include "rtc_base/numerics/sample_counter.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/rate_tracker.h"
#include "video/internal/receive_statistics_content.h"
#include "video/quality_threshold.h"
#include "video/video_quality_observer.h"

namespace vrtc {

class Clock;

class ReceiveStatisticsProxy : public VCMReceiveStatisticsCallback,
                               public RtcpCnameCallback,
                               public RtcpPacketTypeCounterObserver,
                               public CallStatsObserver {
 public:
  // Sample counters reach the summary with at least this many samples.
  static constexpr int64_t kMinRequiredSamples = 200;

  // Only the configuration's remote SSRC is read, here.
  ReceiveStatisticsProxy(const VideoReceiveStream::Config* config, Clock* clock);
  ~ReceiveStatisticsProxy() override;
  ReceiveStatisticsProxy(const ReceiveStatisticsProxy&) = delete;
  ReceiveStatisticsProxy& operator=(const ReceiveStatisticsProxy&) = delete;

  // VCMReceiveStatisticsCallback, from the frame buffer.
  void OnCompleteFrame(bool is_keyframe, size_t size_bytes, uint8_t content_type) override;
  void OnDroppedFrames(uint32_t frames_dropped, uint32_t reason) override;
  void OnFrameBufferTimingsUpdated(int max_decode_ms, int current_delay_ms, int target_delay_ms,
                                   int jitter_buffer_ms, int min_playout_delay_ms,
                                   int render_delay_ms, int decodable_frames) override;
  void OnTimingFrameInfoUpdated(const TimingFrameInfo& info) override;

  // RTCP feeds; only the configured remote SSRC counts.
  void OnCname(uint32_t ssrc, const std::string& cname) override;
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                     const RtcpPacketTypeCounter& packet_counter) override;
  // The call's round-trip time; the maximum is not used.
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;

  // Decoder path. `qp` is -1 when the decoder gave none.
  void OnPreDecode(VideoCodecType codec_type, int qp);
  void OnDecodedFrame(const VideoFrame& frame, absl::optional<uint8_t> qp, int32_t decode_time_ms,
                      uint8_t content_type);
  void OnIncomingPayloadType(int payload_type);
  void OnDecoderImplementationName(const std::string& implementation_name);
  // Right after OnDecodedFrame, for each decoded frame handed to rendering.
  void AddDecodeToRenderSample();

  // Render hand-off.
  void OnRenderedFrame(const VideoFrame& frame);
  void OnSyncOffsetUpdated(int64_t sync_offset_ms, double estimated_freq_khz);

  // Once a second while the stream runs.
  void SampleIntervalAverages(int64_t now_ms);
  // No decodable frame for the stream's time-out: no interval spans the
  // stall and the QP average restarts.
  void OnStreamInactive();

  // A copy of the record; the interval averages restart.
  VideoReceiveStream::Stats GetStats();
  // The per-read drop counters restart (called after each GetStats).
  void ResetFrameDropCounters();

  // The end-of-stream summary: every histogram sample computed (whether or
  // not a histogram store takes it) and the log text, which is also logged.
  struct Summary {
    Summary();
    ~Summary();
    std::map<std::string, int> samples;
    std::string text;
  };

  // When the stream stops: the unique frames it received, then the summary.
  void OnUniqueFramesCounted(int num_unique_frames);
  Summary UpdateHistograms(absl::optional<int> fraction_lost, const StreamDataCounters& rtp_stats,
                           const StreamDataCounters* rtx_stats);

 private:
  // A rate tracker on the proxy's clock.
  class ClockRateTracker : public rtc::RateTracker {
   public:
    ClockRateTracker(Clock* clock, int64_t bucket_ms, size_t bucket_count);

   protected:
    int64_t Time() const override;

   private:
    Clock* const clock_;
  };

  // An average over one read interval.
  struct IntervalAverage {
    uint64_t count = 0;
    int32_t sum = 0;
    void Add(int value);
    // sum / count, 0 without samples; restarts when it had samples.
    int TakeAverage();
  };

  void UpdateFramerate(int64_t now_ms);
  void QualitySample(int64_t now_ms);

  Clock* const clock_;
  const int64_t start_ms_;
  const bool enable_decode_time_histograms_;

  std::mutex mutex_;
  int64_t last_sample_time_ms_;
  QualityThreshold fps_threshold_;
  QualityThreshold qp_threshold_;
  QualityThreshold variance_threshold_;
  rtc::SampleCounter qp_sample_;
  int num_bad_states_ = 0;
  int num_certain_states_ = 0;
  VideoReceiveStream::Stats stats_;
  RateStatistics decode_fps_estimator_;
  RateStatistics renders_fps_estimator_;
  ClockRateTracker render_fps_tracker_;
  ClockRateTracker render_pixel_tracker_;
  rtc::SampleCounter sync_offset_counter_;
  rtc::SampleCounter decode_time_counter_;
  rtc::SampleCounter jitter_buffer_delay_counter_;
  rtc::SampleCounter target_delay_counter_;
  rtc::SampleCounter current_delay_counter_;
  rtc::SampleCounter oneway_delay_counter_;
  rtc::SampleCounter vp8_qp_counter_;
  IntervalAverage rtt_average_;
  IntervalAverage jitter_buffer_average_;
  IntervalAverage network_fps_average_;
  IntervalAverage decode_fps_average_;
  IntervalAverage render_fps_average_;
  IntervalAverage decode_to_render_average_;
  std::unique_ptr<VideoQualityObserver> video_quality_observer_;
  rtc::MovingMaxCounter<int> interframe_delay_max_moving_;
  std::map<uint8_t, receive_statistics_internal::ContentSpecificStats> content_specific_stats_;
  MaxCounter freq_offset_counter_;
  int64_t num_delayed_frames_rendered_ = 0;
  int64_t sum_missed_render_deadline_ms_ = 0;
  rtc::RollingAccumulator<int> qp_rolling_average_;
  int64_t avg_rtt_ms_ = 0;
  // Completion time -> frame size of the frames completed in the last second.
  std::map<int64_t, size_t> frame_window_;
  uint8_t last_content_type_ = 0;
  VideoCodecType last_codec_type_ = kVideoCodecVP8;
  absl::optional<int64_t> first_frame_received_time_ms_;
  absl::optional<int64_t> first_decoded_frame_time_ms_;
  absl::optional<int64_t> last_decoded_frame_time_ms_;
  rtc::MovingMaxCounter<TimingFrameInfo> timing_frame_info_counter_;
  absl::optional<TimingFrameInfo> last_timing_frame_info_;
  absl::optional<int> num_unique_frames_;
  // All RTCP packet-type counts, for the summary; the record keeps three.
  RtcpPacketTypeCounter rtcp_packet_type_counts_;
};

}  // namespace vrtc

#endif  // VIDEO_RECEIVE_STATISTICS_PROXY_H_
