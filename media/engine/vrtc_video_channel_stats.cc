/*
 * Turns the video channel's send and receive stream holders into statistics records.
 * FillVideoMediaInfo clears the record, asks the gate whether this read also logs, and reads the
 * RQ FEC preference from the given or the process-wide configuration. It then builds one sender
 * record per send holder (MakeVideoSenderInfo, FillFromSendStats, MakeLayerRecord) and one
 * receiver record per receive holder (MakeVideoReceiverInfo, FillFromReceiveStats,
 * ReceiverFecStats, FillBlocking). Codecs are keyed by payload type, and the call's RTT goes into
 * every sender. The only state kept between reads is the gate's last log time;
 * FillVideoBitrateInfo separately sums send bitrates into a bandwidth-estimation record.
 */
#include "media/engine/vrtc_video_channel_stats.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {
namespace {

// The gate's period. A read logs only when strictly more than this many ms have passed since the
// last logging read, so a read exactly 10000 ms later stays quiet.
constexpr int64_t kStatsLogIntervalMs = 10000;

// A FEC section counts only with a payload type set, at least one FEC SSRC, and exactly one
// protected media SSRC per FEC SSRC. Two FEC SSRCs with one protected SSRC give false.
bool SectionInUse(const vrtc::RtpConfig::Flexfec& section) {
  return section.payload_type != -1 && !section.ssrcs.empty() &&
         section.ssrcs.size() == section.protected_media_ssrcs.size();
}

// A ratio of two rates, 0 when there is nothing to compare with.
double Ratio(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

// Builds one layer record for substream `ssrc` from its counters and turns its running sums into
// averages. FillFromSendStats calls it only for substreams with a positive width and height, so
// the unsigned casts of the size keep their values.
VideoSubstreamInfo MakeLayerRecord(uint32_t ssrc, const vrtc::VideoSendStream::StreamStats& stream) {
  VideoSubstreamInfo layer;
  layer.ssrc = ssrc;
  layer.width = static_cast<uint32_t>(stream.width);
  layer.height = static_cast<uint32_t>(stream.height);
  layer.key_frames_encoded = static_cast<uint32_t>(stream.key_frames);
  layer.delta_frames_encoded = static_cast<uint32_t>(stream.delta_frames);
  layer.total_sent_bitrate_bps = stream.total_bitrate_bps;
  layer.retransmit_bitrate_bps = stream.retransmit_bitrate_bps;
  // The layer's RTP sender sends the FEC that protects it (on its FEC SSRC)
  // and reports that rate as the third of its bitrates.
  layer.fec_bitrate_bps = stream.notified_bitrate_3_bps;
  layer.avg_delay_ms = stream.avg_delay_ms;
  layer.max_delay_ms = stream.max_delay_ms;
  layer.cumulative_lost = stream.cumulative_lost;
  layer.extended_highest_sequence_number = stream.extended_highest_sequence_number;
  layer.nacks_rcvd = stream.nack_packets;
  layer.firs_rcvd = stream.fir_packets;
  layer.plis_rcvd = stream.pli_packets;
  layer.is_screen = stream.is_screen != 0;
  layer.init_target_bitrate_bps = stream.init_target_bps;
  layer.init_min_bitrate_bps = stream.init_min_bps;
  layer.init_max_bitrate_bps = stream.init_max_bps;
  layer.framerate = static_cast<float>(stream.encode_frame_rate);
  layer.qp_avg = stream.qp_avg;
  // Read without consuming: the log line takes the averages from its own copy.
  layer.loss_avg = stream.loss_count == 0 ? 0.0f : stream.loss_sum / static_cast<float>(stream.loss_count);
  // Integer division, so the average is truncated: a sum of 25 ms over 2 samples gives 12.
  layer.jitter_avg_ms =
      stream.jitter_count == 0 ? 0 : stream.jitter_sum / static_cast<int32_t>(stream.jitter_count);
  layer.encode_avg_fps = stream.encode_fps_count == 0
                             ? 0.0f
                             : stream.encode_fps_sum / static_cast<float>(stream.encode_fps_count);
  // The average is truncated to int32; a count of zero gives 0 rather than a division.
  layer.media_avg_bitrate_bps =
      stream.media_bitrate_count == 0
          ? 0
          : static_cast<int32_t>(stream.media_bitrate_sum / stream.media_bitrate_count);
  return layer;
}

// Copies the stream-wide figures, then walks every substream. It sums the counters, keeps the
// largest frame size, collects report blocks and adds a layer record for each sized substream. The
// sums use +=, so they rely on `info` starting from a freshly built record.
void FillFromSendStats(const vrtc::VideoSendStream::Stats& stats, VideoSendStreamInfo* info) {
  info->encoder_implementation_name = stats.encoder_implementation_name;
  info->adapt_changes = stats.number_of_cpu_adapt_changes;
  info->quality_adapt_changes = stats.number_of_quality_adapt_changes;
  // Bit 1 marks a CPU limit and bit 2 a bandwidth limit, so both together give 3.
  info->adapt_reason = (stats.cpu_limited_resolution ? 1 : 0) | (stats.bw_limited_resolution ? 2 : 0);
  info->framerate_input = stats.input_frame_rate;
  info->framerate_sent = stats.encode_frame_rate;
  // A negative usage is clamped to 0 before the unsigned cast; otherwise it would wrap to a huge
  // value.
  info->encode_usage_percent = static_cast<uint32_t>(std::max(0, stats.encode_usage_percent));
  info->pre_processing_cost_ms = stats.video_pre_processing_cost_value_ms;
  info->frames_encoded = stats.frames_encoded;
  info->target_media_bitrate_bps = stats.target_media_bitrate_bps;
  info->feedback_min_bitrate_bps = stats.remote_feedback_min_bps;
  info->feedback_max_bitrate_bps = stats.remote_feedback_max_bps;
  info->set_encoder_bitrate_bps = stats.set_encoder_bitrate_bps;
  info->media_sent_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.media_bitrate_bps));
  info->fec_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.fec_bitrate_bps));
  info->retransmit_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.rtx_bitrate_bps));
  info->total_sent_bitrate_bps = stats.total_sent_bitrate_bps;
  info->suspended = stats.suspended;
  info->frames_dropped_by_capturer = stats.frame_dropped_by_capture_per_second;
  info->frames_dropped_by_encoder_queue = stats.frame_dropped_by_encoder_queue_per_second;
  info->frames_dropped_by_encoder = stats.frame_dropped_by_encoder_per_second;
  info->frames_dropped_by_rate_limiter = stats.frame_dropped_by_rate_limiter_per_second;

  // The FEC and RTX overhead against the media payload.
  const int payload_rate = stats.media_payload_bitrate_bps;
  info->source_bitrate_bps = static_cast<uint32_t>(std::max(0, payload_rate));
  // For example, 200000 bps of FEC over an 800000 bps payload gives 0.25. A payload rate of 0
  // gives 0 through Ratio.
  info->fec_redundancy_ratio = Ratio(stats.fec_bitrate_bps, payload_rate);
  info->rtx_redundancy_ratio = Ratio(stats.rtx_bitrate_bps, payload_rate);

  // Only the first substream the loop visits supplies fraction_lost.
  bool first = true;
  for (const auto& entry : stats.substreams) {
    const vrtc::VideoSendStream::StreamStats& stream = entry.second;
    info->key_frames_encoded += static_cast<uint32_t>(stream.key_frames);
    const vrtc::StreamDataCounters& counters = stream.rtp_stats;
    info->payload_bytes_sent += static_cast<int64_t>(counters.transmitted.payload_bytes);
    info->header_and_padding_bytes_sent +=
        static_cast<int64_t>(counters.transmitted.header_bytes + counters.transmitted.padding_bytes);
    info->packets_sent += static_cast<int32_t>(counters.transmitted.packets);
    // A retransmission is sent once, on the media SSRC without RTX or on
    // the RTX SSRC with it, and counted on the one that carried it: both
    // kinds of substream add to the sums (left out, RTX repairs, the only
    // kind a stream with RTX sends, were never counted).
    if (!stream.is_flexfec) {
      // FlexFEC substreams stay out of the retransmission sums.
      info->retransmitted_bytes_sent += static_cast<int64_t>(counters.retransmitted.payload_bytes);
      info->retransmitted_packets_sent += static_cast<int64_t>(counters.retransmitted.packets);
    }
    // Report blocks come only from media substreams, neither RTX nor FlexFEC, and only from those
    // that have one.
    if (!stream.is_rtx && !stream.is_flexfec && stream.report_block_data) {
      info->report_block_datas.push_back(*stream.report_block_data);
    }
    info->packets_lost += stream.cumulative_lost;
    info->firs_rcvd += stream.fir_packets;
    info->nacks_rcvd += stream.nack_packets;
    info->plis_rcvd += stream.pli_packets;
    info->send_frame_width = std::max(info->send_frame_width, static_cast<uint32_t>(std::max(0, stream.width)));
    info->send_frame_height =
        std::max(info->send_frame_height, static_cast<uint32_t>(std::max(0, stream.height)));
    // last_fraction_lost is a fraction in 256ths: 64 becomes 0.25.
    if (first) info->fraction_lost = static_cast<float>(stream.last_fraction_lost) / 256.0f;
    first = false;
    // A substream without a frame size gets no layer record, though its counters were still summed
    // above.
    if (stream.width > 0 && stream.height > 0) {
      info->substreams.push_back(MakeLayerRecord(entry.first, stream));
    }
  }
}

