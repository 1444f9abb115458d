/*
 * Implements the Opus decoders: a mono or stereo decoder at 16 or 48 kHz, a multistream decoder at
 * 48 kHz for up to kMaxNumberOfChannels channels, and the factory entries that turn SDP formats
 * into configurations and decoders. Both decoders hand payloads to ParseOpusPayload, which yields
 * an OpusFrame for the packet and, when the packet carries forward error correction data, a second
 * OpusFrame for the earlier audio that data rebuilds. Each OpusFrame later calls its decoder's
 * primary or redundant duration and decode methods. Every decoder owns one Opus decoder state from
 * construction to destruction, and Reset reinitialises it in place.
 */
#include "modules/audio_coding/codecs/opus/audio_decoders_opus.h"

#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// The multistream decoder's fixed output rate, also used for its FEC duration estimates.
constexpr int kMultiChannelSampleRateHz = 48000;

// One Opus payload bound to its borrowed decoder. The flag chooses whether duration and decode use
// the packet's own audio or the FEC data it carries for earlier audio.
class OpusFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  OpusFrame(AudioDecoder* decoder, rtc::ovelo::Buffer&& payload, bool is_primary_payload)
      : decoder_(decoder), payload_(std::move(payload)), is_primary_payload_(is_primary_payload) {}

  size_t Duration() const override {
    const int ret = is_primary_payload_
                        ? decoder_->PacketDuration(payload_.data(), payload_.size())
                        : decoder_->PacketDurationRedundant(payload_.data(), payload_.size());
    return ret < 0 ? 0 : static_cast<size_t>(ret);
  }

  // A payload of at most two bytes is treated as a discontinuous-transmission packet.
  bool IsDtxPacket() const override { return payload_.size() <= 2; }

  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override {
    AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
    const size_t capacity = decoded.size() * sizeof(int16_t);
    const int ret =
        is_primary_payload_
            ? decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                               capacity, decoded.data(), &speech_type)
            : decoder_->DecodeRedundant(payload_.data(), payload_.size(),
                                        decoder_->SampleRateHz(), capacity, decoded.data(),
                                        &speech_type);
    if (ret < 0) return absl::nullopt;
    return DecodeResult{static_cast<size_t>(ret), speech_type};
  }

 private:
  AudioDecoder* const decoder_;
  const rtc::ovelo::Buffer payload_;
  const bool is_primary_payload_;
};

std::vector<AudioDecoder::ParseResult> ParseOpusPayload(AudioDecoder* decoder,
                                                        rtc::ovelo::Buffer&& payload,
                                                        uint32_t timestamp) {
  std::vector<AudioDecoder::ParseResult> results;
  // The FEC frame is built from a copy because the original payload is moved into the primary
  // frame afterward, so both frames carry the same bytes.
  if (decoder->PacketHasFec(payload.data(), payload.size())) {
    const int duration = decoder->PacketDurationRedundant(payload.data(), payload.size());
    RTC_DCHECK_GE(duration, 0);
    rtc::ovelo::Buffer payload_copy(payload.data(), payload.size());
    // The FEC audio comes before the packet. With timestamp 960 and a 960-sample FEC duration it
    // is placed at 0, and the unsigned subtraction wraps around as RTP timestamps do. It gets 1 in
    // the field where the primary frame gets 0.
    results.emplace_back(timestamp - static_cast<uint32_t>(duration), 1,
                         std::make_unique<OpusFrame>(decoder, std::move(payload_copy), false));
  }
  results.emplace_back(timestamp, 0,
                       std::make_unique<OpusFrame>(decoder, std::move(payload), true));
  return results;
}

}  // namespace

