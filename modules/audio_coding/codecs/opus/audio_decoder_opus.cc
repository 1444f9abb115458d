/*
 * Decodes an Opus receive stream. The factory functions check an SDP format and build an
 * AudioDecoderOpusImpl, which owns one library decoder state from construction until destruction.
 * OpusFrame holds a single payload for the jitter buffer and later sends it to that decoder's
 * primary or redundant path. ParsePayload splits a payload that carries in-band FEC into two
 * frames: the FEC copy, dated one frame earlier, and the primary. The library reports sample
 * counts per channel, and the decoder scales them to interleaved totals. Primary decodes are also
 * written to a PCM dump while the global switch is on.
 */
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "modules/audio_coding/codecs/opus/internal/opus_speech_type.h"

namespace vrtc {

absl::optional<AudioDecoderOpus::Config> AudioDecoderOpus::ConfigFromFormat(
    const SdpAudioFormat& format) {
  // The SDP entry for Opus always announces 48000 Hz and 2 channels. The real channel count comes
  // only from the "stereo" parameter.
  if (!absl::EqualsIgnoreCase(format.name, "opus") || format.clockrate_hz != 48000 ||
      format.num_channels != 2) {
    return absl::nullopt;
  }
  // sample_rate_hz keeps its default of 48000, so every accepted format decodes at 48 kHz.
  Config config;
  auto stereo = format.parameters.find("stereo");
  if (stereo == format.parameters.end() || stereo->second == "0") {
    config.num_channels = 1;
  } else if (stereo->second == "1") {
    config.num_channels = 2;
  } else {
    return absl::nullopt;
  }
  return config;
}

void AudioDecoderOpus::AddSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  // The arguments are the sample rate, channel count, default bitrate, and minimum and maximum
  // bitrate. This is the same AudioCodecInfo that the unit test rebuilds field by field.
  AudioCodecInfo info(48000, 1, 64000, 6000, 510000);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  specs->push_back(
      {SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}), info});
}

std::unique_ptr<AudioDecoder> AudioDecoderOpus::MakeAudioDecoder(
    Config config, absl::optional<AudioCodecPairId> /*codec_pair_id*/) {
  // Returns nullptr unless the rate is 16000 or 48000 and the channel count is 1 or 2, which are
  // the checks in Config::IsOk.
  if (!config.IsOk()) return nullptr;
  RTC_LOG(LS_INFO) << "VrtcOpus_get_version:" << kVrtcOpusVersion;
  RTC_LOG(LS_INFO) << "vrtc::AudioDecoderOpus::MakeAudioDecoder";
  std::vector<std::string> fields = {"1004", "opus_decoder_ver", std::to_string(kVrtcOpusVersion)};
  // Each decoder made posts one "profileEvent" with code 0 through the process hook, carrying the
  // library version.
  PostRtcEvent("profileEvent", 0, fields);
  return std::make_unique<AudioDecoderOpusImpl>(config.num_channels, config.sample_rate_hz);
}

OpusFrame::OpusFrame(AudioDecoder* decoder, rtc::Buffer&& payload, bool is_primary_payload)
    : decoder_(decoder), payload_(std::move(payload)), is_primary_payload_(is_primary_payload) {}

OpusFrame::~OpusFrame() = default;

size_t OpusFrame::Duration() const {
  // PacketDuration and PacketDurationRedundant signal an error with a negative value. That value
  // is reported as 0 samples so the unsigned result cannot wrap.
  const int ret = is_primary_payload_
                      ? decoder_->PacketDuration(payload_.data(), payload_.size())
                      : decoder_->PacketDurationRedundant(payload_.data(), payload_.size());
  return ret < 0 ? 0 : static_cast<size_t>(ret);
}

// Any payload of 2 bytes or fewer counts as DTX, so a one-byte payload qualifies even though it
// still decodes to comfort noise.
bool OpusFrame::IsDtxPacket() const { return payload_.size() <= 2; }

absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> OpusFrame::Decode(
    absl::Span<int16_t> decoded) const {
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  // The room passed on is in bytes, two per int16_t sample. A span of 960 samples therefore allows
  // 1920 bytes.
  const int ret =
      is_primary_payload_
          ? decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                             decoded.size() * sizeof(int16_t), decoded.data(), &speech_type)
          : decoder_->DecodeRedundant(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                                      decoded.size() * sizeof(int16_t), decoded.data(),
                                      &speech_type);
  if (ret < 0) return absl::nullopt;
  return DecodeResult{static_cast<size_t>(ret), speech_type};
}

AudioDecoderOpusImpl::AudioDecoderOpusImpl(size_t num_channels, int sample_rate_hz)
    : channels_(num_channels), sample_rate_hz_(sample_rate_hz) {
  // The comfort-noise mode must be set before DecoderInit runs. Both calls act on the state
  // created here.
  VrtcOpus_DecoderCreate(&dec_state_, num_channels, sample_rate_hz);
  const VexoGlobalConfig* global = VexoGlobalConfig::GetInstance();
  celt_cn_mode_.set = true;
  celt_cn_mode_.value = global->EnableOpusCeltCNPatch;
  RTC_LOG(LS_INFO) << "audio_decoder_opus: thiz:" << static_cast<const void*>(this)
                   << ", VexoGlobalConfig EnableOpusCeltCNPatch initialized to "
                   << (celt_cn_mode_.value ? "true" : "false");
  // Mode 0 is the system's comfort-noise rules, 1 the library's own.
  VrtcOpus_SetCeltCnMode(dec_state_, celt_cn_mode_.value ? 0 : 1);
  VrtcOpus_DecoderInit(dec_state_);
}