// The receive-side FEC scheme replaces the stream's own FEC figure by what
// the FEC stream measured; without a FEC stream, zeros.
vrtc::FlexfecReceiveStream::Stats ReceiverFecStats(const VrtcVideoReceiveStream& stream) {
  // Checks RS, then RQ, then FlexFEC, in the same order as ReceiverFecScheme, so the scheme name
  // and these figures come from the same stream.
  if (stream.rsfec_stream() != nullptr) return stream.rsfec_stream()->GetStats();
  if (stream.rqfec_stream() != nullptr) return stream.rqfec_stream()->GetStats();
  if (stream.flexfec_stream() != nullptr) return stream.flexfec_stream()->GetStats();
  return vrtc::FlexfecReceiveStream::Stats();
}

// Copies the call stream's receive statistics field by field. MakeVideoReceiverInfo later replaces
// the FEC figures and may replace the ratios.
void FillFromReceiveStats(const vrtc::VideoReceiveStream::Stats& stats, VideoReceiveStreamInfo* info) {
  info->decoder_implementation_name = stats.decoder_implementation_name;
  // A payload type of -1 leaves the record's codec payload type as it was.
  if (stats.current_payload_type != -1) info->codec_payload_type = stats.current_payload_type;
  info->payload_bytes_rcvd = stats.total_bytes_received;
  info->header_and_padding_bytes_rcvd = stats.header_and_padding_bytes_received;
  info->packets_rcvd = static_cast<int32_t>(stats.packets_received);
  info->packets_lost = stats.cumulative_lost;
  info->framerate_received = stats.network_frame_rate;
  info->framerate_decoded = stats.decode_frame_rate;
  info->framerate_rendered = stats.render_frame_rate;
  info->frame_width = stats.width;
  info->frame_height = stats.height;
  // Every received frame is a key or a delta frame: 1 key and 9 delta frames give 10.
  info->frames_received = static_cast<uint32_t>(stats.key_frames + stats.delta_frames);
  info->frames_decoded = stats.frames_decoded;
  info->key_frames_decoded = static_cast<uint32_t>(stats.key_frames);
  info->frames_dropped = stats.frames_dropped;
  info->decode_ms = stats.decode_ms;
  info->max_decode_ms = stats.max_decode_ms;
  info->current_delay_ms = stats.current_delay_ms;
  info->target_delay_ms = stats.target_delay_ms;
  info->jitter_buffer_delay_ms = static_cast<uint32_t>(std::max(0, stats.jitter_buffer_ms));
  info->jitter_buffer_delay_seconds = stats.jitter_buffer_delay_seconds;
  info->jitter_buffer_emitted_count = stats.jitter_buffer_emitted_count;
  info->min_playout_delay_ms = stats.min_playout_delay_ms;
  info->first_frame_received_to_decoded_ms = stats.first_frame_received_to_decoded_ms;
  info->nacks_sent = stats.nack_packets;
  info->firs_sent = stats.fir_packets;
  info->plis_sent = stats.pli_packets;
  info->rtt_ms = stats.rtt_ms;
  info->sync_offset_ms = stats.sync_offset_ms;
  info->network_avg_frame_rate = stats.network_avg_frame_rate;
  info->decode_avg_frame_rate = stats.decode_avg_frame_rate;
  info->render_avg_frame_rate = stats.render_avg_frame_rate;
  info->rtt_avg_ms = stats.rtt_avg_ms;
  info->jitter_buffer_avg_ms = stats.jitter_buffer_avg_ms;
  info->jitter_avg_ms = stats.jitter_avg_ms;
  info->loss_avg = stats.loss_avg;
  info->smooth_render_fps = stats.smooth_render_fps;
  info->smooth_render_cost_ms = stats.smooth_render_cost_ms;
  info->smooth_render_drop_frames = stats.smooth_render_drop_frames;
  info->jb_decodable_frames = stats.jb_decodable_frames;
  info->rejected_frames = stats.rejected_frames;
  info->jb_dropped_frames = stats.jb_dropped_frames;
  info->decode_dropped_frames = stats.decode_dropped_frames;
  info->decode_failed_frames = stats.decode_failed_frames;
  info->e2e_delay = stats.e2e;
  info->rtp_expected = stats.rtp_expected;
  info->rtp_loss_before_recover = stats.loss_before_recovery;
  info->rtp_loss_after_recover = stats.loss_after_recovery;
  info->fec_recover_ratio = stats.fec_recover_ratio;
  info->fec_redundancy_ratio = stats.fec_red_ratio;
  info->rtx_recover_ratio = stats.rtx_recover_ratio;
  info->rtx_redundancy_ratio = stats.rtx_red_ratio;
  info->rtx_effective_ratio = stats.rtx_effect_ratio;
  info->remote_peer_id = stats.remote;
  info->total_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.total_bitrate_bps));
  info->media_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.media_bitrate_bps));
  info->arq_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.rtx_bitrate_bps));
}

