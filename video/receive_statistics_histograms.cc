// The end-of-stream summary of the receive statistics proxy: its lifetime
// counters as histogram samples and one multi-line log text.

#include <algorithm>
#include <cmath>

#include "api/video/video_content_type.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/strings/string_builder.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/metrics.h"
#include "video/receive_statistics_proxy.h"

// Histograms of fixed names: looked up once, the handle kept process-wide.
// The sample also goes to the summary's list (`summary` in scope).
#define RECEIVE_STATS_COUNTS(name, min, max, sample)                                      \
  do {                                                                                    \
    static ::vrtc::MetricsHistogram* const histogram_ =                                   \
        ::vrtc::GetCountsHistogram(name, min, max, 50);                                   \
    const int sample_ = ::rtc::SaturatedCastToInt(static_cast<int64_t>(sample));          \
    summary.samples[name] = sample_;                                                      \
    if (histogram_ != nullptr) histogram_->Add(sample_);                                  \
  } while (0)
// Records a percentage in an enumeration histogram with 101 buckets, one for each value from 0 to
// 100. Each expansion site keeps its own static handle, so the name must stay the same at that
// site. The sample is written to summary.samples even when the histogram handle is null.
#define RECEIVE_STATS_PERCENT(name, sample)                                               \
  do {                                                                                    \
    static ::vrtc::MetricsHistogram* const histogram_ =                                   \
        ::vrtc::GetEnumerationHistogram(name, 101);                                       \
    const int sample_ = ::rtc::SaturatedCastToInt(static_cast<int64_t>(sample));          \
    summary.samples[name] = sample_;                                                      \
    if (histogram_ != nullptr) histogram_->Add(sample_);                                  \
  } while (0)