// generate_plc_ is fixed at construction; only a field-trial value starting with "Enabled" turns
// concealment generation on.
AudioDecoderOpusImpl::AudioDecoderOpusImpl(size_t num_channels, int sample_rate_hz)
    : channels_(num_channels),
      sample_rate_hz_(sample_rate_hz),
      generate_plc_(absl::StartsWith(FindFieldTrialValue("VRTC-Audio-OpusGeneratePlc"),
                                     "Enabled")) {
  RTC_DCHECK(num_channels == 1 || num_channels == 2);
  RTC_DCHECK(sample_rate_hz == 16000 || sample_rate_hz == 48000);
  const int16_t ret = VrtcOpus_DecoderCreate(&dec_state_, channels_, sample_rate_hz_);
  // A failed create stops the process rather than leaving a null state for every later call to
  // use.
  RTC_CHECK_EQ(ret, 0);
  VrtcOpus_DecoderInit(dec_state_);
}

AudioDecoderOpusImpl::~AudioDecoderOpusImpl() {
  VrtcOpus_DecoderFree(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderOpusImpl::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  return ParseOpusPayload(this, std::move(payload), timestamp);
}

void AudioDecoderOpusImpl::GeneratePlc(size_t /*requested_samples_per_channel*/,
                                       rtc::ovelo::BufferT<int16_t>* concealment_audio) {
  // With the trial off, nothing is appended and the caller's buffer is left as it was.
  if (!generate_plc_) return;
  // Grows the buffer by one concealment frame for all channels, decodes into the new tail with no
  // payload, then trims the tail to what was written. Example: stereo with a 480-sample PLC
  // duration and an old size of 100 grows to 1060. A return of 480 keeps 1060, and a negative
  // return shrinks it back to 100.
  const size_t plc_size =
      static_cast<size_t>(VrtcOpus_PlcDuration(dec_state_)) * channels_;
  const size_t old_size = concealment_audio->size();
  concealment_audio->SetSize(old_size + plc_size);
  int16_t temp_type = 1;
  const int ret = VrtcOpus_Decode(dec_state_, nullptr, 0, concealment_audio->data() + old_size,
                                  &temp_type);
  concealment_audio->SetSize(old_size + (ret < 0 ? 0 : static_cast<size_t>(ret) * channels_));
}

void AudioDecoderOpusImpl::Reset() {
  VrtcOpus_DecoderInit(dec_state_);
}

int AudioDecoderOpusImpl::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  return VrtcOpus_DurationEst(dec_state_, encoded, encoded_len);
}

int AudioDecoderOpusImpl::PacketDurationRedundant(const uint8_t* encoded,
                                                  size_t encoded_len) const {
  // Without FEC data, the redundant duration is the packet's own. This matches
  // DecodeRedundantInternal, which decodes the packet itself in that case.
  if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
  return VrtcOpus_FecDurationEst(encoded, encoded_len, sample_rate_hz_);
}

bool AudioDecoderOpusImpl::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  return VrtcOpus_PacketHasFec(encoded, encoded_len) == 1;
}

int AudioDecoderOpusImpl::SampleRateHz() const {
  return sample_rate_hz_;
}

size_t AudioDecoderOpusImpl::Channels() const {
  return channels_;
}

int AudioDecoderOpusImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  int16_t temp_type = 1;
  // VrtcOpus_Decode counts samples per channel, and the product gives the interleaved total the
  // caller expects. For example, 20 ms of stereo at 48 kHz is 960 × 2 = 1920 samples. Negative
  // errors and 0 pass through unscaled.
  int ret = VrtcOpus_Decode(dec_state_, encoded, encoded_len, decoded, &temp_type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderOpusImpl::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len,
                                                  int sample_rate_hz, int16_t* decoded,
                                                  SpeechType* speech_type) {
  // A packet with no FEC data is decoded as primary audio instead, so a redundant frame still
  // yields samples.
  if (!PacketHasFec(encoded, encoded_len)) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
  int16_t temp_type = 1;
  int ret = VrtcOpus_DecodeFec(dec_state_, encoded, encoded_len, decoded, &temp_type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

bool AudioDecoderMultiChannelOpusConfig::IsOk() const {
  // Rejects bad counts and any mapping whose length differs from the channel count. Keeping
  // num_streams + coupled_streams below 255 keeps every real stream-channel index below 255, so
  // the 255 entry stays distinct.
  if (num_channels < 1 || num_channels > static_cast<int>(AudioDecoder::kMaxNumberOfChannels) ||
      num_streams < 0 || coupled_streams < 0 || coupled_streams > num_streams ||
      num_streams + coupled_streams >= 255 ||
      channel_mapping.size() != static_cast<size_t>(num_channels)) {
    return false;
  }
  for (unsigned char entry : channel_mapping) {
    // Example: 4 streams with 2 coupled give indices 0..5. An entry of 6 fails, while 255 is
    // accepted whatever the counts.
    if (entry != 255 && entry >= num_streams + coupled_streams) return false;
  }
  return true;
}

std::unique_ptr<AudioDecoderMultiChannelOpusImpl>
AudioDecoderMultiChannelOpusImpl::MakeAudioDecoder(AudioDecoderMultiChannelOpusConfig config) {
  if (!config.IsOk()) return nullptr;
  OpusDecInst* dec_state = nullptr;
  // On success the new decoder takes the state and frees it in its destructor; on failure null is
  // returned.
  if (VrtcOpus_MultistreamDecoderCreate(
          &dec_state, static_cast<size_t>(config.num_channels),
          static_cast<size_t>(config.num_streams), static_cast<size_t>(config.coupled_streams),
          config.channel_mapping.data()) != 0) {
    return nullptr;
  }
  return std::unique_ptr<AudioDecoderMultiChannelOpusImpl>(
      new AudioDecoderMultiChannelOpusImpl(dec_state, std::move(config)));
}

AudioDecoderMultiChannelOpusImpl::AudioDecoderMultiChannelOpusImpl(
    OpusDecInst* dec_state, AudioDecoderMultiChannelOpusConfig config)
    : dec_state_(dec_state), config_(std::move(config)) {
  RTC_DCHECK(dec_state_);
  VrtcOpus_DecoderInit(dec_state_);
}

AudioDecoderMultiChannelOpusImpl::~AudioDecoderMultiChannelOpusImpl() {
  VrtcOpus_DecoderFree(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderMultiChannelOpusImpl::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  return ParseOpusPayload(this, std::move(payload), timestamp);
}

void AudioDecoderMultiChannelOpusImpl::Reset() {
  VrtcOpus_DecoderInit(dec_state_);
}

int AudioDecoderMultiChannelOpusImpl::PacketDuration(const uint8_t* encoded,
                                                     size_t encoded_len) const {
  return VrtcOpus_DurationEst(dec_state_, encoded, encoded_len);
}

int AudioDecoderMultiChannelOpusImpl::PacketDurationRedundant(const uint8_t* encoded,
                                                              size_t encoded_len) const {
  if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
  // The multistream decoder always runs at 48 kHz, so the FEC estimate uses that rate rather than
  // a member.
  return VrtcOpus_FecDurationEst(encoded, encoded_len, kMultiChannelSampleRateHz);
}

bool AudioDecoderMultiChannelOpusImpl::PacketHasFec(const uint8_t* encoded,
                                                    size_t encoded_len) const {
  return VrtcOpus_PacketHasFec(encoded, encoded_len) == 1;
}

int AudioDecoderMultiChannelOpusImpl::SampleRateHz() const {
  return kMultiChannelSampleRateHz;
}

size_t AudioDecoderMultiChannelOpusImpl::Channels() const {
  return static_cast<size_t>(config_.num_channels);
}

int AudioDecoderMultiChannelOpusImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                                     int /*sample_rate_hz*/, int16_t* decoded,
                                                     SpeechType* speech_type) {
  int16_t temp_type = 1;
  int ret = VrtcOpus_Decode(dec_state_, encoded, encoded_len, decoded, &temp_type);
  // Scales by the configured channel count, as the mono/stereo decoder does with channels_.
  if (ret > 0) ret *= config_.num_channels;
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

int AudioDecoderMultiChannelOpusImpl::DecodeRedundantInternal(const uint8_t* encoded,
                                                              size_t encoded_len,
                                                              int sample_rate_hz,
                                                              int16_t* decoded,
                                                              SpeechType* speech_type) {
  // Uses the same fallback as the mono/stereo decoder: a packet without FEC data is decoded as its
  // own audio.
  if (!PacketHasFec(encoded, encoded_len)) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
  int16_t temp_type = 1;
  int ret = VrtcOpus_DecodeFec(dec_state_, encoded, encoded_len, decoded, &temp_type);
  if (ret > 0) ret *= config_.num_channels;
  *speech_type = ConvertSpeechType(temp_type);
  return ret;
}

bool AudioDecoderOpus::Config::IsOk() const {
  return (sample_rate_hz == 16000 || sample_rate_hz == 48000) &&
         (num_channels == 1 || num_channels == 2);
}

absl::optional<AudioDecoderOpus::Config> AudioDecoderOpus::SdpToConfig(
    const SdpAudioFormat& format) {
  // Only the name (in any case) and the 48 kHz clock are checked. The SDP channel count is not
  // read; the channel count comes from "stereo" alone.
  if (!absl::EqualsIgnoreCase(format.name, "opus") || format.clockrate_hz != 48000) {
    return absl::nullopt;
  }
  int channels = 1;
  const auto stereo = format.parameters.find("stereo");
  // An absent value or "0" means mono, "1" means stereo, and any other value rejects the format.
  if (stereo != format.parameters.end()) {
    if (stereo->second == "1") {
      channels = 2;
    } else if (stereo->second != "0") {
      return absl::nullopt;
    }
  }
  Config config;
  config.num_channels = channels;
  return config;
}

void AudioDecoderOpus::AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  // The SDP format lists 2 channels, as Opus SDP always does, while the codec info describes mono
  // decoding. minptime 10 and useinbandfec 1 advertise 10 ms packets and in-band FEC.
  AudioCodecInfo info(48000, 1, 64000, 6000, 510000);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  specs->push_back(
      {SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}), info});
}