// Fills the render-stall figures. The render durations and threshold are copied even while paused;
// only the stall figures are zeroed. The [Stat] line is written on every read, not only on the
// gate's turns.
void FillBlocking(const vrtc::VideoReceiveStream::Stats& stats,
                  bool paused,
                  VideoReceiveStreamInfo* info) {
  info->consumer_paused = paused;
  info->render_duration_ms = stats.render_duration_ms;
  info->render_duration_ex_ms = stats.render_duration_ex_ms;
  info->block_ex_threshold = stats.block_threshold_ms;
  // A paused consumer renders nothing on purpose: no stall to report.
  info->block_render_duration_ms = paused ? 0 : stats.block_duration_ms;
  info->block_duration_ex_ms = paused ? 0 : stats.block_duration_ex_ms;
  info->block_revised_ms = paused ? 0 : stats.block_revised_ms;
  // The stall share in percent: 500 ms blocked out of 10000 ms rendered gives 5. A render duration
  // of 0 gives 0.
  info->block_ratio = static_cast<float>(
      paused ? 0.0 : 100.0 * Ratio(info->block_render_duration_ms, info->render_duration_ms));
  info->block_ratio_ex = static_cast<float>(
      paused ? 0.0 : 100.0 * Ratio(info->block_duration_ex_ms, info->render_duration_ex_ms));
  RTC_LOG(LS_INFO) << "[Stat] Video BlockRatio:" << info->block_ratio
                   << " BlockCount:" << stats.block_count
                   << " BlockDuration:" << info->block_render_duration_ms
                   << " RDEx:" << info->render_duration_ex_ms
                   << (paused ? " Consumer Pause" : " Consumer Resume")
                   << " SSRC:" << info->ssrc() << " PeerId:" << info->remote_peer_id
                   << " BlockThreshold:" << info->block_ex_threshold
                   << " BlockRatioEx:" << info->block_ratio_ex
                   << " BDEx:" << info->block_duration_ex_ms
                   << " RenderDuration:" << info->render_duration_ms;
}

}  // namespace

