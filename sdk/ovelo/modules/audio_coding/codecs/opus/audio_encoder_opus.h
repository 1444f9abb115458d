// The engine's single-stream Opus encoder with its configuration, the rules
// that derive a configuration from an SDP format, and its run-time
// adaptation of bitrate, complexity, packet-loss expectation, DTX, frame
// length and channel count.
//
//   absl::optional<AudioEncoderOpusConfig> config =
//       AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, {{"stereo", "1"}}});
//   std::unique_ptr<AudioEncoder> encoder =
//       AudioEncoderOpus::MakeAudioEncoder(*config, /*payload_type=*/111);
//   encoder->OnReceivedUplinkPacketLossFraction(0.05f);
//
// Its network adaptor needs a controller manager, which this library does
// not have: enabling the adaptor answers false and the encoder keeps
// adapting through its own rules.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/numerics/exp_filter.h"

namespace vrtc {
namespace ovelo {

// Value type that the encoder keeps as its own copy in config_. Its defaults describe mono 48 kHz
// VoIP audio at 32000 bps in 20 ms packets, which are also what the SDP rules give for a
// one-channel format with no ptime, maxplaybackrate or maxaveragebitrate.
struct AudioEncoderOpusConfig {
  static constexpr int kDefaultFrameSizeMs = 20;
  // These are the same 6000..510000 bounds that BitrateBps clamps an SDP maxaveragebitrate to, so
  // 600000 becomes 510000.
  static constexpr int kMinBitrateBps = 6000;
  static constexpr int kMaxBitrateBps = 510000;

  AudioEncoderOpusConfig();
  AudioEncoderOpusConfig(const AudioEncoderOpusConfig&);
  ~AudioEncoderOpusConfig();
  AudioEncoderOpusConfig& operator=(const AudioEncoderOpusConfig&);

  bool IsOk() const;

  int frame_size_ms = kDefaultFrameSizeMs;
  // A rate that reaches VrtcOpus_EncoderCreate goes straight to libopus, which accepts only 8000,
  // 12000, 16000, 24000 or 48000.
  int sample_rate_hz = 48000;
  // VrtcOpus_SetForceChannels accepts only 0 (let libopus choose), 1 or 2.
  size_t num_channels = 1;
  // The numeric values match the application codes VrtcOpus_EncoderCreate accepts: 0 selects
  // libopus VoIP mode, 1 selects audio mode, and any other code makes creation fail.
  enum class ApplicationMode { kVoip = 0, kAudio = 1 };
  ApplicationMode application = ApplicationMode::kVoip;
  // 32000 is what BitrateBps picks for one channel when the playback rate is above 16000 Hz.
  absl::optional<int> bitrate_bps = 32000;
  // In-band FEC is switched in libopus by VrtcOpus_EnableFec and VrtcOpus_DisableFec. It is what
  // VrtcOpus_PacketHasFec detects and what VrtcOpus_DecodeFec recovers for a lost previous frame.
  bool fec_enabled = false;
  // Constant bitrate in libopus terms means VBR switched off, which is what VrtcOpus_EnableCbr
  // does.
  bool cbr_enabled = false;
  // VrtcOpus_SetMaxPlaybackRate turns a rate into a libopus bandwidth cap: 8000 gives narrowband,
  // 16000 wideband, 24000 super-wideband, and this default of 48000 gives full band.
  int max_playback_rate_hz = 48000;
  int complexity = 5;
  int low_rate_complexity = 5;
  int complexity_threshold_bps = 12500;
  int complexity_threshold_window_bps = 1500;
  // Under DTX, VrtcOpus_Encode sends the first packet of at most 2 bytes in a run and returns 0
  // bytes for each later one, until a full packet ends the run.
  bool dtx_enabled = false;
  std::vector<int> supported_frame_lengths_ms;
  int uplink_bandwidth_update_interval_ms = 200;
  int payload_type = -1;
};

class AudioEncoderOpusImpl final : public AudioEncoder {
 public:
  using AudioNetworkAdaptorCreator =
      std::function<std::unique_ptr<AudioNetworkAdaptor>(const std::string&, RtcEventLog*)>;

