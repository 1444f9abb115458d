/*
 * Implements the out-of-line special members and the log texts of the Decoder, RecordingState,
 * Stats and Config records of VideoReceiveStream. Each ToString writes into a stack buffer of
 * fixed size through rtc::FixedStringBuilder and returns a std::string copy of whatever fit, so
 * long text is cut instead of growing. Config::ToString nests the Decoder and Rtp texts, which are
 * first cut at their own capacities and then again at the config's capacity. Stats::ToString takes
 * the log time from the caller and prints only the fields up to the RTP recovery ratios.
 */
#include "call/video_receive_stream.h"

#include <utility>

#include "api/frame_transformer_interface.h"
#include "api/rtp_receiver_interface.h"
#include "call/internal/text_helpers.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace {

// A capacity of N leaves room for N - 1 characters of text; 2048, for example, cuts at 2047.
constexpr size_t kDecoderTextCapacity = 1024;
constexpr size_t kRtpTextCapacity = 2048;
constexpr size_t kReceiveConfigTextCapacity = 4096;
constexpr size_t kReceiveStatsTextCapacity = 2048;

}  // namespace

// A decoder that is never given a format reports "payload_name: Unset".
VideoReceiveStream::Decoder::Decoder() : video_format("Unset") {}
VideoReceiveStream::Decoder::Decoder(const Decoder&) = default;
VideoReceiveStream::Decoder& VideoReceiveStream::Decoder::operator=(const Decoder&) = default;
VideoReceiveStream::Decoder::~Decoder() = default;

