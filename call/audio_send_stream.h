// vrtc::AudioSendStream records: the configuration the voice media channel
// builds for an audio send stream (RTP, RS-FEC SSRC, bitrates, codec
// specification, factories) and the statistics the stream reports. The
// stream's operations belong to the audio pipeline.
//
//   vrtc::AudioSendStream::Config config(&transport, vrtc::MediaTransportConfig());
//   config.rtp.ssrc = 1234;
//   config.send_codec_spec =
//       vrtc::AudioSendStream::Config::SendCodecSpec(111, vrtc::SdpAudioFormat("opus", 48000, 2));
//   RTC_LOG(LS_INFO) << config.ToString();
#ifndef CALL_AUDIO_SEND_STREAM_H_
#define CALL_AUDIO_SEND_STREAM_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/transport/media_transport_config.h"
#include "modules/audio_processing/include/audio_processing_statistics.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"

namespace vrtc {

class AudioFrame;
class FrameEncryptorInterface;
class Transport;

class AudioSendStream {
 public:
  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    uint32_t local_ssrc = 0;
    int64_t payload_bytes_sent = 0;
    int64_t header_and_padding_bytes_sent = 0;
    uint64_t retransmitted_bytes_sent = 0;
    int32_t packets_sent = 0;
    uint64_t retransmitted_packets_sent = 0;
    int32_t packets_lost = -1;
    float fraction_lost = 0.0f;
    std::string codec_name;
    absl::optional<int> codec_payload_type;
    int32_t jitter_ms = -1;
    int64_t rtt_ms = 0;
    int16_t audio_level = 0;
    double total_input_energy = 0.0;
    double total_input_duration = 0.0;
    bool typing_noise_detected = false;
    ANAStats ana_statistics;
    AudioProcessingStats apm_statistics;
    int64_t target_bitrate_bps = 0;
    int32_t audio_set_encoder_bitrate_bps = 0;
    int32_t audio_sent_bitrate_bps = 0;
    int32_t audio_fec_bitrate_bps = 0;
    int32_t audio_arq_bitrate_bps = 0;
    int32_t audio_total_sent_bitrate_bps = 0;
    // Of the last allocation update the stream received.
    int32_t remote_min_bitrate_bps = -1;
    int32_t remote_max_bitrate_bps = -1;
    // "rsfec" or "nofec" once filled.
    std::string fec_type;
    std::vector<ReportBlockData> report_block_datas;
    int32_t send_side_delay_ms = 0;
    struct Averages {
      int32_t jitterAvgMs = 0;
      int32_t rttAvgMs = 0;
      float lossAvg = 0.0f;
      int32_t audioLevelAvgDb = 0;
    } averages;
    struct SendDelay {
      int32_t min_ms = -1;
      int32_t max_ms = -1;
      int32_t avg_ms = -1;
      int32_t samples = 0;
    } send_delay;
  };

  struct Config {
    Config(Transport* send_transport, const MediaTransportConfig& media_transport_config);
    explicit Config(Transport* send_transport);
    Config(const Config&);
    Config& operator=(const Config&);
    ~Config();

    static constexpr size_t kTextCapacity = 1024;

    // rsfec_ssrc, the bitrate priority and the fields after the codec
    // specification are not printed.
    std::string ToString() const;

    struct Rtp {
      std::string ToString() const;

      uint32_t ssrc = 0;
      // The stream's retransmissions.
      uint32_t rtx_ssrc = 0;
      std::string rid;
      std::string mid;
      bool extmap_allow_mixed = false;
      std::vector<RtpExtension> extensions;
      std::string c_name;
    } rtp;

    // The audio Reed-Solomon FEC packets; 0 = no RS-FEC.
    uint32_t rsfec_ssrc = 0;
    int rtcp_report_interval_ms = 1000;
    Transport* send_transport = nullptr;
    MediaTransportConfig media_transport_config;
    int min_bitrate_bps = -1;
    int max_bitrate_bps = -1;
    double bitrate_priority = 1.0;
    bool has_dscp = false;
    absl::optional<std::string> audio_network_adaptor_config;

    struct SendCodecSpec {
      SendCodecSpec(int payload_type, const SdpAudioFormat& format);
      SendCodecSpec(const SendCodecSpec&);
      ~SendCodecSpec();
      std::string ToString() const;
      bool operator==(const SendCodecSpec& rhs) const;
      bool operator!=(const SendCodecSpec& rhs) const { return !(*this == rhs); }

      int payload_type;
      SdpAudioFormat format;
      bool nack_enabled = false;
      bool transport_cc_enabled = false;
      absl::optional<int> cng_payload_type;
      absl::optional<int> target_bitrate_bps;
    };
    absl::optional<SendCodecSpec> send_codec_spec;

    rtc::scoped_refptr<AudioEncoderFactory> encoder_factory;
    absl::optional<AudioCodecPairId> codec_pair_id;
    std::string track_id;
    CryptoOptions crypto_options;
    rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor;
  };

  // One 10 ms frame of captured audio to encode and send; called on the
  // capture thread, one caller at a time.
  virtual void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) = 0;

 protected:
  virtual ~AudioSendStream() = default;
};

}  // namespace vrtc

#endif  // CALL_AUDIO_SEND_STREAM_H_
