// vrtc::AudioReceiveStream records: the configuration the voice media
// channel builds for an audio receive stream (remote and repair SSRCs,
// jitter buffer, decoders, sync group) and the statistics the stream
// reports. The stream's operations belong to the audio pipeline.
//
//   vrtc::AudioReceiveStream::Config config;
//   config.rtp.remote_ssrc = 5678;
//   config.decoder_map = {{111, vrtc::SdpAudioFormat("opus", 48000, 2)}};
//   config.sync_group = "stream-1";
#ifndef CALL_AUDIO_RECEIVE_STREAM_H_
#define CALL_AUDIO_RECEIVE_STREAM_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/crypto/crypto_options.h"
#include "api/e2e_delay_info.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/transport/media_transport_config.h"
#include "call/rtp_config.h"

namespace rtcmedia {
// Only named here: Config keeps a raw pointer to it, and a raw pointer needs no complete type.
class AudioFirstFrameReceivedCallback;
}  // namespace rtcmedia

namespace vrtc {

// Forward declared because Config holds it through a scoped_refptr. Its release needs the full
// type only where Config is copied or destroyed, and those members are defined out of line.
class FrameDecryptorInterface;
// Config keeps only a raw pointer to the RTCP transport, so this forward declaration is enough.
class Transport;

// The recovery figures of a receive channel: what arrived, what FEC and
// retransmission repaired and at what cost. The receive channel fills it.
struct RtpRecoveryStats {
  // Every figure starts at zero, so a struct the channel never fills reads as no packets, no loss
  // and no bitrate.
  uint32_t expected_packets = 0;
  float loss_before_recovery = 0.0f;
  float loss_after_recovery = 0.0f;
  float fec_recover_ratio = 0.0f;
  float fec_red_ratio = 0.0f;
  float fec_effect_ratio = 0.0f;
  float rtx_recover_ratio = 0.0f;
  float rtx_red_ratio = 0.0f;
  float rtx_effect_ratio = 0.0f;
  int32_t fec_bitrate_bps = 0;
  int32_t rtx_bitrate_bps = 0;
  // Media + RTX + FEC, and media alone; set where the two others are.
  int32_t total_bitrate_bps = 0;
  int32_t media_bitrate_bps = 0;
};

// Holds only the records below. Its protected destructor means code holding an AudioReceiveStream
// pointer cannot delete the stream through it.
class AudioReceiveStream {
 public:
  // Counters start at zero. The exceptions are audio_level at -1 and the optional fields, which
  // stay empty until set, so a reader can tell an unset value from a zero one.
  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    uint32_t remote_ssrc = 0;
    int64_t payload_bytes_received = 0;
    int64_t header_and_padding_bytes_received = 0;
    int32_t packets_received = 0;
    uint64_t fec_packets_received = 0;
    uint64_t fec_packets_discarded = 0;
    uint64_t inbandfec_packets_received = 0;
    uint64_t inbandfec_packets_discarded = 0;
    uint64_t dred_packets_received = 0;
    uint64_t dred_packets_discarded = 0;
    uint32_t packets_lost = 0;
    float fraction_lost = 0.0f;
    std::string codec_name;
    // Absent rather than zero when no payload type has been recorded, since 0 is itself a valid
    // RTP payload type.
    absl::optional<int> codec_payload_type;
    uint32_t jitter_ms = 0;
    uint32_t current_buffer_size_ms = 0;
    uint32_t preferred_buffer_size_ms = 0;
    uint32_t jitter_peaks_found = 0;
    uint32_t delay_estimate_ms = 0;
    // The speech output level; -1 until measured.
    int32_t audio_level = -1;
    double total_output_energy = 0.0;
    uint64_t total_samples_received = 0;
    double total_output_duration = 0.0;
    uint64_t concealed_samples = 0;
    uint64_t silent_concealed_samples = 0;
    uint64_t concealment_events = 0;
    double jitter_buffer_delay_seconds = 0.0;
    uint64_t jitter_buffer_emitted_count = 0;
    uint64_t inserted_samples_for_deceleration = 0;
    uint64_t removed_samples_for_acceleration = 0;
    uint64_t neteq_version = 0;
    float expand_rate = 0.0f;
    float speech_expand_rate = 0.0f;
    float secondary_decoded_rate = 0.0f;
    float secondary_discarded_rate = 0.0f;
    float secondary_inbandfec_decoded_rate = 0.0f;
    float secondary_inbandfec_discarded_rate = 0.0f;
    float secondary_dred_decoded_rate = 0.0f;
    float secondary_dred_discarded_rate = 0.0f;
    float accelerate_rate = 0.0f;
    float preemptive_expand_rate = 0.0f;
    float packet_loss_rate = 0.0f;
    uint64_t delayed_packet_outage_samples = 0;
    int32_t decoding_calls_to_silence_generator = 0;
    int32_t decoding_calls_to_neteq = 0;
    int32_t decoding_normal = 0;
    int32_t decoding_plc = 0;
    int32_t decoding_codec_plc = 0;
    int32_t decoding_cng = 0;
    int32_t decoding_plc_cng = 0;
    int32_t decoding_muted_output = 0;
    int64_t capture_start_ntp_time_ms = 0;
    int64_t avg_audio_sample_interval = 0;
    int64_t avg_get_audio_use = 0;
    // These three are optional, so an unset time stays distinct from a time of 0 ms.
    absl::optional<int64_t> last_packet_received_timestamp_ms;
    absl::optional<int64_t> last_packet_received_to_now_ms;
    absl::optional<int64_t> max_packet_received_interval_ms;
    uint64_t jitter_buffer_flushes = 0;
    double relative_packet_arrival_delay_seconds = 0.0;
    int32_t interruption_count = 0;
    int32_t total_interruption_duration_ms = 0;
    uint32_t block_duration_ms = 0;
    uint32_t render_duration_ms = 0;
    uint16_t block_count = 0;
    int32_t block_duration_ex_ms = 0;
    int32_t render_duration_ex_ms = 0;
    uint16_t block_count_ex = 0;
    int32_t block_revised_ex_ms = 0;
    uint32_t block_revised_ms = 0;
    float render_rtp_loss = 0.0f;
    std::string audio_frame_block_info;
    bool is_register_produce = false;
    // 0 = none yet.
    uint32_t remotePeerId = 0;
    std::string fec_type;
    absl::optional<E2eDelayInfo> E2E;
    // Held by value, so copying Stats copies the recovery figures as well.
    RtpRecoveryStats recovery;
    int32_t jitterBufferAvgMs = 0;
    int32_t jitterAvgMs = 0;
    int32_t rttAvgMs = 0;
    int32_t rtt = 0;
    int32_t max_jitter_p95_ms = 0;
    float lossAvg = 0.0f;
    int32_t audioLevelAvgDb = 0;
    int32_t packet_delay_avg_ms = 0;
  };

