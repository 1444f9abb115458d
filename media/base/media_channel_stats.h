// The statistics records a voice or video media channel fills for the
// statistics collectors: one record per send and per receive stream, the
// codecs in use by payload type, and per video sender its substreams.
//
//   rtcmedia::VoiceMediaInfo info;
//   if (!voice_channel->GetStats(&info)) RTC_LOG(LS_ERROR) << "Failed to get voice stats.";
//   for (const rtcmedia::VoiceSendStreamInfo& send : info.senders) Use(send.ssrc());
#ifndef MEDIA_BASE_MEDIA_CHANNEL_STATS_H_
#define MEDIA_BASE_MEDIA_CHANNEL_STATS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/e2e_delay_info.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"

namespace rtcmedia {

// One timestamp in ms, 0 until set; each stream record keeps a vector of these as remote_stats.
struct SsrcReceiverStats {
  int64_t timestamp_ms = 0;
};

// Base of the voice and video send records. Plain fields default to zero or empty and optionals to
// absent, so a record nobody filled reads as all zero.
struct SendStreamInfo {
  // The first local SSRC, 0 when there is none.
  uint32_t ssrc() const { return local_ssrcs.empty() ? 0 : local_ssrcs.front(); }

  std::string fec_type;
  uint32_t source_bitrate_bps = 0;
  uint32_t target_media_bitrate_bps = 0;
  // The two feedback bounds are signed int32, while the other bitrates here are unsigned.
  int32_t feedback_min_bitrate_bps = 0;
  int32_t feedback_max_bitrate_bps = 0;
  uint32_t set_encoder_bitrate_bps = 0;
  uint32_t fec_bitrate_bps = 0;
  uint32_t retransmit_bitrate_bps = 0;
  uint32_t media_sent_bitrate_bps = 0;
  uint32_t total_sent_bitrate_bps = 0;
  double fec_redundancy_ratio = 0.0;
  double rtx_redundancy_ratio = 0.0;
  int64_t payload_bytes_sent = 0;
  int64_t header_and_padding_bytes_sent = 0;
  int64_t retransmitted_bytes_sent = 0;
  int32_t packets_sent = 0;
  int64_t retransmitted_packets_sent = 0;
  int32_t packets_lost = 0;
  float fraction_lost = 0.0f;
  int64_t rtt_ms = 0;
  // Absent when no codec is known; it has the int type of the keys of RtpCodecParametersMap.
  absl::optional<int> codec_payload_type;
  std::string codec_name;
  // Order matters: ssrc() returns the front element.
  std::vector<uint32_t> local_ssrcs;
  std::vector<SsrcReceiverStats> remote_stats;
  // Only the send record carries report blocks.
  std::vector<vrtc::ReportBlockData> report_block_datas;
};

// Base of the voice and video receive records, with the same zero and absent defaults as the send
// side.
struct ReceiveStreamInfo {
  // Same rule as the send side: with an empty local_ssrcs, this returns 0, the same value an SSRC
  // of 0 would give.
  uint32_t ssrc() const { return local_ssrcs.empty() ? 0 : local_ssrcs.front(); }