AudioDecoderOpusImpl::~AudioDecoderOpusImpl() {
  // The dump is closed explicitly before the decoder state is freed, instead of waiting for member
  // destruction after this body.
  pcm_dump_.reset();
  VrtcOpus_DecoderFree(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderOpusImpl::ParsePayload(rtc::Buffer&& payload,
                                                                          uint32_t timestamp) {
  std::vector<ParseResult> results;
  if (PacketHasFec(payload.data(), payload.size())) {
    const int duration = PacketDurationRedundant(payload.data(), payload.size());
    // The FEC frame gets its own copy of the bytes because the original buffer is moved into the
    // primary frame below. The copy must be made first.
    rtc::Buffer payload_copy(payload.data(), payload.size());
    std::unique_ptr<EncodedAudioFrame> fec_frame(
        new OpusFrame(this, std::move(payload_copy), false));
    // The FEC frame has priority 1 and the primary frame has priority 0. With a 960-sample FEC
    // duration at timestamp 100000, the FEC frame is dated 99040.
    results.emplace_back(timestamp - static_cast<uint32_t>(duration), 1, std::move(fec_frame));
  }
  std::unique_ptr<EncodedAudioFrame> frame(new OpusFrame(this, std::move(payload), true));
  results.emplace_back(timestamp, 0, std::move(frame));
  return results;
}

void AudioDecoderOpusImpl::Reset() { VrtcOpus_DecoderInit(dec_state_); }

int AudioDecoderOpusImpl::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
  return VrtcOpus_DurationEst(dec_state_, encoded, encoded_len);
}

int AudioDecoderOpusImpl::PacketDurationRedundant(const uint8_t* encoded,
                                                  size_t encoded_len) const {
  // Without FEC data the redundant duration is the primary duration, so callers may ask for it on
  // any packet.
  if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
  return VrtcOpus_FecDurationEst(encoded, encoded_len, sample_rate_hz_);
}

bool AudioDecoderOpusImpl::PacketHasFec(const uint8_t* encoded, size_t encoded_len) const {
  return VrtcOpus_PacketHasFec(encoded, encoded_len) == 1;
}

int AudioDecoderOpusImpl::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioDecoderOpusImpl::Channels() const { return channels_; }

void AudioDecoderOpusImpl::MaybeDump(const int16_t* decoded, int samples_per_channel) {
  const bool dump = VexoGlobalConfig::GetInstance()->DumpAudioNetEqPCM;
  // The first call only logs the switch's starting value. Later calls log only when the value has
  // flipped since the previous decode.
  if (!dump_switch_.seen) {
    RTC_LOG(LS_INFO) << "audio_decoder_opus: thiz:" << static_cast<const void*>(this)
                     << ", VexoGlobalConfig DumpAudioNetEqPCM initialized to " << dump;
  } else if (dump_switch_.value != dump) {
    RTC_LOG(LS_INFO) << "audio_decoder_opus: thiz:" << static_cast<const void*>(this)
                     << ", VexoGlobalConfig DumpAudioNetEqPCM changed from " << dump_switch_.value
                     << " to " << dump;
  }
  dump_switch_.seen = true;
  dump_switch_.value = dump;
  if (!dump) return;
  // The dump file is created lazily on the first decode with the switch on. It stays allocated if
  // the switch later turns off.
  if (!pcm_dump_) pcm_dump_ = std::make_unique<rtc::PcmDumpFile>();
  // A failed decode passes a negative count, and nothing is written for it. The write covers every
  // channel's interleaved samples, for example 960 per channel × 2 = 1920 values.
  if (samples_per_channel > 0) {
    pcm_dump_->WriteSamples(
        "decoder" + std::to_string(sample_rate_hz_) + "_" + std::to_string(channels_), decoded,
        static_cast<size_t>(samples_per_channel) * channels_);
  }
}

int AudioDecoderOpusImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  int16_t audio_type = 1;
  int ret = VrtcOpus_Decode(dec_state_, encoded, encoded_len, decoded, &audio_type);
  // MaybeDump must see the per-channel count, so it runs before the scaling below.
  MaybeDump(decoded, ret);
  // Negative error codes pass through unscaled. A stereo result of 960 per channel becomes 1920.
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = opus_internal::ToSpeechType(audio_type);
  return ret;
}

int AudioDecoderOpusImpl::DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len,
                                                  int sample_rate_hz, int16_t* decoded,
                                                  SpeechType* speech_type) {
  if (!PacketHasFec(encoded, encoded_len)) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
  int16_t audio_type = 1;
  // This FEC path never calls MaybeDump, so samples rebuilt from redundancy never appear in the
  // dump.
  int ret = VrtcOpus_DecodeFec(dec_state_, encoded, encoded_len, decoded, &audio_type);
  if (ret > 0) ret *= static_cast<int>(channels_);
  *speech_type = opus_internal::ToSpeechType(audio_type);
  return ret;
}

}  // namespace vrtc
