// The voice media channel's statistics: one sender entry per send stream,
// one receiver entry per reported receive stream, the codecs by payload
// type, and at most every 10 s one diagnostic line per stream.

#include <algorithm>
#include <sstream>
#include <string>

#include "media/engine/vrtc_voice_media_channel.h"
#include "media/engine/vrtc_voice_stream_holders.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// A log round is allowed only once more than this many milliseconds have passed since the last
// one.
constexpr int64_t kStatsLogIntervalMs = 10000;
// A receive stream whose last packet is at least this old is reported but not logged. A stream
// with no such time is still logged.
constexpr int64_t kStaleReceiveLogMs = 15000;

// An empty optional prints as a fixed placeholder, so the field is still shown in the line.
template <typename T>
std::string OptionalText(const absl::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("no optional");
}

// Copies one send stream's stats into a sender entry whose only SSRC is the stream's local SSRC.
// Typing noise counts only while the channel is sending.
VoiceSendStreamInfo ToSenderInfo(const vrtc::AudioSendStream::Stats& stats, bool sending) {
  VoiceSendStreamInfo info;
  info.local_ssrcs.push_back(stats.local_ssrc);
  info.payload_bytes_sent = stats.payload_bytes_sent;
  info.header_and_padding_bytes_sent = stats.header_and_padding_bytes_sent;
  // The retransmission counters are widened to int64_t.
  info.retransmitted_bytes_sent = static_cast<int64_t>(stats.retransmitted_bytes_sent);
  info.packets_sent = stats.packets_sent;
  info.retransmitted_packets_sent = static_cast<int64_t>(stats.retransmitted_packets_sent);
  info.packets_lost = stats.packets_lost;
  info.fraction_lost = stats.fraction_lost;
  info.codec_name = stats.codec_name;
  info.codec_payload_type = stats.codec_payload_type;
  info.jitter_ms = stats.jitter_ms;
  info.rtt_ms = stats.rtt_ms;
  info.audio_level = stats.audio_level;
  info.total_input_energy = stats.total_input_energy;
  info.total_input_duration = stats.total_input_duration;
  // Typing is only meaningful while this channel sends.
  info.typing_noise_detected = sending && stats.typing_noise_detected;
  // Negative bitrates are clamped to 0 before the unsigned cast, so -1 becomes 0 instead of
  // wrapping to 4294967295.
  info.target_media_bitrate_bps = static_cast<uint32_t>(std::max<int64_t>(0, stats.target_bitrate_bps));
  info.set_encoder_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.audio_set_encoder_bitrate_bps));
  info.media_sent_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.audio_sent_bitrate_bps));
  info.fec_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.audio_fec_bitrate_bps));
  info.retransmit_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.audio_arq_bitrate_bps));
  info.total_sent_bitrate_bps =
      static_cast<uint32_t>(std::max(0, stats.audio_total_sent_bitrate_bps));
  // The feedback bitrate limits and the report blocks are copied without clamping.
  info.feedback_min_bitrate_bps = stats.remote_min_bitrate_bps;
  info.feedback_max_bitrate_bps = stats.remote_max_bitrate_bps;
  info.fec_type = stats.fec_type;
  info.report_block_datas = stats.report_block_datas;
  info.jitter_avg_ms = stats.averages.jitterAvgMs;
  info.rtt_avg_ms = stats.averages.rttAvgMs;
  info.loss_avg = stats.averages.lossAvg;
  info.audio_level_avg_db = stats.averages.audioLevelAvgDb;
  return info;
}