  // Copyable as a whole. A copy shares decoder_factory and frame_decryptor through their reference
  // counts, while rtcp_send_transport and first_frame_callback are copied as bare addresses whose
  // targets must outlive every copy.
  struct Config {
    Config();
    Config(const Config&);
    Config& operator=(const Config&);
    ~Config();

    struct Rtp {
      uint32_t remote_ssrc = 0;
      // The remote sender's audio retransmissions and RS-FEC; 0 = none.
      uint32_t rtx_ssrc = 0;
      uint32_t fec_ssrc = 0;
      uint32_t local_ssrc = 0;
      bool transport_cc = false;
      NackConfig nack;
      std::vector<RtpExtension> extensions;
    } rtp;

    Transport* rtcp_send_transport = nullptr;
    MediaTransportConfig media_transport_config;
    // Defaults are 200 packets and, below, a 0 ms minimum delay, with fast accelerate and RTX
    // handling off.
    int jitter_buffer_max_packets = 200;
    bool jitter_buffer_fast_accelerate = false;
    int jitter_buffer_min_delay_ms = 0;
    bool jitter_buffer_enable_rtx_handling = false;
    std::string sync_group;
    // A std::map, so payload types come out in ascending order and each maps to one format;
    // setting a type again replaces its format.
    std::map<int, SdpAudioFormat> decoder_map;
    // RTX payload type -> the media payload type it carries.
    std::map<int, int> rtx_associated_payload_types;
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
    absl::optional<AudioCodecPairId> codec_pair_id;
    CryptoOptions crypto_options;
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor;
    // Not owned.
    rtcmedia::AudioFirstFrameReceivedCallback* first_frame_callback = nullptr;
  };

 protected:
  // Protected and virtual: only the implementing stream's own code destroys it, and always through
  // the right destructor.
  virtual ~AudioReceiveStream() = default;
};

}  // namespace vrtc

#endif  // CALL_AUDIO_RECEIVE_STREAM_H_