// The first call always logs, because last_log_ms_ starts at -1. With reads at 100000, 105000 and
// 111000 ms, the first and third log.
bool VideoStatsLogGate::TakeTurn(int64_t now_ms) {
  if (last_log_ms_ != -1 && now_ms - last_log_ms_ <= kStatsLogIntervalMs) return false;
  last_log_ms_ = now_ms;
  return true;
}

// RQ FEC wins only when the setting prefers it. Otherwise the order is RS, then RQ, then FlexFEC.
std::string SenderFecScheme(const vrtc::RtpConfig& rtp, bool prefer_rqfec) {
  const bool rsfec = SectionInUse(rtp.RSfec);
  const bool rqfec = SectionInUse(rtp.rqfec);
  if (rqfec && prefer_rqfec) return "rqfec";
  if (rsfec) return "rsfec";
  if (rqfec) return "rqfec";
  if (SectionInUse(rtp.flexfec)) return "flexfec";
  return "nofec";
}

std::string ReceiverFecScheme(const VrtcVideoReceiveStream& stream) {
  if (stream.rsfec_stream() != nullptr) return "rsfec";
  if (stream.rqfec_stream() != nullptr) return "rqfec";
  if (stream.flexfec_stream() != nullptr) return "flexfec";
  return "nofec";
}