  // Fatal unless `config` is valid.
  AudioEncoderOpusImpl(const AudioEncoderOpusConfig& config, int payload_type,
                       const AudioNetworkAdaptorCreator& audio_network_adaptor_creator);
  ~AudioEncoderOpusImpl() override;

  // The default adaptor creator: an adaptor over the manager the string
  // describes, or none when there is no such manager.
  static AudioNetworkAdaptorCreator DefaultAudioNetworkAdaptorCreator();

  // The bitrate for `bitrate` under the per-kbps multipliers (the first
  // covers 5000-5999 bps).
  static int GetMultipliedBitrate(int bitrate, const std::vector<float>& bitrate_multipliers);
  static absl::optional<int> GetNewComplexity(const AudioEncoderOpusConfig& config);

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
  void SetTargetBitrate(int target_bps) override;
  bool EnableAudioNetworkAdaptor(const std::string& config_string,
                                 RtcEventLog* event_log) override;
  void DisableAudioNetworkAdaptor() override;
  void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void OnReceivedTargetAudioBitrate(int target_audio_bitrate_bps) override;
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
  int next_frame_length_ms() const { return next_frame_length_ms_; }
  const AudioEncoderOpusConfig& config() const { return config_; }
  const std::vector<int>& supported_frame_lengths_ms() const {
    return config_.supported_frame_lengths_ms;
  }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::ovelo::Buffer* encoded) override;

 private:
  // Smoothed uplink loss, decaying by 0.9999 per millisecond.
  class PacketLossFractionSmoother {
   public:
    PacketLossFractionSmoother();
    float GetAverage() const;
    void AddSample(float packet_loss_fraction);

   private:
    int64_t last_sample_time_ms_;
    rtc::ExponentialFilter smoother_;
  };

  size_t Num10msFramesPerPacket() const;
  size_t SamplesPer10msFrame() const;
  size_t SufficientOutputBufferSize() const;
  bool RecreateEncoderInstance(const AudioEncoderOpusConfig& config);
  void SetFrameLength(int frame_length_ms);
  void SetNumChannelsToEncode(size_t num_channels_to_encode);
  void SetProjectedPacketLossRate(float fraction);
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                 absl::optional<int64_t> bwe_period_ms,
                                 absl::optional<int64_t> stable_target_bitrate_bps);
  void ApplyAudioNetworkAdaptor();

  AudioEncoderOpusConfig config_;
  const int payload_type_;
  const bool use_stable_target_for_adaptation_;
  const bool adjust_bandwidth_;
  bool bitrate_changed_ = true;
  const std::vector<float> bitrate_multipliers_;
  float packet_loss_rate_ = 0.0f;
  std::vector<int16_t> input_buffer_;
  // Null by default. An instance from VrtcOpus_EncoderCreate holds either a single-stream or a
  // multistream libopus encoder, and VrtcOpus_EncoderFree destroys whichever one it holds.
  OpusEncInst* inst_ = nullptr;
  uint32_t first_timestamp_in_buffer_ = 0;
  size_t num_channels_to_encode_ = 0;
  int next_frame_length_ms_ = 0;
  int complexity_ = 0;
  std::unique_ptr<PacketLossFractionSmoother> packet_loss_fraction_smoother_;
  const AudioNetworkAdaptorCreator audio_network_adaptor_creator_;
  std::unique_ptr<AudioNetworkAdaptor> audio_network_adaptor_;
  absl::optional<size_t> overhead_bytes_per_packet_;
  int consecutive_dtx_frames_ = 0;
};

// Factory entry (see api/audio_codecs/audio_codec_factory_template.h).
struct AudioEncoderOpus {
  using Config = AudioEncoderOpusConfig;
  static absl::optional<Config> SdpToConfig(const SdpAudioFormat& format);
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static AudioCodecInfo QueryAudioEncoder(const Config& config);
  static std::unique_ptr<AudioEncoder> MakeAudioEncoder(const Config& config, int payload_type);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