// Copies one receive stream's stats into a receiver entry whose SSRC list holds the remote SSRC.
// Some counters are widened or narrowed, and negative bitrates and durations are clamped to 0 as
// on the send side.
VoiceReceiveStreamInfo ToReceiverInfo(const vrtc::AudioReceiveStream::Stats& stats) {
  VoiceReceiveStreamInfo info;
  info.local_ssrcs.push_back(stats.remote_ssrc);
  info.payload_bytes_rcvd = stats.payload_bytes_received;
  info.header_and_padding_bytes_rcvd = stats.header_and_padding_bytes_received;
  info.packets_rcvd = stats.packets_received;
  // The lost-packet count is narrowed to int32_t.
  info.packets_lost = static_cast<int32_t>(stats.packets_lost);
  info.fraction_lost = stats.fraction_lost;
  info.codec_name = stats.codec_name;
  info.codec_payload_type = stats.codec_payload_type;
  info.jitter = stats.jitter_ms;
  info.rtt_ms = stats.rtt;
  info.last_packet_received_timestamp_ms = stats.last_packet_received_timestamp_ms;
  info.last_packet_received_to_now_ms = stats.last_packet_received_to_now_ms;
  info.max_packet_received_interval_ms = stats.max_packet_received_interval_ms;
  // The end-to-end delay is copied as the stream holds it, including when it is empty.
  info.e2e_delay = stats.E2E;
  info.fec_type = stats.fec_type;
  info.rtp_expected = stats.recovery.expected_packets;
  info.rtp_loss_before_recover = stats.recovery.loss_before_recovery;
  info.rtp_loss_after_recover = stats.recovery.loss_after_recovery;
  info.fec_recover_ratio = stats.recovery.fec_recover_ratio;
  info.rtx_recover_ratio = stats.recovery.rtx_recover_ratio;
  info.fec_redundancy_ratio = stats.recovery.fec_red_ratio;
  info.rtx_redundancy_ratio = stats.recovery.rtx_red_ratio;
  info.rtx_effective_ratio = stats.recovery.rtx_effect_ratio;
  info.fec_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.recovery.fec_bitrate_bps));
  info.arq_bitrate_bps = static_cast<uint32_t>(std::max(0, stats.recovery.rtx_bitrate_bps));
  info.jitter_buffer_avg_ms = stats.jitterBufferAvgMs;
  info.jitter_avg_ms = stats.jitterAvgMs;
  info.rtt_avg_ms = stats.rttAvgMs;
  info.loss_avg = stats.lossAvg;
  info.block_render_duration_ms = stats.block_duration_ms;
  info.render_duration_ms = stats.render_duration_ms;
  info.block_duration_ex_ms = static_cast<uint32_t>(std::max(0, stats.block_duration_ex_ms));
  info.render_duration_ex_ms = static_cast<uint32_t>(std::max(0, stats.render_duration_ex_ms));
  info.render_rtp_loss = stats.render_rtp_loss;
  info.remote_peer_id = stats.remotePeerId;
  info.audio_level = stats.audio_level;
  info.total_output_energy = stats.total_output_energy;
  info.total_output_duration = stats.total_output_duration;
  info.total_samples_received = stats.total_samples_received;
  info.concealed_samples = stats.concealed_samples;
  info.silent_concealed_samples = stats.silent_concealed_samples;
  info.concealment_events = stats.concealment_events;
  info.jitter_buffer_delay_seconds = stats.jitter_buffer_delay_seconds;
  info.jitter_buffer_emitted_count = stats.jitter_buffer_emitted_count;
  info.inserted_samples_for_deceleration = stats.inserted_samples_for_deceleration;
  info.removed_samples_for_acceleration = stats.removed_samples_for_acceleration;
  info.neteq_version = stats.neteq_version;
  info.fec_packets_received = static_cast<int64_t>(stats.fec_packets_received);
  info.fec_packets_discarded = static_cast<int64_t>(stats.fec_packets_discarded);
  info.expand_rate = stats.expand_rate;
  info.packet_loss_rate = stats.packet_loss_rate;
  info.interruption_count = stats.interruption_count;
  info.total_interruption_duration_ms = stats.total_interruption_duration_ms;
  info.jitter_buffer_flushes = stats.jitter_buffer_flushes;
  info.delayed_packet_outage_samples = stats.delayed_packet_outage_samples;
  info.relative_packet_arrival_delay_seconds = stats.relative_packet_arrival_delay_seconds;
  info.current_buffer_size_ms = stats.current_buffer_size_ms;
  info.preferred_buffer_size_ms = stats.preferred_buffer_size_ms;
  info.jitter_peaks_found = stats.jitter_peaks_found;
  info.speech_expand_rate = stats.speech_expand_rate;
  info.preemptive_expand_rate = stats.preemptive_expand_rate;
  info.accelerate_rate = stats.accelerate_rate;
  info.inband_fec_received = stats.inbandfec_packets_received;
  info.inband_fec_discarded = stats.inbandfec_packets_discarded;
  info.dred_received = stats.dred_packets_received;
  info.dred_discarded = stats.dred_packets_discarded;
  info.inband_fec_decode_rate = stats.secondary_inbandfec_decoded_rate;
  info.inband_fec_discard_rate = stats.secondary_inbandfec_discarded_rate;
  info.dred_decode_rate = stats.secondary_dred_decoded_rate;
  info.dred_discard_rate = stats.secondary_dred_discarded_rate;
  info.block_revised_ms = stats.block_revised_ms;
  info.block_info = stats.audio_frame_block_info;
  // The flag is stored as 1 or 0.
  info.is_register_produce = stats.is_register_produce ? 1 : 0;
  // Negative averages are clamped to 0 in int64_t before narrowing to uint32_t.
  info.audio_render_avg_sample_interval =
      static_cast<uint32_t>(std::max<int64_t>(0, stats.avg_audio_sample_interval));
  info.neteq_avg_use_ms = static_cast<uint32_t>(std::max<int64_t>(0, stats.avg_get_audio_use));
  info.audio_level_avg_db = stats.audioLevelAvgDb;
  return info;
}