// The SSRCs, codec and FEC scheme come from the holder itself. They are filled even when the
// holder has no call stream statistics, in which case the record returns with only those fields.
VideoSendStreamInfo MakeVideoSenderInfo(VrtcVideoSendStream* stream,
                                        bool prefer_rqfec,
                                        bool log_periodic,
                                        int64_t now_ms) {
  VideoSendStreamInfo info;
  info.local_ssrcs = stream->config().rtp.ssrcs;
  if (stream->codec_settings()) {
    info.codec_name = stream->codec_settings()->codec.name;
    info.codec_payload_type = stream->codec_settings()->codec.id;
  }
  info.fec_type = SenderFecScheme(stream->config().rtp, prefer_rqfec);
  absl::optional<vrtc::VideoSendStream::Stats> stats = stream->GetCallStreamStats();
  if (!stats) return info;
  if (log_periodic) {
    // The text consumes the substreams' running averages; the record keeps
    // them for the layer records.
    vrtc::VideoSendStream::Stats for_log = *stats;
    // ToString consumes the running averages of the copy only.
    RTC_LOG(LS_INFO) << for_log.ToString(now_ms);
  }
  FillFromSendStats(*stats, &info);
  return info;
}

// The remote SSRC, start time and FEC scheme come from the holder. Without a call stream the
// record stops there.
VideoReceiveStreamInfo MakeVideoReceiverInfo(VrtcVideoReceiveStream* stream,
                                             bool log_periodic,
                                             int64_t now_ms) {
  VideoReceiveStreamInfo info;
  info.local_ssrcs.push_back(stream->config().rtp.remote_ssrc);
  info.capture_start_ntp_time_ms = stream->EstimatedRemoteStartNtpTimeMs();
  info.fec_type = ReceiverFecScheme(*stream);
  VideoReceiveStreamInterface* call_stream = stream->call_stream();
  if (call_stream == nullptr) return info;
  vrtc::VideoReceiveStream::Stats stats = call_stream->GetStats(/*log_and_reset=*/true);
  FillFromReceiveStats(stats, &info);

  // The FEC stream's measured rate replaces the stream's own FEC figure. It is added to both
  // totals: 525000 bps plus 50000 bps of FEC gives 575000. `stats` is updated as well, so
  // FillBlocking and the log line see the same figures as the record.
  const vrtc::FlexfecReceiveStream::Stats fec_stats = ReceiverFecStats(*stream);
  const uint32_t fec_bitrate = fec_stats.bitrate_bps;
  // ULPFEC arrives inside RED on the media SSRC, the other schemes on a FEC
  // stream's own SSRC: the record counts every FEC packet of either.
  info.fec_packets_received = stats.ulpfec_packets_received + fec_stats.packets_received;
  stats.fec_bitrate_bps = static_cast<int>(fec_bitrate);
  stats.total_bitrate_bps += static_cast<int>(fec_bitrate);
  info.fec_bitrate_bps = fec_bitrate;
  info.total_bitrate_bps += fec_bitrate;
  // The ratios are recomputed only when there is media. With no media, the stream's own ratios
  // copied by FillFromReceiveStats remain. Example: 50000 / 500000 gives 0.1, and 25000 / 500000
  // gives 0.05.
  if (stats.media_bitrate_bps != 0) {
    info.fec_redundancy_ratio = static_cast<float>(Ratio(fec_bitrate, stats.media_bitrate_bps));
    info.rtx_redundancy_ratio =
        static_cast<float>(Ratio(stats.rtx_bitrate_bps, stats.media_bitrate_bps));
    // Written back so the logged statistics text shows the ratios the record holds.
    stats.fec_red_ratio = info.fec_redundancy_ratio;
    stats.rtx_red_ratio = info.rtx_redundancy_ratio;
  }
  FillBlocking(stats, stream->consumer_paused(), &info);

  if (log_periodic) {
    RTC_LOG(LS_INFO) << "[QOE] Video Recv PeerId:" << info.remote_peer_id
                     << " Ssrc:" << info.ssrc() << " fec:" << info.fec_type
                     << " fps:" << info.framerate_rendered << " size:" << info.frame_width << "x"
                     << info.frame_height << " kbps:" << info.total_bitrate_bps / 1000
                     << " lossAfterRecover:" << info.rtp_loss_after_recover;
    RTC_LOG(LS_INFO) << stats.ToString(now_ms);
  }
  return info;
}

