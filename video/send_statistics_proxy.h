// vrtc::SendStatisticsProxy: the statistics of one video send stream. The
// stream encoder reports encode times, frames and adaptation through
// vrtc::VideoStreamEncoderObserver; the RTP video sender reports RTCP
// feedback, RTP counters, bitrates, frame counts and send delays through the
// RTP module's observer interfaces; the send-stream core reports target rates
// and inactive SSRCs. GetStats answers with a copy of the record, and the end
// of the stream (or a change of content type) reports the lifetime figures
// as histograms and a logged summary.
//
//   vrtc::SendStatisticsProxy stats(clock, config,
//                                   vrtc::VideoEncoderConfig::ContentType::kRealtimeVideo);
//   stats.OnIncomingFrame(640, 360);                     // encoder queue
//   stats.OnSendEncodedImage(image, &codec_info);        // encoder callback
//   stats.StatisticsUpdated(rtcp_statistics, ssrc);      // RTCP thread
//   vrtc::VideoSendStream::Stats now = stats.GetStats(); // owning thread
//
// Every operation takes one mutex for its whole run and calls nothing
// outside the record, its trackers and counters while holding it.
#ifndef VIDEO_SEND_STATISTICS_PROXY_H_
#define VIDEO_SEND_STATISTICS_PROXY_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/video/video_stream_encoder_observer.h"
#include "call/rtp_video_sender.h"
#include "call/video_send_stream.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "system_wrappers/include/clock.h"
#include "video/internal/clock_rate_tracker.h"
#include "video/send_stats_samples_container.h"

namespace rtc {
class QoETrace;
}  // namespace rtc

namespace vrtc {

// How long the stream spent in each quality-limitation reason (0 none,
// 1 CPU, 2 bandwidth, 3 other).
class LimitationReasonDurationTracker {
 public:
  explicit LimitationReasonDurationTracker(Clock* clock);
  // A reason equal to the current one changes nothing.
  void SetReason(int reason);
  int current_reason() const { return current_reason_; }
  // The durations, the current reason's running time included.
  std::map<int, int64_t> DurationsMs() const;

 private:
  Clock* const clock_;
  int current_reason_ = 0;
  int64_t current_reason_set_ms_;
  std::map<int, int64_t> durations_ms_;
};

// The maximum pixel count of a forced VP8 software-fallback trial text:
// `group` ("Enabled" or "Disabled") followed by "-<min pixels>,<max
// pixels>,<min bitrate>"; none when the text is of the other group, a number
// is missing, a pixel count is not above 0 or the maximum is below the
// minimum.
absl::optional<int> ParseForcedFallbackMaxPixels(absl::string_view trial_text,
                                                 absl::string_view group);

class SendStatisticsProxy : public VideoStreamEncoderObserver,
                            public RtcpStatisticsCallback,
                            public ReportBlockDataObserver,
                            public RtcpPacketTypeCounterObserver,
                            public StreamDataCountersCallback,
                            public BitrateStatisticsObserver,
                            public FrameCountObserver,
                            public StreamSendRedundancyObserver,
                            public SendSideDelayObserver {
 public:
  static constexpr int64_t kStatsTimeoutMs = 5000;
  static constexpr const char* kFallbackTrial = "VRTC-VP8-Forced-Fallback-Encoder-v2";

  // Reads the fallback trial from the process trial store.
  SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                      VideoEncoderConfig::ContentType content_type);
  // With the fallback trial's text given (empty: no trial).
  SendStatisticsProxy(Clock* clock, const VideoSendStream::Config& config,
                      VideoEncoderConfig::ContentType content_type,
                      const std::string& fallback_trial_text);
  // Reports the lifetime histograms.
  ~SendStatisticsProxy() override;
  SendStatisticsProxy(const SendStatisticsProxy&) = delete;
  SendStatisticsProxy& operator=(const SendStatisticsProxy&) = delete;

  // Where each end-of-stream report goes besides the metrics facility and
  // the log (a content-type change and the destructor make one each).
  void SetReportObserver(std::function<void(const SendStatsReport&)> observer);

  // VideoStreamEncoderObserver.
  void OnEncodedFrameTimeMeasured(int encode_time_ms, int encode_usage_percent) override;
  void OnIncomingFrame(int width, int height) override;
  void OnSendEncodedImage(const EncodedImage& encoded_image,
                          const CodecSpecificInfo* codec_info) override;
  void OnEncoderImplementationChanged(const std::string& implementation_name) override;
  void OnFrameDropped(DropReason reason) override;
  void OnEncoderReconfigured(const VideoEncoderConfig& encoder_config,
                             const std::vector<VideoStream>& streams) override;
  void OnAdaptationChanged(AdaptationReason reason, const AdaptationSteps& cpu_steps,
                           const AdaptationSteps& quality_steps) override;
  void OnMinPixelLimitReached() override;
  void OnInitialQualityResolutionAdaptDown() override;
  void OnSuspendChange(bool is_suspended) override;
  void OnBitrateAllocationUpdated(const VideoCodec& codec,
                                  const VideoBitrateAllocation& allocation) override;
  int GetInputFrameRate() const override;
  void OnPreProcessingCost(int64_t cost_ms) override;

