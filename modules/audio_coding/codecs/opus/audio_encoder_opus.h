// The Opus encoder of the send path: vrtc::AudioEncoderOpus turns an SDP
// format into a vrtc::AudioEncoderOpusConfig and makes encoders;
// vrtc::AudioEncoderOpusImpl collects 10 ms blocks into packets, encodes them
// with libopus and keeps libopus's settings in step with the negotiated
// format, the congestion controller's target rate, the measured uplink loss
// and, when enabled, the audio network adaptor.
//
//   absl::optional<vrtc::AudioEncoderOpusConfig> config =
//       vrtc::AudioEncoderOpus::ConfigFromFormat({"opus", 48000, 2, {{"useinbandfec", "1"}}});
//   std::unique_ptr<vrtc::AudioEncoder> encoder =
//       vrtc::AudioEncoderOpus::MakeAudioEncoder(*config, /*payload_type=*/111);
//   encoder->OnReceivedUplinkBandwidth(24000, absl::nullopt);
//   encoder->Encode(rtp_timestamp, ten_ms_of_audio, &packet);
//
// No lock: the audio coding module's encoder context serialises every call.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"
#include "common_audio/smoothing_filter.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus_config.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/numerics/exp_filter.h"

struct VrtcOpusEncInst;
class VexoGlobalConfig;

namespace vrtc {

class RtcEventLog;

struct AudioEncoderOpus {
  // Accepts only "opus" (any case) at 48000 Hz with 2 channels.
  static absl::optional<AudioEncoderOpusConfig> ConfigFromFormat(const SdpAudioFormat& format);
  // As above, with the global settings taken from `global` (for tests).
  static absl::optional<AudioEncoderOpusConfig> ConfigFromFormat(const SdpAudioFormat& format,
                                                            const VexoGlobalConfig& global);
  static void AddSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryEncoder(const AudioEncoderOpusConfig& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const AudioEncoderOpusConfig& config,
                                                        int payload_type);
};

class AudioEncoderOpusImpl final : public AudioEncoder {
 public:
  using AudioNetworkAdaptorCreator =
      std::function<std::unique_ptr<AudioNetworkAdaptor>(const std::string&, RtcEventLog*)>;

  // `clock` times the loss smoother and the bandwidth updates to the
  // adaptor; the bit-rate smoother carries its own.
  AudioEncoderOpusImpl(const AudioEncoderOpusConfig& config, int payload_type,
                       const AudioNetworkAdaptorCreator& audio_network_adaptor_creator,
                       std::unique_ptr<SmoothingFilter> bitrate_smoother,
                       const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~AudioEncoderOpusImpl() override;

  AudioEncoderOpusImpl(const AudioEncoderOpusImpl&) = delete;
  AudioEncoderOpusImpl& operator=(const AudioEncoderOpusImpl&) = delete;

  // The levels the expected loss handed to libopus is quantised to, with
  // hysteresis around each.
  static float QuantizePacketLossRate(float new_loss_rate, float old_loss_rate);

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool GetDtx() const override;
  bool SetApplication(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  bool EnableAudioNetworkAdaptor(const std::string& config_string,
                                 RtcEventLog* event_log) override;
  void DisableAudioNetworkAdaptor() override;
  void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void OnReceivedUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction) override;
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                 absl::optional<int64_t> bwe_period_ms) override;
  void OnReceivedUplinkAllocation(BitrateAllocationUpdate update) override;
  void OnReceivedRtt(int rtt_ms) override;
  void OnReceivedOverhead(size_t overhead_bytes_per_packet) override;
  void SetReceiverFrameLengthRange(int min_frame_length_ms, int max_frame_length_ms) override;
  ANAStats GetANAStats() const override;
  absl::optional<std::pair<int64_t, int64_t>> GetFrameLengthRange() const override;

  // For tests.
  float packet_loss_rate() const { return packet_loss_rate_; }
  int complexity() const { return complexity_; }
  const AudioEncoderOpusConfig& config() const { return config_; }
  int next_frame_length_ms() const { return next_frame_length_ms_; }
  size_t num_channels_to_encode() const { return num_channels_to_encode_; }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  struct PacketLossOptimizer {
    float min_packet_loss_rate;
    float max_packet_loss_rate;
    float slope;
  };

  size_t Num10msFramesPerPacket() const;
  size_t SamplesPer10msFrame() const;
  size_t SufficientOutputBufferSize() const;
  bool RecreateEncoderInstance(const AudioEncoderOpusConfig& config);
  // The congestion controller's rate for the encoder, clamped; logged with
  // the "[AudioGCC]" prefix when it changes the encoder.
  void LegacySetTargetBitrate(int bits_per_second);
  void HandleUplinkBandwidth(int target_audio_bitrate_bps, absl::optional<int64_t> bwe_period_ms,
                             absl::optional<int64_t> stable_target_bitrate_bps);
  void UpdatePacketLossRate(float packet_loss_rate);
  void ApplyAudioNetworkAdaptor();
  void MaybeUpdateUplinkBandwidth();
  absl::optional<int> GetNewComplexity(const AudioEncoderOpusConfig& config) const;
  absl::optional<int> GetNewBandwidth(const AudioEncoderOpusConfig& config);
  void SetNumChannelsToEncode(size_t num_channels_to_encode);

  AudioEncoderOpusConfig config_;
  const int payload_type_;
  const bool send_side_bwe_with_overhead_;
  const bool use_stable_target_for_adaptation_;
  const bool adjust_bandwidth_;
  bool bitrate_changed_ = true;
  float packet_loss_rate_ = 0.0f;
  float min_packet_loss_rate_ = 0.0f;
  absl::optional<PacketLossOptimizer> new_packet_loss_optimizer_;
  std::vector<int16_t> input_buffer_;
  VrtcOpusEncInst* inst_ = nullptr;
  uint32_t packet_timestamp_ = 0;
  size_t num_channels_to_encode_ = 0;
  int next_frame_length_ms_ = 0;
  int complexity_ = 0;
  const rtc::MonotonicClock* const clock_;
  struct PacketLossSmoother {
    int64_t last_sample_time_ms;
    rtc::ExponentialFilter filter;
  } packet_loss_smoother_;
  const AudioNetworkAdaptorCreator audio_network_adaptor_creator_;
  std::unique_ptr<AudioNetworkAdaptor> audio_network_adaptor_;
  absl::optional<size_t> overhead_bytes_per_packet_;
  const std::unique_ptr<SmoothingFilter> bitrate_smoother_;
  absl::optional<int64_t> bitrate_smoother_last_update_time_;
  int consecutive_dtx_frames_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
