/*
 * Wraps a mono speech encoder so that every packet first passes a voice-activity detector.
 * EncodeImpl collects 10 ms blocks and one RTP timestamp per block until the speech encoder's
 * packet length is reached. It then asks the detector about the collected audio in one or two
 * calls and hands every block either to EncodeActive (the speech encoder) or to EncodePassive (the
 * SID encoder). `last_frame_active_` carries state from one packet to the next, so that the first
 * passive packet after speech forces a SID. Settings and network feedback go straight to the
 * speech encoder, and CreateCngEncoder rejects any config that fails IsOk.
 */
#include "modules/audio_coding/codecs/cng/audio_encoder_cng.h"

#include <stdint.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "modules/audio_coding/codecs/cng/comfort_noise.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// The detector classifies at most 30 ms at once, in at most two calls.
constexpr int kMaxFrameSizeMs = 60;

// Reports one channel and the speech encoder's rates, packet lengths and bitrate. On passive
// packets it replaces the speech payload with SID bytes under `cng_payload_type_`.
class AudioEncoderCng final : public AudioEncoder {
 public:
  explicit AudioEncoderCng(CngEncoderConfig&& config);
  ~AudioEncoderCng() override;
  AudioEncoderCng(const AudioEncoderCng&) = delete;
  AudioEncoderCng& operator=(const AudioEncoderCng&) = delete;

  // Leaves `speech_encoder_` null. Every forwarding method below dereferences it, so the wrapper
  // must not be used after this call.
  std::unique_ptr<AudioEncoder> ReleaseSpeechEncoder() { return std::move(speech_encoder_); }

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;
  void Reset() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool SetApplication(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  std::vector<AudioEncoder*> ReclaimContainedEncoders() override;
  void OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) override;
  void OnReceivedUplinkRecoverablePacketLossFraction(
      float uplink_recoverable_packet_loss_fraction) override;
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                 absl::optional<int64_t> bwe_period_ms) override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  EncodedInfo EncodePassive(size_t frames_to_encode, rtc::Buffer* encoded);
  EncodedInfo EncodeActive(size_t frames_to_encode, rtc::Buffer* encoded);
  size_t SamplesPer10msFrame() const;
  std::unique_ptr<ComfortNoiseSidEncoder> MakeSidEncoder() const;

  // Released only by UnwrapCngEncoder, which destroys the wrapper at once.
  std::unique_ptr<AudioEncoder> speech_encoder_;
  const int cng_payload_type_;
  const int lpc_order_;
  const int sid_interval_ms_;
  // Samples of the blocks collected so far. Its size always equals `rtp_timestamps_.size()` times
  // the samples per 10 ms block, and EncodeImpl checks this on every call.
  std::vector<int16_t> speech_buffer_;
  std::vector<uint32_t> rtp_timestamps_;
  // Starts true, so the first passive packet after construction or Reset forces a SID.
  bool last_frame_active_ = true;
  std::unique_ptr<Vad> vad_;
  std::unique_ptr<ComfortNoiseSidEncoder> sid_encoder_;
};

// `speech_encoder_` is declared before `sid_encoder_`, so it is already set when MakeSidEncoder
// reads SampleRateHz from it. Reordering the fields would break this.
AudioEncoderCng::AudioEncoderCng(CngEncoderConfig&& config)
    : speech_encoder_(std::move(config.speech_codec)),
      cng_payload_type_(config.payload_type),
      lpc_order_(config.lpc_order),
      sid_interval_ms_(config.sid_interval_ms),
      vad_(config.external_vad ? std::move(config.external_vad) : CreateVad(static_cast<Vad::Aggressiveness>(config.vad_aggressiveness))),
      sid_encoder_(MakeSidEncoder()) {}

AudioEncoderCng::~AudioEncoderCng() = default;

// `lpc_order_` becomes the SID encoder's quality, which its constructor checks to be 1..12. Each
// SID is therefore `lpc_order_` + 1 bytes.
std::unique_ptr<ComfortNoiseSidEncoder> AudioEncoderCng::MakeSidEncoder() const {
  // The SID encoder counts in 16 bits; longer intervals mean "rarely".
  const int16_t interval =
      static_cast<int16_t>(std::min(sid_interval_ms_, static_cast<int>(INT16_MAX)));
  return std::make_unique<ComfortNoiseSidEncoder>(SampleRateHz(), interval, lpc_order_);
}

int AudioEncoderCng::SampleRateHz() const {
  return speech_encoder_->SampleRateHz();
}

size_t AudioEncoderCng::NumChannels() const {
  // Always mono, because IsOk accepts only mono speech codecs.
  return 1;
}

int AudioEncoderCng::RtpTimestampRateHz() const {
  return speech_encoder_->RtpTimestampRateHz();
}