  // Refreshes the time-based figures and returns a copy of the record.
  VideoSendStream::Stats GetStats();
  int GetSendFrameRate() const;
  // From the send-stream core. Ignored while no update was recorded and the
  // encoder rate is 0.
  void OnSetEncoderTargetRate(uint32_t target_bps, uint32_t set_encoder_bps,
                              int remote_feedback_min_bps, int remote_feedback_max_bps,
                              double media_share);
  void OnInactiveSsrc(uint32_t ssrc);

  // StreamSendRedundancyObserver.
  void OnMediaBytesSent(size_t bytes) override;
  void OnFecBytesSent(size_t bytes) override;
  void OnRetransmissionBytesSent(size_t bytes) override;

  // RTP module observers.
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override;
  void OnReportBlockDataUpdated(const ReportBlockData& data) override;
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                     const RtcpPacketTypeCounter& packet_counter) override;
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override;
  void Notify(uint32_t total_bitrate_bps, uint32_t notified_bitrate_2_bps,
              uint32_t notified_bitrate_3_bps, uint32_t retransmit_bitrate_bps,
              uint32_t ssrc) override;
  void FrameCountUpdated(const FrameCounts& frame_counts, uint32_t ssrc) override;
  void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint64_t total_delay_ms,
                            uint32_t ssrc) override;

  // "VideoSend:" and the record's text, after a refresh: the periodic trace.
  std::string TraceText();

 private:
  struct DropRateAverage {
    double sum = 0.0;
    int count = 0;
  };

  VideoSendStream::StreamStats* GetStatsEntry(uint32_t ssrc);
  void RefreshStats(int64_t now_ms);
  void UpdateAdaptationStats();
  void UpdateFallbackStats(const CodecSpecificInfo& codec_info, int pixels, int simulcast_index);
  void UpdateFallbackDisabledStats(const CodecSpecificInfo& codec_info, int pixels,
                                   int simulcast_index);

  Clock* const clock_;
  const std::string payload_name_;
  const RtpConfig rtp_config_;
  const absl::optional<int> fallback_max_pixels_;
  const absl::optional<int> fallback_max_pixels_disabled_;

  mutable std::mutex mutex_;
  VideoEncoderConfig::ContentType content_type_;
  const int64_t start_ms_;
  VideoSendStream::Stats stats_;
  std::map<uint32_t, int64_t> resolution_update_ms_;
  int quality_downscales_ = -1;
  int cpu_downscales_ = -1;
  LimitationReasonDurationTracker limitation_tracker_;
  std::map<uint32_t, internal::ClockRateTracker> media_byte_rate_by_ssrc_;
  internal::ClockRateTracker media_byte_rate_tracker_;
  internal::ClockRateTracker media_sent_tracker_;
  internal::ClockRateTracker fec_sent_tracker_;
  internal::ClockRateTracker rtx_sent_tracker_;
  internal::ClockRateTracker total_sent_tracker_;
  internal::ClockRateTracker encoded_frame_rate_tracker_;
  bool encoded_frame_rate_tracker_started_ = false;
  std::map<int, internal::ClockRateTracker> encoded_frame_rate_by_simulcast_;
  DropRateAverage drop_rates_[4];
  int64_t pre_processing_cost_sum_ms_ = 0;
  int64_t pre_processing_cost_count_ = 0;
  absl::optional<int64_t> last_outlier_capture_ms_;
  bool last_spatial_layer_use_[kMaxSpatialLayers] = {};
  int last_num_spatial_layers_ = 0;
  int last_num_simulcast_streams_ = 0;
  bool bw_limited_layers_ = false;
  AdaptationSteps cpu_steps_;
  AdaptationSteps quality_steps_;
  struct EncoderChange {
    std::string previous;
    std::string current;
  };
  absl::optional<EncoderChange> encoder_changed_;
  std::vector<VideoStream> streams_;
  std::unique_ptr<SendStatsSamplesContainer> uma_container_;
  std::function<void(const SendStatsReport&)> report_observer_;
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
};

}  // namespace vrtc

#endif  // VIDEO_SEND_STATISTICS_PROXY_H_