std::unique_ptr<AudioDecoder> AudioDecoderOpus::MakeAudioDecoder(const Config& config) {
  // An invalid config gives null rather than tripping the constructor's debug checks.
  if (!config.IsOk()) return nullptr;
  return std::make_unique<AudioDecoderOpusImpl>(static_cast<size_t>(config.num_channels),
                                                config.sample_rate_hz);
}

absl::optional<AudioDecoderMultiChannelOpus::Config> AudioDecoderMultiChannelOpus::SdpToConfig(
    const SdpAudioFormat& format) {
  // Bounds the channel count before it is cast to int.
  if (format.num_channels > AudioDecoder::kMaxNumberOfChannels) return absl::nullopt;
  Config config;
  config.num_channels = static_cast<int>(format.num_channels);
  const absl::optional<int> streams = codec_internal::GetIntParameter(format, "num_streams");
  const absl::optional<int> coupled = codec_internal::GetIntParameter(format, "coupled_streams");
  const auto mapping_text = format.parameters.find("channel_mapping");
  // All three parameters are required; if any is missing, the result is none.
  if (!streams || !coupled || mapping_text == format.parameters.end()) return absl::nullopt;
  absl::optional<std::vector<unsigned char>> mapping =
      codec_internal::ParseChannelMapping(mapping_text->second);
  if (!mapping) return absl::nullopt;
  config.num_streams = *streams;
  config.coupled_streams = *coupled;
  config.channel_mapping = std::move(*mapping);
  // IsOk also rejects a mapping whose length differs from the channel count, or any entry that
  // names no stream-channel.
  if (!config.IsOk()) return absl::nullopt;
  return config;
}

void AudioDecoderMultiChannelOpus::AppendSupportedDecoders(
    std::vector<AudioCodecSpec>* /*specs*/) {}

std::unique_ptr<AudioDecoder> AudioDecoderMultiChannelOpus::MakeAudioDecoder(
    const Config& config) {
  return AudioDecoderMultiChannelOpusImpl::MakeAudioDecoder(config);
}

}  // namespace ovelo
}  // namespace vrtc