size_t AudioEncoderCng::Num10MsFramesInNextPacket() const {
  return speech_encoder_->Num10MsFramesInNextPacket();
}

size_t AudioEncoderCng::Max10MsFramesInAPacket() const {
  return speech_encoder_->Max10MsFramesInAPacket();
}

int AudioEncoderCng::GetTargetBitrate() const {
  return speech_encoder_->GetTargetBitrate();
}

// For example, 8000 Hz gives 80 samples and 48000 Hz gives 480. A rate that is not a multiple of
// 100 is fatal.
size_t AudioEncoderCng::SamplesPer10msFrame() const {
  RTC_CHECK(SampleRateHz() % 100 == 0);
  return static_cast<size_t>(10 * SampleRateHz() / 1000);
}

AudioEncoder::EncodedInfo AudioEncoderCng::EncodeImpl(uint32_t rtp_timestamp,
                                                      absl::Span<const int16_t> audio,
                                                      rtc::Buffer* encoded) {
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  RTC_CHECK(speech_buffer_.size() == rtp_timestamps_.size() * samples_per_10ms_frame);
  rtp_timestamps_.push_back(rtp_timestamp);
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  // Packet length example with a 20 ms PCMU encoder: the first 10 ms call stores one block and
  // returns an empty info, and the second call reaches 2 blocks and encodes.
  const size_t frames_to_encode = speech_encoder_->Num10MsFramesInNextPacket();
  if (rtp_timestamps_.size() < frames_to_encode) return EncodedInfo();
  RTC_CHECK(frames_to_encode * 10 <= kMaxFrameSizeMs)
      << "Frame size cannot be larger than " << kMaxFrameSizeMs << " ms when using VAD/CNG.";

  // The detector takes 10, 20 or 30 ms at once: 40 ms is classified as
  // 20 + 20, 50 ms as 30 + 20 and 60 ms as 30 + 30.
  size_t blocks_in_first_vad_call = frames_to_encode > 3 ? 3 : frames_to_encode;
  // Without this line, 40 ms would be split 30 + 10.
  if (frames_to_encode == 4) blocks_in_first_vad_call = 2;
  RTC_CHECK(frames_to_encode >= blocks_in_first_vad_call);
  const size_t blocks_in_second_vad_call = frames_to_encode - blocks_in_first_vad_call;

  // The first call covers the start of the buffer. An active answer here settles the packet as
  // active, and the second call is skipped.
  Vad::Activity activity = vad_->VoiceActivity(
      speech_buffer_.data(), samples_per_10ms_frame * blocks_in_first_vad_call, SampleRateHz());
  if (activity == Vad::kPassive && blocks_in_second_vad_call > 0) {
    // Only passive in both halves counts as passive.
    activity = vad_->VoiceActivity(
        &speech_buffer_[samples_per_10ms_frame * blocks_in_first_vad_call],
        samples_per_10ms_frame * blocks_in_second_vad_call, SampleRateHz());
  }

  EncodedInfo info;
  switch (activity) {
    case Vad::kPassive:
      info = EncodePassive(frames_to_encode, encoded);
      last_frame_active_ = false;
      break;
    case Vad::kActive:
      info = EncodeActive(frames_to_encode, encoded);
      last_frame_active_ = true;
      break;
    case Vad::kError:
      // A detector error stops the process. No packet is produced.
      RTC_FATAL();
  }

  // Dropping exactly the encoded blocks from both vectors keeps the size invariant that the next
  // EncodeImpl checks.
  speech_buffer_.erase(speech_buffer_.begin(),
                       speech_buffer_.begin() + frames_to_encode * samples_per_10ms_frame);
  rtp_timestamps_.erase(rtp_timestamps_.begin(), rtp_timestamps_.begin() + frames_to_encode);
  return info;
}

// Feeds each 10 ms block to the SID encoder, which smooths its description and decides from its
// own interval count whether to emit a SID. The result has 0 bytes when no SID is due.
AudioEncoder::EncodedInfo AudioEncoderCng::EncodePassive(size_t frames_to_encode,
                                                         rtc::Buffer* encoded) {
  // The first passive packet after speech always carries a SID.
  bool force_sid = last_frame_active_;
  bool output_produced = false;
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  EncodedInfo info;
  for (size_t i = 0; i < frames_to_encode; ++i) {
    const size_t bytes = sid_encoder_->Encode(
        absl::MakeConstSpan(&speech_buffer_[i * samples_per_10ms_frame], samples_per_10ms_frame),
        force_sid, encoded);
    if (bytes > 0) {
      // The SID interval is at least a packet long: one SID per packet.
      RTC_CHECK(!output_produced);
      info.encoded_bytes = bytes;
      output_produced = true;
      // Only the first SID of the packet is forced. A later block still runs through the encoder
      // to keep its smoothing and interval count up to date.
      force_sid = false;
    }
  }
  // The packet is stamped with the timestamp of its first block.
  info.encoded_timestamp = rtp_timestamps_.front();
  info.payload_type = cng_payload_type_;
  info.send_even_if_empty = true;
  info.speech = false;
  return info;
}

