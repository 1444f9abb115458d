// vrtc::AudioEncoderIsacT<T>: the iSAC encoder behind the audio encoder
// interface, over a core T that offers the iSAC functional operations as
// static members (T::instance_type, T::Create, T::EncodeBlock, ...).
//
//   vrtc::AudioEncoderIsacT<vrtc::IsacFloat>::Config config;
//   config.frame_size_ms = 60;
//   vrtc::AudioEncoderIsacT<vrtc::IsacFloat> encoder(config);
//
// Misuse (an invalid configuration, a core that refuses its set-up) stops the
// program. A block the core fails to encode drops the packet in progress and
// restarts the core; the process goes on.
#ifndef API_AUDIO_CODECS_ISAC_AUDIO_ENCODER_ISAC_T_H_
#define API_AUDIO_CODECS_ISAC_AUDIO_ENCODER_ISAC_T_H_

#include <cstddef>
#include <cstdint>

#include "api/audio_codecs/audio_encoder.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

template <typename T>
class AudioEncoderIsacT final : public AudioEncoder {
 public:
  struct Config {
    bool IsOk() const;

    int payload_type = 103;
    int sample_rate_hz = 16000;
    int frame_size_ms = 30;
    // 0 stands for 32000.
    int bit_rate = 32000;
    // -1: unset.
    int max_payload_size_bytes = -1;
    int max_bit_rate = -1;
  };

  explicit AudioEncoderIsacT(const Config& config) { RecreateEncoderInstance(config); }
  ~AudioEncoderIsacT() override { RTC_CHECK(0 == T::Free(isac_state_)); }
  AudioEncoderIsacT(const AudioEncoderIsacT&) = delete;
  AudioEncoderIsacT& operator=(const AudioEncoderIsacT&) = delete;

  int SampleRateHz() const override { return T::InputSampleRate(isac_state_); }
  size_t NumChannels() const override { return 1; }
  size_t Num10MsFramesInNextPacket() const override {
    const int samples_in_next_packet = T::NextFrameSamples(isac_state_);
    return static_cast<size_t>(samples_in_next_packet / (SampleRateHz() / 100));
  }
  size_t Max10MsFramesInAPacket() const override { return 6; }  // iSAC puts at most 60 ms in a packet.
  int GetTargetBitrate() const override {
    return config_.bit_rate == 0 ? kDefaultBitRate : config_.bit_rate;
  }
  void Reset() override { RecreateEncoderInstance(config_); }

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp,
                         absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  // The core never writes more than this per call: super-wideband payloads
  // may reach 600 bytes (wideband ones 400).
  static constexpr size_t kSufficientEncodeBufferSizeBytes = 600;
  static constexpr int kDefaultBitRate = 32000;

  void RecreateEncoderInstance(const Config& config);

  Config config_;
  typename T::instance_type* isac_state_ = nullptr;
  // Whether the core holds blocks of a packet not yet emitted.
  bool packet_in_progress_ = false;
  // RTP timestamp of the first block of the packet in progress.
  uint32_t packet_timestamp_ = 0;
};

template <typename T>
bool AudioEncoderIsacT<T>::Config::IsOk() const {
  if (max_bit_rate < 32000 && max_bit_rate != -1)
    return false;
  if (max_payload_size_bytes < 120 && max_payload_size_bytes != -1)
    return false;
  switch (sample_rate_hz) {
    case 16000:
      if (max_bit_rate > 53400 || max_payload_size_bytes > 400)
        return false;
      return (frame_size_ms == 30 || frame_size_ms == 60) &&
             (bit_rate == 0 || (bit_rate >= 10000 && bit_rate <= 32000));
    case 32000:
      if (max_bit_rate > 160000 || max_payload_size_bytes > 600)
        return false;
      return frame_size_ms == 30 &&
             (bit_rate == 0 || (bit_rate >= 10000 && bit_rate <= 56000));
    default:
      return false;
  }
}

template <typename T>
void AudioEncoderIsacT<T>::RecreateEncoderInstance(const Config& config) {
  RTC_CHECK(config.IsOk());
  packet_in_progress_ = false;
  if (isac_state_)
    RTC_CHECK(0 == T::Free(isac_state_));
  isac_state_ = nullptr;
  RTC_CHECK(0 == T::Create(&isac_state_));
  RTC_CHECK(0 == T::EncoderInit(isac_state_, 1))
      << "error code " << T::LastErrorCode(isac_state_);
  RTC_CHECK(0 == T::SetEncSampRate(isac_state_, config.sample_rate_hz))
      << "error code " << T::LastErrorCode(isac_state_);
  const int bit_rate = config.bit_rate == 0 ? kDefaultBitRate : config.bit_rate;
  RTC_CHECK(0 == T::Control(isac_state_, bit_rate, config.frame_size_ms))
      << "error code " << T::LastErrorCode(isac_state_);
  if (config.max_payload_size_bytes != -1) {
    RTC_CHECK(0 == T::SetMaxPayloadSize(isac_state_, config.max_payload_size_bytes))
        << "error code " << T::LastErrorCode(isac_state_);
  }
  if (config.max_bit_rate != -1) {
    RTC_CHECK(0 == T::SetMaxRate(isac_state_, config.max_bit_rate))
        << "error code " << T::LastErrorCode(isac_state_);
  }
  // The decoder half of the instance runs at the same rate.
  RTC_CHECK(0 == T::SetDecSampRate(isac_state_, config.sample_rate_hz))
      << "error code " << T::LastErrorCode(isac_state_);
  config_ = config;
}

template <typename T>
AudioEncoder::EncodedInfo AudioEncoderIsacT<T>::EncodeImpl(
    uint32_t rtp_timestamp,
    absl::Span<const int16_t> audio,
    rtc::Buffer* encoded) {
  if (!packet_in_progress_) {
    packet_timestamp_ = rtp_timestamp;
    packet_in_progress_ = true;
  }
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + kSufficientEncodeBufferSizeBytes);
  const int r = T::EncodeBlock(isac_state_, audio.data(), encoded->data() + old_size);
  if (r < 0) {
    // The packet in progress is lost. A fresh core starts the next packet on
    // a frame boundary, so its timestamp stays right.
    RTC_LOG(LS_WARNING) << "Encode failed (error code " << T::LastErrorCode(isac_state_)
                        << "); dropping the packet";
    encoded->SetSize(old_size);
    RecreateEncoderInstance(config_);
    return EncodedInfo();
  }
  RTC_CHECK_LE(static_cast<size_t>(r), kSufficientEncodeBufferSizeBytes);
  encoded->SetSize(old_size + static_cast<size_t>(r));
  if (r == 0)
    return EncodedInfo();  // The core is still collecting blocks.

  packet_in_progress_ = false;
  EncodedInfo info;
  info.encoded_bytes = static_cast<size_t>(r);
  info.encoded_timestamp = packet_timestamp_;
  info.payload_type = config_.payload_type;
  info.encoder_type = CodecType::kIsac;
  return info;
}

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_ISAC_AUDIO_ENCODER_ISAC_T_H_