// Builds one key:value log line from the raw send stats. Nothing is clamped, so a negative bitrate
// prints as negative.
std::string SendStreamLine(const vrtc::AudioSendStream::Stats& s) {
  std::ostringstream line;
  line << "AudioSendStream "
       << " local_ssrc:" << s.local_ssrc << " retransmitted_bytes_sent:" << s.retransmitted_bytes_sent
       << " retransmitted_packets_sent:" << s.retransmitted_packets_sent
       << " fraction_lost:" << s.fraction_lost << " jitter_ms:" << s.jitter_ms
       << " rtt_ms:" << s.rtt_ms << " audio_level:" << s.audio_level
       << " typing_noise_detected:" << (s.typing_noise_detected ? 1 : 0)
       << " target_bitrate_bps:" << s.target_bitrate_bps
       << " audio_set_encoder_bitrate_bps:" << s.audio_set_encoder_bitrate_bps
       << " audio_sent_bitrate_bps:" << s.audio_sent_bitrate_bps
       << " audio_fec_bitrate_bps:" << s.audio_fec_bitrate_bps
       << " audio_arq_bitrate_bps:" << s.audio_arq_bitrate_bps
       << " audio_total_sent_bitrate_bps:" << s.audio_total_sent_bitrate_bps
       << " fec_type:" << s.fec_type << " jitterAvgMs:" << s.averages.jitterAvgMs
       << " rttAvgMs:" << s.averages.rttAvgMs << " lossAvg:" << s.averages.lossAvg
       << " audioLevelAvgDb:" << s.averages.audioLevelAvgDb;
  return line.str();
}

// Builds one receive log line. It also holds fields that never reach the receiver entry, such as
// the decoding counters and delay estimate. Empty optionals use the placeholder, and an empty
// end-to-end delay prints "null".
std::string ReceiveStreamLine(const vrtc::AudioReceiveStream::Stats& s) {
  std::ostringstream line;
  line << "AudioReceiveStream "
       << " remotePeerId:" << s.remotePeerId << " remote_ssrc:" << s.remote_ssrc
       << " packets_lost:" << s.packets_lost << " jitter_ms:" << s.jitter_ms
       << " delay_estimate_ms:" << s.delay_estimate_ms << " expand_rate:" << s.expand_rate
       << " speech_expand_rate:" << s.speech_expand_rate << " audio_level:" << s.audio_level
       << " decoding_calls_to_silence_generator:" << s.decoding_calls_to_silence_generator
       << " decoding_calls_to_neteq:" << s.decoding_calls_to_neteq
       << " decoding_normal:" << s.decoding_normal << " decoding_plc:" << s.decoding_plc
       << " decoding_codec_plc:" << s.decoding_codec_plc << " decoding_cng:" << s.decoding_cng
       << " decoding_plc_cng:" << s.decoding_plc_cng
       << " decoding_muted_output:" << s.decoding_muted_output
       << " capture_start_ntp_time_ms:" << s.capture_start_ntp_time_ms
       << " last_packet_received_timestamp_ms:" << OptionalText(s.last_packet_received_timestamp_ms)
       << " last_packet_received_to_now_ms:" << OptionalText(s.last_packet_received_to_now_ms)
       << " max_packet_received_interval_ms:" << OptionalText(s.max_packet_received_interval_ms)
       << " jitter_buffer_flushes:" << s.jitter_buffer_flushes
       << " relative_packet_arrival_delay_seconds:" << s.relative_packet_arrival_delay_seconds
       << " interruption_count:" << s.interruption_count
       << " total_interruption_duration_ms:" << s.total_interruption_duration_ms
       << " block_duration_ms:" << s.block_duration_ms
       << " render_duration_ms:" << s.render_duration_ms << " block_count:" << s.block_count
       << " block_revised_ms:" << s.block_revised_ms << " render_rtp_loss:" << s.render_rtp_loss
       << " audio_frame_block_info:" << s.audio_frame_block_info
       << " is_register_produce:" << (s.is_register_produce ? 1 : 0)
       << " avg_audio_sample_interval:" << s.avg_audio_sample_interval
       << " avg_get_audio_use:" << s.avg_get_audio_use << " fec_type:" << s.fec_type
       << " E2E:" << (s.E2E ? s.E2E->ToString() : std::string("null"))
       << " jitterBufferAvgMs:" << s.jitterBufferAvgMs << " jitterAvgMs:" << s.jitterAvgMs
       << " rttAvgMs:" << s.rttAvgMs << " rtt:" << s.rtt << " lossAvg:" << s.lossAvg
       << " audioLevelAvgDb:" << s.audioLevelAvgDb
       << " fec_packets_received:" << s.fec_packets_received
       << " fec_packets_discarded:" << s.fec_packets_discarded
       << " inbandfec_packets_received:" << s.inbandfec_packets_received
       << " inbandfec_packets_discarded:" << s.inbandfec_packets_discarded
       << " dred_packets_received:" << s.dred_packets_received
       << " dred_packets_discarded:" << s.dred_packets_discarded
       << " secondary_decoded_rate:" << s.secondary_decoded_rate
       << " secondary_discarded_rate:" << s.secondary_discarded_rate
       << " secondary_inbandfec_decoded_rate:" << s.secondary_inbandfec_decoded_rate
       << " secondary_inbandfec_discarded_rate:" << s.secondary_inbandfec_discarded_rate
       << " secondary_dred_decoded_rate:" << s.secondary_dred_decoded_rate
       << " secondary_dred_discarded_rate:" << s.secondary_dred_discarded_rate
       << "rtp:{ Expect:" << s.recovery.expected_packets
       << " Loss(before:after):" << s.recovery.loss_before_recovery << "-"
       << s.recovery.loss_after_recovery
       << " Recover(recover:red:effect) Fec:" << s.recovery.fec_recover_ratio << ":"
       << s.recovery.fec_red_ratio << ":" << s.recovery.fec_effect_ratio
       << " Rtx:" << s.recovery.rtx_recover_ratio << ":" << s.recovery.rtx_red_ratio << ":"
       << s.recovery.rtx_effect_ratio << "}";
  return line.str();
}

}  // namespace