  // Present only when the end-to-end delay information is valid.
  absl::optional<vrtc::E2eDelayInfo> e2e_delay;
  std::string fec_type;
  int64_t payload_bytes_rcvd = 0;
  int64_t header_and_padding_bytes_rcvd = 0;
  int32_t packets_rcvd = 0;
  int32_t packets_lost = 0;
  float fraction_lost = 0.0f;
  int64_t rtt_ms = 0;
  int64_t jitter = 0;
  // These three optionals stay absent until measured, so absent and a real 0 can be told apart.
  absl::optional<int64_t> last_packet_received_timestamp_ms;
  absl::optional<int64_t> last_packet_received_to_now_ms;
  absl::optional<int64_t> max_packet_received_interval_ms;
  absl::optional<int> codec_payload_type;
  std::string codec_name;
  std::vector<uint32_t> local_ssrcs;
  std::vector<SsrcReceiverStats> remote_stats;
  uint32_t rtp_expected = 0;
  float rtp_loss_before_recover = 0.0f;
  float rtp_loss_after_recover = 0.0f;
  float fec_recover_ratio = 0.0f;
  float rtx_recover_ratio = 0.0f;
  float fec_redundancy_ratio = 0.0f;
  float rtx_redundancy_ratio = 0.0f;
  float rtx_effective_ratio = 0.0f;
  uint32_t total_bitrate_bps = 0;
  uint32_t media_bitrate_bps = 0;
  uint32_t arq_bitrate_bps = 0;
  uint32_t fec_bitrate_bps = 0;
  int32_t jitter_buffer_avg_ms = 0;
  int32_t jitter_avg_ms = 0;
  int32_t rtt_avg_ms = 0;
  float loss_avg = 0.0f;
  uint32_t block_render_duration_ms = 0;
  uint32_t render_duration_ms = 0;
  uint32_t block_duration_ex_ms = 0;
  uint32_t render_duration_ex_ms = 0;
  uint32_t block_ex_threshold = 0;
  float render_rtp_loss = 0.0f;
  uint32_t remote_peer_id = 0;
  uint32_t jitter_buffer_delay_ms = 0;
  uint32_t downlink_cost_ms = 0;
};

// Adds the voice send fields to the common send base. jitter_avg_ms, rtt_avg_ms and loss_avg are
// declared again here, because SendStreamInfo does not have them.
struct VoiceSendStreamInfo : SendStreamInfo {
  int64_t jitter_ms = 0;
  int32_t audio_level = 0;
  double total_input_energy = 0.0;
  double total_input_duration = 0.0;
  absl::optional<double> echo_return_loss;
  absl::optional<double> echo_return_loss_enhancement;
  absl::optional<int32_t> echo_delay_median_ms;
  absl::optional<double> residual_echo_likelihood;
  absl::optional<double> residual_echo_likelihood_recent_max;
  absl::optional<double> dlnoise_process_ms;
  absl::optional<double> dlnoise_process_ms_max;
  absl::optional<double> dlnoise_overpro_rate;
  absl::optional<int32_t> dlnoise_process_enabled;
  absl::optional<int32_t> aec_process_mode;
  absl::optional<double> apm_process_ms;
  std::string dlnoise_model_ver;
  absl::optional<double> ana_encode_speed;
  bool typing_noise_detected = false;
  absl::optional<int32_t> echo_delay_std_ms;
  absl::optional<double> divergent_filter_fraction;
  // Encoder-adaptation counters, present only while adaptation runs.
  absl::optional<int32_t> ana_bitrate_action_counter;
  absl::optional<int32_t> ana_channel_action_counter;
  absl::optional<int32_t> ana_dtx_action_counter;
  absl::optional<int32_t> ana_fec_action_counter;
  absl::optional<int32_t> ana_frame_length_increase_counter;
  absl::optional<int32_t> ana_frame_length_decrease_counter;
  absl::optional<float> ana_uplink_packet_loss_fraction;
  uint32_t uplink_cost_ms = 0;
  int32_t send_pkt_cost_ms_avg = 0;
  int32_t send_pkt_cost_ms_max = 0;
  int32_t jitter_avg_ms = 0;
  int32_t rtt_avg_ms = 0;
  float loss_avg = 0.0f;
  int32_t audio_level_avg_db = 0;
};

// Adds the voice receive fields to the common receive base; the sample and event counters are
// uint64_t.
struct VoiceReceiveStreamInfo : ReceiveStreamInfo {
  int32_t audio_level = 0;
  double total_output_energy = 0.0;
  double total_output_duration = 0.0;
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t silent_concealed_samples = 0;
  uint64_t concealment_events = 0;
  double jitter_buffer_delay_seconds = 0.0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t inserted_samples_for_deceleration = 0;
  uint64_t removed_samples_for_acceleration = 0;
  uint64_t neteq_version = 0;
  int64_t fec_packets_received = 0;
  int64_t fec_packets_discarded = 0;
  float expand_rate = 0.0f;
  float packet_loss_rate = 0.0f;
  int32_t interruption_count = 0;
  int32_t total_interruption_duration_ms = 0;
  uint64_t jitter_buffer_flushes = 0;
  uint64_t delayed_packet_outage_samples = 0;
  double relative_packet_arrival_delay_seconds = 0.0;
  uint32_t current_buffer_size_ms = 0;
  uint32_t preferred_buffer_size_ms = 0;
  uint32_t jitter_peaks_found = 0;
  float speech_expand_rate = 0.0f;
  float preemptive_expand_rate = 0.0f;
  float accelerate_rate = 0.0f;
  uint64_t inband_fec_received = 0;
  uint64_t inband_fec_discarded = 0;
  uint64_t dred_received = 0;
  uint64_t dred_discarded = 0;
  float inband_fec_decode_rate = 0.0f;
  float inband_fec_discard_rate = 0.0f;
  float dred_decode_rate = 0.0f;
  float dred_discard_rate = 0.0f;
  uint32_t block_revised_ms = 0;
  std::string block_info;
  uint8_t is_register_produce = 0;
  uint32_t audio_render_avg_sample_interval = 0;
  uint32_t neteq_avg_use_ms = 0;
  int32_t audio_level_avg_db = 0;
};

// One record per substream of a video sender, held in VideoSendStreamInfo::substreams. It carries
// a single ssrc field instead of a local_ssrcs list.
struct VideoSubstreamInfo {
  uint32_t ssrc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t total_sent_bitrate_bps = 0;
  uint32_t target_bitrate_bps = 0;
  uint32_t retransmit_bitrate_bps = 0;
  uint32_t set_encoder_bitrate_bps = 0;
  uint32_t fec_bitrate_bps = 0;
  uint32_t media_sent_bitrate_bps = 0;
  uint32_t uplink_cost_ms = 0;
  int32_t send_pkt_cost_ms_max = 0;
  int32_t send_pkt_cost_ms_avg = 0;
  uint32_t key_frames_encoded = 0;
  float encode_avg_fps = 0.0f;
  int32_t encode_elapsed_ms = 0;
  int32_t jitter_avg_ms = 0;
  float loss_avg = 0.0f;
  int32_t media_avg_bitrate_bps = 0;
  float framerate = 0.0f;
  int32_t qp_avg = 0;
  // The substream's own counters, as its sender reports them.
  uint32_t delta_frames_encoded = 0;
  int32_t avg_delay_ms = 0;
  int32_t max_delay_ms = 0;
  int32_t cumulative_lost = 0;
  uint32_t extended_highest_sequence_number = 0;
  uint32_t nacks_rcvd = 0;
  uint32_t firs_rcvd = 0;
  uint32_t plis_rcvd = 0;
  bool is_screen = false;
  int32_t init_target_bitrate_bps = 0;
  int32_t init_min_bitrate_bps = 0;
  int32_t init_max_bitrate_bps = 0;
};

// key_frames_encoded and the FIR, PLI and NACK counters exist both here and in each substream
// record; the two levels are filled separately.
struct VideoSendStreamInfo : SendStreamInfo {
  std::string encoder_implementation_name;
  uint32_t firs_rcvd = 0;
  uint32_t plis_rcvd = 0;
  uint32_t nacks_rcvd = 0;
  uint32_t send_frame_width = 0;
  uint32_t send_frame_height = 0;
  int32_t framerate_input = 0;
  uint32_t frames_encoded = 0;
  uint32_t huge_frames_sent = 0;
  // Absent unless filled, unlike the zero-default counters.
  absl::optional<uint64_t> qp_sum;
  uint32_t encode_usage_percent = 0;
  int32_t quality_limitation_reason = 0;
  uint32_t quality_limitation_resolution_changes = 0;
  int32_t content_type = 0;
  double total_encode_time_ms = 0.0;
  std::vector<VideoSubstreamInfo> substreams;
  // Bit 1: resolution limited by CPU, bit 2: by bandwidth.
  int32_t adapt_reason = 0;
  int32_t adapt_changes = 0;
  int32_t framerate_sent = 0;
  uint32_t key_frames_encoded = 0;
  int32_t pre_processing_cost_ms = 0;
  bool suspended = false;
  // Frames dropped per second, by where they were dropped.
  int32_t frames_dropped_by_capturer = 0;
  int32_t frames_dropped_by_encoder_queue = 0;
  int32_t frames_dropped_by_encoder = 0;
  int32_t frames_dropped_by_rate_limiter = 0;
  int32_t quality_adapt_changes = 0;
};

// Adds the video receive fields to the common receive base.
struct VideoReceiveStreamInfo : ReceiveStreamInfo {
  std::string decoder_implementation_name;
  // FEC packets received so far: ULPFEC inside RED on the media SSRC plus
  // the packets of the FEC SSRC (RS, RQ or FlexFEC).
  uint64_t fec_packets_received = 0;
  uint32_t firs_sent = 0;
  uint32_t plis_sent = 0;
  uint32_t nacks_sent = 0;
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  uint32_t frames_received = 0;
  uint32_t frames_decoded = 0;
  uint32_t frames_dropped = 0;
  uint32_t key_frames_decoded = 0;
  absl::optional<uint64_t> qp_sum;
  double total_decode_time_ms = 0.0;
  double jitter_buffer_delay_seconds = 0.0;
  uint64_t jitter_buffer_emitted_count = 0;
  int32_t content_type = 0;
  int32_t framerate_decoded = 0;
  int32_t framerate_rendered = 0;
  uint32_t freeze_count = 0;
  uint32_t pause_count = 0;
  uint32_t total_freezes_duration_ms = 0;
  uint32_t total_pauses_duration_ms = 0;
  uint32_t total_frames_duration_ms = 0;
  double sum_squared_frame_durations = 0.0;
  int32_t framerate_received = 0;
  int32_t decode_ms = 0;
  int32_t max_decode_ms = 0;
  int32_t current_delay_ms = 0;
  int32_t target_delay_ms = 0;
  int32_t min_playout_delay_ms = 0;
  // Starts at -1 unlike the zero defaults around it, so a record left unfilled reads -1 here.
  int64_t first_frame_received_to_decoded_ms = -1;
  int32_t sync_offset_ms = 0;
  int64_t capture_start_ntp_time_ms = 0;
  int32_t network_avg_frame_rate = 0;
  int32_t decode_avg_frame_rate = 0;
  int32_t render_avg_frame_rate = 0;
  int32_t smooth_render_fps = 0;
  int32_t smooth_render_cost_ms = 0;
  int32_t smooth_render_drop_frames = 0;
  uint32_t jb_decodable_frames = 0;
  uint32_t rejected_frames = 0;
  uint32_t jb_dropped_frames = 0;
  uint32_t decode_dropped_frames = 0;
  uint32_t decode_failed_frames = 0;
  bool consumer_paused = false;
  uint32_t block_revised_ms = 0;
  // 100 x block duration / render duration; 0 while paused.
  float block_ratio = 0.0f;
  float block_ratio_ex = 0.0f;
};

// The send side's bitrates summed over a channel's send streams.
struct BandwidthEstimationInfo {
  // All fields are int64_t and start at 0.
  int64_t available_send_bandwidth = 0;
  int64_t available_recv_bandwidth = 0;
  int64_t target_enc_bitrate = 0;
  int64_t actual_enc_bitrate = 0;
  int64_t retransmit_bitrate = 0;
  int64_t transmit_bitrate = 0;
  int64_t bucket_delay = 0;
};

// Payload type to the codec of that payload type, in payload-type order.
using RtpCodecParametersMap = std::map<int, vrtc::RtpCodecParameters>;

// Carries device_underrun_count, which VideoMediaInfo lacks; the codec maps are keyed by payload
// type, so each payload type holds one codec and iteration runs in ascending order.
struct VoiceMediaInfo {
  std::vector<VoiceSendStreamInfo> senders;
  std::vector<VoiceReceiveStreamInfo> receivers;
  RtpCodecParametersMap send_codecs;
  RtpCodecParametersMap receive_codecs;
  int32_t device_underrun_count = 0;
};

// Same layout as VoiceMediaInfo but without the device counter.
struct VideoMediaInfo {
  std::vector<VideoSendStreamInfo> senders;
  std::vector<VideoReceiveStreamInfo> receivers;
  RtpCodecParametersMap send_codecs;
  RtpCodecParametersMap receive_codecs;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_MEDIA_CHANNEL_STATS_H_