// Gives the payload type, the format name and each SDP parameter as "name: value" inside
// codec_params.
std::string VideoReceiveStream::Decoder::ToString() const {
  char buf[kDecoderTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{payload_type: " << payload_type;
  sb << ", payload_name: " << video_format.name;
  sb << ", codec_params: {";
  for (const auto& param : video_format.parameters) {
    sb << param.first << ": " << param.second;
  }
  sb << "}}";
  return std::string(sb.view());
}

VideoReceiveStream::RecordingState::RecordingState() = default;
// Takes the callback by value and moves it in; keyframe_needed starts false and no key-frame
// request time is set.
VideoReceiveStream::RecordingState::RecordingState(
    std::function<void(const RecordableEncodedFrame&)> callback)
    : callback(std::move(callback)) {}
VideoReceiveStream::RecordingState::RecordingState(const RecordingState&) = default;
VideoReceiveStream::RecordingState::RecordingState(RecordingState&&) = default;
VideoReceiveStream::RecordingState& VideoReceiveStream::RecordingState::operator=(
    const RecordingState&) = default;
VideoReceiveStream::RecordingState& VideoReceiveStream::RecordingState::operator=(
    RecordingState&&) = default;
VideoReceiveStream::RecordingState::~RecordingState() = default;

VideoReceiveStream::Stats::Stats() = default;
VideoReceiveStream::Stats::Stats(const Stats&) = default;
VideoReceiveStream::Stats& VideoReceiveStream::Stats::operator=(const Stats&) = default;
VideoReceiveStream::Stats::~Stats() = default;

// The line starts with the caller's time_ms and the remote field, followed by the SSRC and the
// figures in a fixed order.
std::string VideoReceiveStream::Stats::ToString(int64_t time_ms) const {
  char buf[kReceiveStatsTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "VideoReceiveStream stats: " << time_ms << " remote:" << remote << ", {ssrc: " << ssrc
     << ", ";
  sb << "total_bps: " << total_bitrate_bps << ", ";
  sb << "media_bps: " << media_bitrate_bps << ", ";
  sb << "rtx_bps: " << rtx_bitrate_bps << ", ";
  sb << "fec_bps: " << fec_bitrate_bps << ", ";
  sb << "width: " << width << ", ";
  sb << "height: " << height << ", ";
  sb << "qp_avg: " << qp_avg << ", ";
  sb << "key: " << key_frames << ", ";
  sb << "delta: " << delta_frames << ", ";
  sb << "frames_dropped: " << frames_dropped << ", ";
  sb << "network_fps: " << network_frame_rate << ", ";
  sb << "decode_fps: " << decode_frame_rate << ", ";
  sb << "render_fps: " << render_frame_rate << ", ";
  sb << "decode_ms: " << decode_ms << ", ";
  sb << "max_decode_ms: " << max_decode_ms << ", ";
  sb << "first_frame_received_to_decoded_ms: " << first_frame_received_to_decoded_ms << ", ";
  sb << "cur_delay_ms: " << current_delay_ms << ", ";
  sb << "targ_delay_ms: " << target_delay_ms << ", ";
  sb << "jb_delay_ms: " << jitter_buffer_ms << ", ";
  sb << "jb_cumulative_delay_seconds: " << jitter_buffer_delay_seconds << ", ";
  sb << "jb_emitted_count: " << jitter_buffer_emitted_count << ", ";
  sb << "min_playout_delay_ms: " << min_playout_delay_ms << ", ";
  sb << "sync_offset_ms: " << sync_offset_ms << ", ";
  sb << "cum_loss: " << cumulative_lost << ", ";
  sb << "nack: " << nack_packets << ", ";
  sb << "fir: " << fir_packets << ", ";
  sb << "pli: " << pli_packets << ", ";
  sb << "rtt: " << rtt_ms << ", ";
  sb << "network_avg_frame_rate: " << network_avg_frame_rate << ", ";
  sb << "decode_avg_frame_rate: " << decode_avg_frame_rate << ", ";
  sb << "render_avg_frame_rate: " << render_avg_frame_rate << ", ";
  sb << "smoothRenderFps: " << smooth_render_fps << ", ";
  sb << "smoothRenderCostMs: " << smooth_render_cost_ms << ", ";
  sb << "smoothRenderDropFrames: " << smooth_render_drop_frames << ", ";
  sb << "jb_decodable_frames: " << jb_decodable_frames << ", ";
  sb << "rejected_frames: " << rejected_frames << ", ";
  sb << "jb_dropped_frames: " << jb_dropped_frames << ", ";
  sb << "decode_dropped_frames: " << decode_dropped_frames << ", ";
  sb << "decode_failed_frames: " << decode_failed_frames << ", ";
  sb << "rttAvgMs: " << rtt_avg_ms << ", ";
  sb << "jitterBufferAvgMs: " << jitter_buffer_avg_ms << ", ";
  sb << "jitterAvgMs: " << jitter_avg_ms << ", ";
  sb << "lossAvg: " << loss_avg << ", ";
  // An absent end-to-end record prints as "null", so the line is always complete.
  sb << "E2E: " << (e2e ? e2e->ToString() : std::string("null")) << ", ";
  // The RTP block gives the expected packet count, the loss before and after recovery joined by
  // "-", and then the recover, red and effect ratios, first for FEC and then for RTX.
  sb << "rtp:{ Expect:" << rtp_expected;
  sb << " Loss(before:after):" << loss_before_recovery << "-" << loss_after_recovery;
  sb << " Recover(recover:red:effect) Fec:" << fec_recover_ratio << ":" << fec_red_ratio << ":"
     << fec_effect_ratio;
  sb << " Rtx:" << rtx_recover_ratio << ":" << rtx_red_ratio << ":" << rtx_effect_ratio;
  sb << "}}";
  return std::string(sb.view());
}


std::string VideoReceiveStream::Config::Rtp::ToString() const {
  char buf[kRtpTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{remote_ssrc: " << remote_ssrc;
  sb << ", local_ssrc: " << local_ssrc;
  // Any mode other than kCompound prints as kReducedSize.
  sb << ", rtcp_mode: "
     << (rtcp_mode == RtcpMode::kCompound ? "RtcpMode::kCompound" : "RtcpMode::kReducedSize");
  sb << ", rtcp_xr: {receiver_reference_time_report: "
     << internal::OnOff(rtcp_xr.receiver_reference_time_report) << "}";
  sb << ", transport_cc: " << internal::OnOff(transport_cc);
  sb << ", lntf: {enabled: " << internal::TrueFalse(lntf.enabled) << "}";
  sb << ", nack: {rtp_history_ms: " << nack.rtp_history_ms << "}";
  sb << ", ulpfec_payload_type: " << ulpfec_payload_type;
  sb << ", red_type: " << red_payload_type;
  sb << ", rtx_ssrc: " << rtx_ssrc;
  sb << ", rtx_payload_types: {";
  // std::map yields the pairs in ascending RTX payload type, and each pair is followed by ", ",
  // including the last.
  for (const auto& kv : rtx_associated_payload_types) {
    sb << kv.first << " (pt) -> " << kv.second << " (apt), ";
  }
  sb << "}";
  sb << ", raw_payload_types: {";
  // The std::set gives the raw payload types in ascending order, without duplicates.
  for (int payload_type : raw_payload_types) {
    sb << payload_type << ", ";
  }
  sb << "}";
  sb << ", extensions: [";
  internal::AppendJoined(sb, extensions);
  sb << "]";
  sb << "}";
  return std::string(sb.view());
}

VideoReceiveStream::Config::Config(Transport* rtcp_send_transport,
                                   const MediaTransportConfig& media_transport_config)
    : rtcp_send_transport(rtcp_send_transport), media_transport_config(media_transport_config) {}
// Delegates with a default-constructed MediaTransportConfig, so the two constructors differ only
// in that value.
VideoReceiveStream::Config::Config(Transport* rtcp_send_transport)
    : Config(rtcp_send_transport, MediaTransportConfig()) {}
VideoReceiveStream::Config::Config(const Config&) = default;
VideoReceiveStream::Config::Config(Config&&) = default;
VideoReceiveStream::Config& VideoReceiveStream::Config::operator=(const Config&) = default;
VideoReceiveStream::Config& VideoReceiveStream::Config::operator=(Config&&) = default;
VideoReceiveStream::Config::~Config() = default;

// The renderer appears only as present or "nullptr", sync_group appears only when it is non-empty,
// and is_need_sync prints as 1 or 0.
std::string VideoReceiveStream::Config::ToString() const {
  char buf[kReceiveConfigTextCapacity];
  rtc::FixedStringBuilder sb(buf);
  sb << "{decoders: [";
  for (size_t i = 0; i < decoders.size(); ++i) {
    // A separator goes only between decoders, so an empty list prints as "[]".
    if (i > 0) sb << ", ";
    sb << decoders[i].ToString();
  }
  sb << "]";
  sb << ", rtp: " << rtp.ToString();
  sb << ", renderer: " << (renderer ? "(renderer)" : "nullptr");
  sb << ", render_delay_ms: " << render_delay_ms;
  if (!sync_group.empty()) sb << ", sync_group: " << sync_group;
  sb << ", target_delay_ms: " << target_delay_ms;
  sb << ", is_need_sync: " << (is_need_sync ? 1 : 0);
  sb << "}";
  return std::string(sb.view());
}

}  // namespace vrtc