namespace vrtc {
namespace {

// Size of the stack buffer that holds the whole log text built by UpdateHistograms.
constexpr size_t kSummaryCapacity = 8192;
// Fewest periodic quality samples (one per QualitySample run) needed before a BadCall percentage
// is reported.
constexpr int64_t kMinRequiredPeriodicSamples = 10;
// Ten seconds: the shortest lifetime, decode span, flow or packet span for which rates and loss
// are reported.
constexpr int64_t kMinRunTimeMs = 10000;

// Composed names are looked up at each report.
void AddCountsByName(const std::string& name, int min, int max, int64_t sample,
                     ReceiveStatisticsProxy::Summary* summary) {
  // Clamps the sample to the int range. In summary.samples, a later report under the same name
  // overwrites the earlier value.
  const int value = rtc::SaturatedCastToInt(sample);
  summary->samples[name] = value;
  // A per-site static handle, as the macros use, would stay bound to the first name seen, so this
  // lookup is not cached.
  MetricsHistogram* histogram = GetCountsHistogram(name, min, max, 50);
  if (histogram != nullptr) histogram->Add(value);
}

// Yields nothing when the counter has fewer than kMinRequiredSamples samples, so sparse data
// produces neither a histogram sample nor a log line. Otherwise it yields the counter's average.
absl::optional<int> AvgIfEnough(const rtc::SampleCounter& counter) {
  if (counter.NumSamples() < ReceiveStatisticsProxy::kMinRequiredSamples) return absl::nullopt;
  return counter.Avg();
}

}  // namespace

ReceiveStatisticsProxy::Summary::Summary() = default;
ReceiveStatisticsProxy::Summary::~Summary() = default;

// Builds the end-of-stream report while holding mutex_ for the whole run, so no callback can
// change the counters halfway through. Each metric is reported only when its own minimum is met: a
// sample count, a run time or a nonzero divisor. Every reported sample goes both to a histogram
// and to summary.samples, and some also get a line in the log text. fraction_lost may be absent,
// and rtx_stats may be null.
ReceiveStatisticsProxy::Summary ReceiveStatisticsProxy::UpdateHistograms(
    absl::optional<int> fraction_lost, const StreamDataCounters& rtp_stats,
    const StreamDataCounters* rtx_stats) {
  std::lock_guard<std::mutex> lock(mutex_);
  Summary summary;
  // Stack storage for the log text. log_stream writes into it, and summary.text copies it out at
  // the end.
  char buffer[kSummaryCapacity];
  rtc::FixedStringBuilder log_stream(buffer);
  const int64_t now_ms = clock_->NowMs();

  // Whole seconds since construction, truncated: 12,900 ms gives 12.
  const int64_t lifetime_s = (now_ms - start_ms_) / 1000;
  // Lifetime is reported only once at least one complete frame, key or delta, has arrived.
  if (stats_.key_frames > 0 || stats_.delta_frames > 0) {
    RECEIVE_STATS_COUNTS("VRTC.Video.ReceiveStreamLifetimeInSeconds", 1, 100000, lifetime_s);
    log_stream << "VRTC.Video.ReceiveStreamLifetimeInSeconds " << static_cast<long long>(lifetime_s)
               << "\n";
  }
  // This line is always logged, even when the count is zero.
  log_stream << "Frames decoded " << stats_.frames_decoded << "\n";

  // Present only after OnUniqueFramesCounted has run. Decoded frames are subtracted from that
  // count to give the dropped frames.
  if (num_unique_frames_) {
    const int num_dropped_frames = *num_unique_frames_ - static_cast<int>(stats_.frames_decoded);
    RECEIVE_STATS_COUNTS("VRTC.Video.DroppedFrames.Receiver", 1, 1000, num_dropped_frames);
    log_stream << "VRTC.Video.DroppedFrames.Receiver " << num_dropped_frames << "\n";
  }

  // kMinRunTimeMs / 1000 is 10 and is compared with truncated seconds, so any lifetime of 10,000
  // ms or more qualifies.
  if (fraction_lost && lifetime_s >= kMinRunTimeMs / 1000) {
    RECEIVE_STATS_PERCENT("VRTC.Video.ReceivedPacketsLostInPercent", *fraction_lost);
    log_stream << "VRTC.Video.ReceivedPacketsLostInPercent " << *fraction_lost << "\n";
  }

  if (first_decoded_frame_time_ms_) {
    // The decode rate is measured from the first decoded frame rather than from construction, so
    // time before decoding starts does not lower it.
    const int64_t elapsed_ms = now_ms - *first_decoded_frame_time_ms_;
    if (elapsed_ms >= kMinRunTimeMs) {
      // Rounded to the nearest frame: 299 frames over 10,000 ms gives 29.9 + 0.5, which truncates
      // to 30.
      const int decoded_fps = static_cast<int>(
          static_cast<float>(stats_.frames_decoded) * 1000.0f / static_cast<float>(elapsed_ms) +
          0.5f);
      RECEIVE_STATS_COUNTS("VRTC.Video.DecodedFramesPerSecond", 1, 100, decoded_fps);
      log_stream << "VRTC.Video.DecodedFramesPerSecond " << decoded_fps << "\n";
      if (stats_.frames_rendered > 0) {
        // Integer percent, truncated: 7 late frames out of 300 rendered gives 2.
        RECEIVE_STATS_PERCENT("VRTC.Video.DelayedFramesToRenderer",
                              num_delayed_frames_rendered_ * 100 / stats_.frames_rendered);
        if (num_delayed_frames_rendered_ > 0) {
          // Mean lateness of the late frames only, in whole ms. The guard keeps the divisor
          // nonzero.
          RECEIVE_STATS_COUNTS("VRTC.Video.DelayedFramesToRenderer_AvgDelayInMs", 1, 1000,
                               sum_missed_render_deadline_ms_ / num_delayed_frames_rendered_);
        }
      }
    }
  }

  // The trackers count one sample per rendered frame.
  if (stats_.frames_rendered >= kMinRequiredSamples) {
    // The total rate from each tracker, rounded to the nearest integer. The pixel tracker holds
    // the square root of each frame's area, so its rate is in root pixels per second.
    const int render_fps = static_cast<int>(std::round(render_fps_tracker_.ComputeTotalRate()));
    RECEIVE_STATS_COUNTS("VRTC.Video.RenderFramesPerSecond", 1, 100, render_fps);
    log_stream << "VRTC.Video.RenderFramesPerSecond " << render_fps << "\n";
    RECEIVE_STATS_COUNTS("VRTC.Video.RenderSqrtPixelsPerSecond", 1, 100000,
                         std::round(render_pixel_tracker_.ComputeTotalRate()));
  }

  // The counter holds absolute offsets, so this is the mean size of the audio/video offset
  // regardless of its direction.
  if (absl::optional<int> sync_offset_ms = AvgIfEnough(sync_offset_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.AVSyncOffsetInMs", 1, 10000, *sync_offset_ms);
    log_stream << "VRTC.Video.AVSyncOffsetInMs " << *sync_offset_ms << "\n";
  }
  // Unlike the averaged counters, this one is reported as soon as it has any sample. Its log line
  // uses the stats' own text form rather than one number.
  const AggregatedStats freq_offset_stats = freq_offset_counter_.ProcessAndGetStats();
  if (freq_offset_stats.num_samples > 0) {
    RECEIVE_STATS_COUNTS("VRTC.Video.RtpToNtpFreqOffsetInKhz", 1, 10000,
                         freq_offset_stats.average);
    log_stream << "VRTC.Video.RtpToNtpFreqOffsetInKhz " << freq_offset_stats.ToString() << "\n";
  }

  // Summed in 64 bits so that two large frame counts cannot overflow.
  const int64_t num_total_frames = int64_t{stats_.key_frames} + stats_.delta_frames;
  if (num_total_frames >= kMinRequiredSamples) {
    // Rounded permille: 3 key frames out of 200 gives (3000 + 100) / 200 = 15.
    const int key_frames_permille = static_cast<int>(
        (int64_t{stats_.key_frames} * 1000 + num_total_frames / 2) / num_total_frames);
    RECEIVE_STATS_COUNTS("VRTC.Video.KeyFramesReceivedInPermille", 1, 1000, key_frames_permille);
    log_stream << "VRTC.Video.KeyFramesReceivedInPermille " << key_frames_permille << "\n";
  }

  if (absl::optional<int> qp = AvgIfEnough(vp8_qp_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.Decoded.Vp8.Qp", 1, 200, *qp);
    log_stream << "VRTC.Video.Decoded.Vp8.Qp " << *qp << "\n";
  }
  if (absl::optional<int> decode_ms = AvgIfEnough(decode_time_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.DecodeTimeInMs", 1, 1000, *decode_ms);
    log_stream << "VRTC.Video.DecodeTimeInMs " << *decode_ms << "\n";
  }
  if (absl::optional<int> jb_delay_ms = AvgIfEnough(jitter_buffer_delay_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.JitterBufferDelayInMs", 1, 10000, *jb_delay_ms);
    log_stream << "VRTC.Video.JitterBufferDelayInMs " << *jb_delay_ms << "\n";
  }
  if (absl::optional<int> target_delay_ms = AvgIfEnough(target_delay_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.TargetDelayInMs", 1, 10000, *target_delay_ms);
    log_stream << "VRTC.Video.TargetDelayInMs " << *target_delay_ms << "\n";
  }
  if (absl::optional<int> current_delay_ms = AvgIfEnough(current_delay_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.CurrentDelayInMs", 1, 10000, *current_delay_ms);
    log_stream << "VRTC.Video.CurrentDelayInMs " << *current_delay_ms << "\n";
  }
  // Recorded in a histogram but not written to the log text.
  if (absl::optional<int> oneway_delay_ms = AvgIfEnough(oneway_delay_counter_)) {
    RECEIVE_STATS_COUNTS("VRTC.Video.OnewayDelayInMs", 1, 10000, *oneway_delay_ms);
  }

  // Per content type, simulcast layer and experiment group.
  const std::map<uint8_t, receive_statistics_internal::ContentSpecificStats> aggregated =
      receive_statistics_internal::AggregateContentStats(content_specific_stats_);
  // Every aggregated entry builds its names from its own content prefix and suffix, so each
  // content type gets its own set of histograms.
  for (const auto& entry : aggregated) {
    const uint8_t content_type = entry.first;
    const receive_statistics_internal::ContentSpecificStats& stats = entry.second;
    const std::string prefix = receive_statistics_internal::ContentPrefix(content_type);
    const std::string suffix = receive_statistics_internal::ContentSuffix(content_type);
    // Records one sample under a composed name and logs it. Every per-content metric except the
    // 95th percentile goes through this.
    auto report = [&](const char* metric, int max, int64_t value) {
      const std::string name = prefix + metric + suffix;
      AddCountsByName(name, 1, max, value, &summary);
      log_stream << name << " " << static_cast<long long>(value) << "\n";
    };

    if (absl::optional<int> e2e_ms = AvgIfEnough(stats.e2e_delay_counter)) {
      report(".EndToEndDelayInMs", 10000, *e2e_ms);
      // The maximum is reported only when the average qualified.
      if (stats.e2e_delay_counter.Max()) {
        report(".EndToEndDelayMaxInMs", 100000, *stats.e2e_delay_counter.Max());
      }
    }
    const absl::optional<int> interframe_ms = AvgIfEnough(stats.interframe_delay_counter);
    if (interframe_ms) {
      report(".InterframeDelayInMs", 10000, *interframe_ms);
      if (stats.interframe_delay_counter.Max()) {
        report(".InterframeDelayMaxInMs", 10000, *stats.interframe_delay_counter.Max());
      }
    }
    // Works on a local copy, leaving the proxy's own percentile counter untouched.
    rtc::HistogramPercentileCounter percentiles = stats.interframe_delay_percentiles;
    const absl::optional<uint32_t> interframe_95_ms = percentiles.GetPercentile(0.95f);
    if (interframe_95_ms && interframe_ms != -1) {
      const std::string name = prefix + ".InterframeDelay95PercentileInMs" + suffix;
      AddCountsByName(name, 1, 10000, *interframe_95_ms, &summary);
      log_stream << name << " " << *interframe_95_ms << "\n";
    }
    // Mean rendered width and height, fed from OnRenderedFrame for the content type of the last
    // decoded frame.
    if (absl::optional<int> width = AvgIfEnough(stats.received_width)) {
      report(".ReceivedWidthInPixels", 10000, *width);
    }
    if (absl::optional<int> height = AvgIfEnough(stats.received_height)) {
      report(".ReceivedHeightInPixels", 10000, *height);
    }
    // Bit rates, key-frame shares and QPs mean nothing for the plain camera
    // aggregate, which mixes every layer.
    if (content_type == 0) continue;
    // The summed gaps between this content's decoded frames, converted to seconds.
    const float flow_duration_s = static_cast<float>(stats.flow_duration_ms / 1000.0);
    if (flow_duration_s >= kMinRunTimeMs / 1000) {
      // kbps = bytes × 8 / seconds / 1000: 1,250,000 bytes over 10 s gives 1000.
      report(".MediaBitrateReceivedInKbps", 10000,
             static_cast<int>(static_cast<float>(stats.total_media_bytes) * 8.0f /
                              flow_duration_s / 1000.0f));
    }
    // Same rule and rounding as the key-frame share for the whole stream.
    const int64_t num_frames = int64_t{stats.key_frames} + stats.delta_frames;
    if (num_frames >= kMinRequiredSamples) {
      report(".KeyFramesReceivedInPermille", 1000,
             (int64_t{stats.key_frames} * 1000 + num_frames / 2) / num_frames);
    }
    if (absl::optional<int> qp = AvgIfEnough(stats.qp_counter)) {
      report(".Decoded.Vp8.Qp", 200, *qp);
    }
  }

  // Stream counters: RTP and RTX together where both apply.
  int64_t first_packet_ms = rtp_stats.first_packet_time_ms;
  // Takes the earlier first-packet time of RTP and RTX. -1 marks a stream with no packet yet, so
  // an RTX time replaces only a missing or later RTP time.
  if (rtx_stats != nullptr && rtx_stats->first_packet_time_ms != -1 &&
      (first_packet_ms == -1 || rtx_stats->first_packet_time_ms < first_packet_ms)) {
    first_packet_ms = rtx_stats->first_packet_time_ms;
  }
  if (first_packet_ms != -1 && now_ms - first_packet_ms >= kMinRunTimeMs) {
    // This is at least 10 here, so the divisions by elapsed_s below never divide by zero.
    const uint64_t elapsed_s = static_cast<uint64_t>((now_ms - first_packet_ms) / 1000);
    auto kbps = [elapsed_s](uint64_t bytes) {
      // Integer kbps, truncated: 2,000,000 bytes over 16 s gives 16,000,000 / 16 / 1000 = 1000.
      return static_cast<int64_t>(bytes * 8 / elapsed_s / 1000);
    };
    // Without an RTX stream, the RTX terms below add nothing.
    const uint64_t rtx_total = rtx_stats ? rtx_stats->transmitted.TotalBytes() : 0;
    RECEIVE_STATS_COUNTS("VRTC.Video.BitrateReceivedInKbps", 1, 10000,
                         kbps(rtp_stats.transmitted.TotalBytes() + rtx_total));
    // Counters that do not add up give no media rather than a wrapped total.
    const uint64_t overhead_bytes =
        rtp_stats.retransmitted.payload_bytes + rtp_stats.fec.payload_bytes;
    // Media is the transmitted payload minus retransmitted and FEC payload: 10,000 payload bytes
    // with 1,500 bytes of overhead leave 8,500.
    const uint64_t media_bytes = rtp_stats.transmitted.payload_bytes > overhead_bytes
                                     ? rtp_stats.transmitted.payload_bytes - overhead_bytes
                                     : 0;
    const int64_t media_kbps = kbps(media_bytes);
    RECEIVE_STATS_COUNTS("VRTC.Video.MediaBitrateReceivedInKbps", 1, 10000, media_kbps);
    log_stream << "VRTC.Video.MediaBitrateReceivedInKbps " << static_cast<long long>(media_kbps)
               << "\n";
    const uint64_t rtx_padding = rtx_stats ? rtx_stats->transmitted.padding_bytes : 0;
    RECEIVE_STATS_COUNTS("VRTC.Video.PaddingBitrateReceivedInKbps", 1, 10000,
                         kbps(rtp_stats.transmitted.padding_bytes + rtx_padding));
    const uint64_t rtx_retransmitted = rtx_stats ? rtx_stats->retransmitted.TotalBytes() : 0;
    RECEIVE_STATS_COUNTS("VRTC.Video.RetransmittedBitrateReceivedInKbps", 1, 10000,
                         kbps(rtp_stats.retransmitted.TotalBytes() + rtx_retransmitted));
    if (rtx_stats != nullptr) {
      RECEIVE_STATS_COUNTS("VRTC.Video.RtxBitrateReceivedInKbps", 1, 10000, kbps(rtx_total));
    }
    // 64-bit products: no wrap however long the stream.
    RECEIVE_STATS_COUNTS("VRTC.Video.NackPacketsSentPerMinute", 1, 10000,
                         uint64_t{rtcp_packet_type_counts_.nack_packets} * 60 / elapsed_s);
    // Same per-minute form as NACK: 4 FIRs over 120 s gives 4 × 60 / 120 = 2.
    RECEIVE_STATS_COUNTS("VRTC.Video.FirPacketsSentPerMinute", 1, 10000,
                         uint64_t{rtcp_packet_type_counts_.fir_packets} * 60 / elapsed_s);
    RECEIVE_STATS_COUNTS("VRTC.Video.PliPacketsSentPerMinute", 1, 10000,
                         uint64_t{rtcp_packet_type_counts_.pli_packets} * 60 / elapsed_s);
    // nack_requests is the divisor, so it must be nonzero. The share of unique requests is rounded
    // to the nearest percent.
    if (rtcp_packet_type_counts_.nack_requests > 0) {
      RECEIVE_STATS_PERCENT(
          "VRTC.Video.UniqueNackRequestsSentInPercent",
          static_cast<int>(static_cast<float>(rtcp_packet_type_counts_.unique_nack_requests) *
                               100.0f / static_cast<float>(rtcp_packet_type_counts_.nack_requests) +
                           0.5f));
    }
  }

  // Share of certain quality samples that were bad, truncated: 3 bad out of 40 gives 7.
  if (num_certain_states_ >= kMinRequiredPeriodicSamples) {
    RECEIVE_STATS_PERCENT("VRTC.Video.BadCall.Any", num_bad_states_ * 100 / num_certain_states_);
  }
  // FractionHigh is given the same minimum and may yield nothing. For frame rate the low side is
  // bad, so the complement is reported: a high fraction of 0.75 gives 25.
  if (absl::optional<double> fps_fraction = fps_threshold_.FractionHigh(kMinRequiredPeriodicSamples)) {
    RECEIVE_STATS_PERCENT("VRTC.Video.BadCall.FrameRate", static_cast<int>(100 * (1 - *fps_fraction)));
  }
  // For variance and QP the high side is bad, so the fraction is reported directly.
  if (absl::optional<double> variance_fraction =
          variance_threshold_.FractionHigh(kMinRequiredPeriodicSamples)) {
    RECEIVE_STATS_PERCENT("VRTC.Video.BadCall.FrameRateVariance",
                          static_cast<int>(100 * *variance_fraction));
  }
  if (absl::optional<double> qp_fraction = qp_threshold_.FractionHigh(kMinRequiredPeriodicSamples)) {
    RECEIVE_STATS_PERCENT("VRTC.Video.BadCall.Qp", static_cast<int>(100 * *qp_fraction));
  }

  // The text goes both into the returned summary and to the sensitive log.
  summary.text = log_stream.str();
  RTC_LOG(LS_SENSITIVE) << summary.text;
  // The quality observer's own histograms are flushed too, still under mutex_.
  video_quality_observer_->UpdateHistograms();
  return summary;
}

}  // namespace vrtc