// Every block goes to the speech encoder with the first block's timestamp. The checks require the
// encoder's packet to end exactly on the last block, and that last call's info is returned.
AudioEncoder::EncodedInfo AudioEncoderCng::EncodeActive(size_t frames_to_encode,
                                                        rtc::Buffer* encoded) {
  const size_t samples_per_10ms_frame = SamplesPer10msFrame();
  EncodedInfo info;
  for (size_t i = 0; i < frames_to_encode; ++i) {
    info = speech_encoder_->Encode(
        rtp_timestamps_.front(),
        absl::MakeConstSpan(&speech_buffer_[i * samples_per_10ms_frame], samples_per_10ms_frame),
        encoded);
    if (i + 1 == frames_to_encode) {
      RTC_CHECK(info.encoded_bytes > 0) << "Encoder didn't deliver data.";
    } else {
      RTC_CHECK(info.encoded_bytes == 0) << "Encoder delivered data too early.";
    }
  }
  return info;
}

// Drops any half-collected packet. A fresh SID encoder discards the smoothed description and the
// interval count, and `last_frame_active_` = true makes the next passive packet start with a SID.
void AudioEncoderCng::Reset() {
  speech_encoder_->Reset();
  speech_buffer_.clear();
  rtp_timestamps_.clear();
  last_frame_active_ = true;
  vad_->Reset();
  sid_encoder_ = MakeSidEncoder();
}

bool AudioEncoderCng::SetFec(bool enable) {
  return speech_encoder_->SetFec(enable);
}

bool AudioEncoderCng::SetDtx(bool enable) {
  return speech_encoder_->SetDtx(enable);
}

bool AudioEncoderCng::SetApplication(Application application) {
  return speech_encoder_->SetApplication(application);
}

void AudioEncoderCng::SetMaxPlaybackRate(int frequency_hz) {
  speech_encoder_->SetMaxPlaybackRate(frequency_hz);
}

// Only a pointer is returned. The wrapper keeps ownership.
std::vector<AudioEncoder*> AudioEncoderCng::ReclaimContainedEncoders() {
  return {speech_encoder_.get()};
}

void AudioEncoderCng::OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) {
  speech_encoder_->OnReceivedUplinkPacketLossFraction(uplink_packet_loss_fraction);
}

void AudioEncoderCng::OnReceivedUplinkRecoverablePacketLossFraction(
    float uplink_recoverable_packet_loss_fraction) {
  speech_encoder_->OnReceivedUplinkRecoverablePacketLossFraction(
      uplink_recoverable_packet_loss_fraction);
}

void AudioEncoderCng::OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                                absl::optional<int64_t> bwe_period_ms) {
  speech_encoder_->OnReceivedUplinkBandwidth(target_audio_bitrate_bps, bwe_period_ms);
}

}  // namespace

CngEncoderConfig::CngEncoderConfig() = default;
CngEncoderConfig::CngEncoderConfig(CngEncoderConfig&&) = default;
CngEncoderConfig::~CngEncoderConfig() = default;

// The speech codec is checked for null before NumChannels is called on it.
bool CngEncoderConfig::IsOk() const {
  if (num_channels != 1) return false;
  if (!speech_codec) return false;
  if (speech_codec->NumChannels() != 1) return false;
  // The SID interval must cover a whole packet, so at most one SID falls in a packet, as
  // EncodePassive checks. For example, 60 ms packets with a 50 ms interval are refused.
  if (sid_interval_ms < 10 * static_cast<int>(speech_codec->Max10MsFramesInAPacket()))
    return false;
  if (lpc_order > static_cast<int>(kCngMaxLpcOrder) || lpc_order <= 0)
    return false;
  return true;
}

std::unique_ptr<AudioEncoder> CreateCngEncoder(CngEncoderConfig&& config) {
  RTC_CHECK(config.IsOk()) << "Invalid configuration.";
  return std::make_unique<AudioEncoderCng>(std::move(config));
}

std::unique_ptr<AudioEncoder> UnwrapCngEncoder(std::unique_ptr<AudioEncoder> encoder) {
  // Anything that is not this wrapper is returned unchanged. For a wrapper, the speech encoder is
  // moved out before `encoder`, and with it the wrapper, is destroyed on return.
  auto* wrapper = dynamic_cast<AudioEncoderCng*>(encoder.get());
  if (wrapper == nullptr) return encoder;
  return wrapper->ReleaseSpeechEncoder();
}

}  // namespace vrtc
