/*
 * Implements the log texts and the averaging of VideoSendStream's Stats, StreamStats and Config
 * records. Both stats records build their rate and drop counters with a 1000 ms window scaled to a
 * per-second rate. StreamStats::UpdateAverages adds one sample of loss, jitter and encode frame
 * rate to running sums at most once per second. Stats::ToString prints, for each substream that is
 * not a redundancy stream, the mean of those samples and then resets the sums, so each text
 * reports the average since the one before. Because printing consumes the sums, ToString is not
 * const; a second call with no new samples prints the stored avg_* fields.
 */
#include "call/video_send_stream.h"

#include <utility>

#include "api/frame_transformer_interface.h"
#include "api/rtp_sender_interface.h"
#include "call/internal/text_helpers.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace {

constexpr size_t kSendStatsTextCapacity = 4096;
constexpr size_t kSendConfigTextCapacity = 2048;
// With a 1000 ms window and a scale of 1000, each counter reports events per second.
constexpr int64_t kRateWindowMs = 1000;
constexpr float kRateScalePerSecond = 1000.0f;
constexpr int64_t kAverageSampleIntervalMs = 1000;
// The last fraction lost is in units of 1/256, so 64 stands for 0.25.
constexpr float kFractionLostScale = 256.0f;

// Sum / count since the previous text, then restarted; `last` without
// samples.
float TakeAverage(float* sum, uint32_t* count, float last) {
  // A sum of 0.9 over 3 samples gives 0.3; with no samples the caller's last value is returned.
  // Either way the sum and the count restart at zero.
  const float average = *count > 0 ? *sum / static_cast<float>(*count) : last;
  *sum = 0.0f;
  *count = 0;
  return average;
}

template <typename T>
T TakeIntegerAverage(T* sum, uint32_t* count, T last) {
  // For an integer T the division truncates, so a sum of 10 over 4 samples gives 2.
  const T average = *count > 0 ? static_cast<T>(*sum / static_cast<T>(*count)) : last;
  *sum = 0;
  *count = 0;
  return average;
}

// Takes the stream by non-const reference because printing resets its sums. The text is built in a
// local buffer and then appended to `out`, whose own capacity can cut it again.
void AppendSubstream(rtc::FixedStringBuilder& out, uint32_t ssrc,
                     VideoSendStream::StreamStats& stream) {
  char buf[kSendStatsTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << " {ssrc: " << ssrc << ", ";
  sb << "width: " << stream.width << ", ";
  sb << "height: " << stream.height << ", ";
  sb << "key: " << stream.key_frames << ", ";
  sb << "delta: " << stream.delta_frames << ", ";
  sb << "total_bps: " << stream.total_bitrate_bps << ", ";
  sb << "retransmit_bps: " << stream.retransmit_bitrate_bps << ", ";
  sb << "avg_delay_ms: " << stream.avg_delay_ms << ", ";
  sb << "max_delay_ms: " << stream.max_delay_ms << ", ";
  sb << "cum_loss: " << stream.cumulative_lost << ", ";
  sb << "max_ext_seq: " << stream.extended_highest_sequence_number << ", ";
  sb << "nack: " << stream.nack_packets << ", ";
  sb << "fir: " << stream.fir_packets << ", ";
  sb << "pli: " << stream.pli_packets << ", ";
  sb << "screen: " << static_cast<int>(stream.is_screen) << ", ";
  sb << "init_target_bps: " << stream.init_target_bps << ", ";
  sb << "init_min_bps: " << stream.init_min_bps << ", ";
  sb << "init_max_bps: " << stream.init_max_bps << ", ";
  sb << "encode_fps: " << stream.encode_frame_rate;
  sb << "qp_avg:" << stream.qp_avg;
  // Each average read here empties its sum and count, so the next text averages only the samples
  // taken after this one.
  sb << "avg_loss: " << TakeAverage(&stream.loss_sum, &stream.loss_count, stream.avg_loss)
     << ", ";
  sb << "avg_jitter: "
     << TakeIntegerAverage(&stream.jitter_sum, &stream.jitter_count, stream.avg_jitter) << ", ";
  sb << "avg_encode_fps: "
     << TakeAverage(&stream.encode_fps_sum, &stream.encode_fps_count, stream.avg_encode_fps)
     << ", ";
  // Printed as stored; unlike loss, jitter, encode rate and media bitrate, it is not averaged from
  // a running sum here.
  sb << "avg_encode_cost_ms: " << stream.avg_encode_cost_ms << ", ";
  sb << "avg_media_bitrate: "
     << TakeIntegerAverage(&stream.media_bitrate_sum, &stream.media_bitrate_count,
                           stream.avg_media_bitrate);
  sb << "}";
  out << sb.view();
}

}  // namespace

VideoSendStream::StreamStats::StreamStats()
    : encode_frame_rate_counter(kRateWindowMs, kRateScalePerSecond) {}
VideoSendStream::StreamStats::StreamStats(const StreamStats&) = default;
VideoSendStream::StreamStats& VideoSendStream::StreamStats::operator=(const StreamStats&) =
    default;
VideoSendStream::StreamStats::~StreamStats() = default;

// Samples only when more than 1000 ms have passed since the last sample. With the last sample at
// 5000, a call at 6000 is skipped and a call at 6001 is taken. A counter with no rate yet adds 0
// fps, and that still counts as a sample.
void VideoSendStream::StreamStats::UpdateAverages(int64_t now_ms) {
  if (now_ms - last_average_sample_ms <= kAverageSampleIntervalMs) return;
  loss_sum += static_cast<float>(last_fraction_lost) / kFractionLostScale;
  ++loss_count;
  // The jitter is added as a signed 32-bit value.
  jitter_sum += static_cast<int32_t>(last_jitter);
  ++jitter_count;
  encode_fps_sum += static_cast<float>(encode_frame_rate_counter.Rate(now_ms).value_or(0));
  ++encode_fps_count;
  last_average_sample_ms = now_ms;
}