bool FillVideoMediaInfo(const VideoChannelStatsSources& sources,
                        VideoCallInterface* call,
                        VideoStatsLogGate* log_gate,
                        VideoMediaInfo* info) {
  // One clock read serves the gate and every log line of this fill.
  const int64_t now_ms = sources.clock->NowMillis();
  const bool log_periodic = log_gate->TakeTurn(now_ms);
  const VexoGlobalConfig* global =
      sources.global_config != nullptr ? sources.global_config : VexoGlobalConfig::GetInstance();
  const bool prefer_rqfec = global->EnableVideoRqfec.load();

  *info = VideoMediaInfo();
  for (VrtcVideoSendStream* stream : sources.send_streams) {
    info->senders.push_back(MakeVideoSenderInfo(stream, prefer_rqfec, log_periodic, now_ms));
  }
  for (VrtcVideoReceiveStream* stream : sources.receive_streams) {
    info->receivers.push_back(MakeVideoReceiverInfo(stream, log_periodic, now_ms));
  }
  for (const VideoCodec& codec : sources.send_codecs) {
    // insert keeps the first codec when two share a payload type.
    info->send_codecs.insert({codec.id, codec.ToCodecParameters()});
  }
  for (const VideoCodec& codec : sources.receive_codecs) {
    info->receive_codecs.insert({codec.id, codec.ToCodecParameters()});
  }

  const vrtc::Call::Stats call_stats = call->GetStats();
  // -1 means the call has no RTT, so the senders keep their default.
  if (call_stats.rtt_ms != -1) {
    for (VideoSendStreamInfo& sender : info->senders) sender.rtt_ms = call_stats.rtt_ms;
  }
  if (log_periodic) RTC_LOG(LS_SENSITIVE) << call_stats.ToString(now_ms);
  return true;
}

// Adds to `info` without clearing it. Holders without call stream statistics are skipped. The
// transmit rate sums every substream's total, including RTX and FEC substreams.
void FillVideoBitrateInfo(const std::vector<VrtcVideoSendStream*>& send_streams,
                          BandwidthEstimationInfo* info) {
  for (VrtcVideoSendStream* stream : send_streams) {
    absl::optional<vrtc::VideoSendStream::Stats> stats = stream->GetCallStreamStats();
    if (!stats) continue;
    for (const auto& entry : stats->substreams) {
      info->transmit_bitrate += entry.second.total_bitrate_bps;
      info->retransmit_bitrate += entry.second.retransmit_bitrate_bps;
    }
    info->target_enc_bitrate += stats->set_encoder_bitrate_bps;
    info->actual_enc_bitrate += stats->media_bitrate_bps;
  }
}

}  // namespace rtcmedia