// Always returns true. Entries are appended to info and never cleared first, so the caller should
// pass an empty object.
bool VrtcVoiceMediaChannel::GetStats(VoiceMediaInfo* info) {
  RTC_DCHECK(info);
  FillStats(info);
  return true;
}

void VrtcVoiceMediaChannel::FillStats(VoiceMediaInfo* info) {
  const int64_t now_ms = clock_->NowMillis();
  bool may_log = false;
  // -1 means no round has been logged yet, so the first call may log. After a log at 1000 ms, a
  // call at 11000 ms does not log (the gap of 10000 is not greater), but one at 11001 does. The
  // timestamp moves only when a round is chosen.
  if (last_stats_log_ms_ == -1 || now_ms - last_stats_log_ms_ > kStatsLogIntervalMs) {
    may_log = true;
    last_stats_log_ms_ = now_ms;
  }

  for (const auto& entry : send_streams_) {
    // Whether remote tracks exist does not change what the stream reports.
    const vrtc::AudioSendStream::Stats stats = entry.second->GetStats(true);
    info->senders.push_back(ToSenderInfo(stats, send_));
    if (may_log) RTC_LOG(LS_INFO) << SendStreamLine(stats);
  }

  for (const auto& entry : recv_streams_) {
    const uint32_t ssrc = entry.first;
    // Of the unsignalled streams only the newest is reported.
    if (!unsignaled_recv_ssrcs_.empty()) {
      auto it = std::find(unsignaled_recv_ssrcs_.begin(), unsignaled_recv_ssrcs_.end(), ssrc);
      if (it != unsignaled_recv_ssrcs_.end() && ssrc != unsignaled_recv_ssrcs_.back()) continue;
    }
    const vrtc::AudioReceiveStream::Stats stats = entry.second->GetStats();
    // Receive streams whose stats have peer ID 0 are left out of the result and the log.
    if (stats.remotePeerId == 0) continue;
    info->receivers.push_back(ToReceiverInfo(stats));
    // Logging follows the same round decision as the send side, and stale streams are left out as
    // well.
    if (may_log && (!stats.last_packet_received_to_now_ms ||
                    *stats.last_packet_received_to_now_ms < kStaleReceiveLogMs)) {
      RTC_LOG(LS_INFO) << ReceiveStreamLine(stats);
    }
  }

  // Both codec maps are keyed by payload type and built from the codec lists the channel keeps.
  for (const AudioCodec& codec : send_codecs_) {
    info->send_codecs.insert({codec.id, codec.ToCodecParameters()});
  }
  for (const AudioCodec& codec : recv_codecs_) {
    info->receive_codecs.insert({codec.id, codec.ToCodecParameters()});
  }
}

}  // namespace rtcmedia