VideoSendStream::Stats::Stats()
    : input_frame_rate_counter(kRateWindowMs, kRateScalePerSecond),
      encode_frame_rate_counter(kRateWindowMs, kRateScalePerSecond),
      capture_drop_counter(kRateWindowMs, kRateScalePerSecond),
      encoder_queue_drop_counter(kRateWindowMs, kRateScalePerSecond),
      encoder_drop_counter(kRateWindowMs, kRateScalePerSecond),
      rate_limiter_drop_counter(kRateWindowMs, kRateScalePerSecond) {}
VideoSendStream::Stats::Stats(const Stats&) = default;
VideoSendStream::Stats& VideoSendStream::Stats::operator=(const Stats&) = default;
VideoSendStream::Stats::~Stats() = default;

// Not const, because each substream's running sums are consumed while its text is built.
std::string VideoSendStream::Stats::ToString(int64_t time_ms) {
  char buf[kSendStatsTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "VideoSendStream stats: " << time_ms << ", {";
  sb << "input_fps: " << input_frame_rate << ", ";
  sb << "encode_fps: " << encode_frame_rate << ", ";
  sb << "frames_encoded: " << frames_encoded << ", ";
  sb << "frame_dropped_by_capture_per_second: " << frame_dropped_by_capture_per_second << ", ";
  sb << "frame_dropped_by_encoder_queue_per_second: "
     << frame_dropped_by_encoder_queue_per_second << ", ";
  sb << "frame_dropped_by_encoder_per_second: " << frame_dropped_by_encoder_per_second << ", ";
  sb << "frame_dropped_by_rate_limiter_per_second: " << frame_dropped_by_rate_limiter_per_second
     << ", ";
  sb << "video_pre_processing_cost_value_ms: " << video_pre_processing_cost_value_ms << ", ";
  sb << "encode_usage_perc: " << encode_usage_percent << ", ";
  sb << "target_bps: " << target_media_bitrate_bps << ", ";
  sb << "remote_feedback_min_bps: " << remote_feedback_min_bps << ", ";
  sb << "remote_feedback_max_bps: " << remote_feedback_max_bps << ", ";
  sb << "set_encoder_bps: " << set_encoder_bitrate_bps << ", ";
  sb << "media_bps: " << media_bitrate_bps << ", ";
  sb << "fec_bps: " << fec_bitrate_bps << ", ";
  sb << "rtx_bps: " << rtx_bitrate_bps << ", ";
  sb << "total_sent_bps: " << total_sent_bitrate_bps << ", ";
  sb << "suspended: " << internal::TrueFalse(suspended) << ", ";
  sb << "bw_adapted_res: " << internal::TrueFalse(bw_limited_resolution) << ", ";
  sb << "cpu_adapted_res: " << internal::TrueFalse(cpu_limited_resolution) << ", ";
  sb << "bw_adapted_fps: " << internal::TrueFalse(bw_limited_framerate) << ", ";
  sb << "cpu_adapted_fps: " << internal::TrueFalse(cpu_limited_framerate) << ", ";
  sb << "#cpu_adaptations: " << number_of_cpu_adapt_changes << ", ";
  sb << "#quality_adaptations: " << number_of_quality_adapt_changes;
  sb << "}";
  for (auto& substream : substreams) {
    // Redundancy substreams are left out, so their sums are neither printed nor reset here.
    if (substream.second.is_redundancy()) continue;
    AppendSubstream(sb, substream.first, substream.second);
  }
  return std::string(sb.view());
}

VideoSendStream::Config::Config(Transport* send_transport,
                                MediaTransportInterface* media_transport)
    : send_transport(send_transport), media_transport(media_transport) {}
// Delegates with a null media transport.
VideoSendStream::Config::Config(Transport* send_transport) : Config(send_transport, nullptr) {}
VideoSendStream::Config::Config(const Config&) = default;
VideoSendStream::Config::Config(Config&&) = default;
VideoSendStream::Config& VideoSendStream::Config::operator=(const Config&) = default;
VideoSendStream::Config& VideoSendStream::Config::operator=(Config&&) = default;
VideoSendStream::Config::~Config() = default;

// The transports appear only as present, labelled "(Transport)", or "nullptr"; the RTP settings
// are nested through rtp.ToString, which can itself be cut by the 2048-byte buffer.
std::string VideoSendStream::Config::ToString() const {
  char buf[kSendConfigTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{encoder_settings: { experiment_cpu_load_estimator: "
     << internal::OnOff(encoder_settings.experiment_cpu_load_estimator) << "}}";
  sb << ", rtp: " << rtp.ToString();
  sb << ", rtcp_report_interval_ms: " << rtcp_report_interval_ms;
  sb << ", send_transport: " << (send_transport ? "(Transport)" : "nullptr");
  sb << ", media_transport: " << (media_transport ? "(Transport)" : "nullptr");
  sb << ", render_delay_ms: " << render_delay_ms;
  sb << ", target_delay_ms: " << target_delay_ms;
  sb << ", suspend_below_min_bitrate: " << internal::OnOff(suspend_below_min_bitrate);
  sb << "}";
  return std::string(sb.view());
}

}  // namespace vrtc
