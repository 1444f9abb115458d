/*
 * Builds the four factory entries for Opus and multi-channel Opus and hands them to the built-in
 * codec registry. Each entry's parse lambda turns an SdpAudioFormat into a
 * BuiltinAudioCodecConfig, keeping the codec-specific config behind a shared pointer to const. Its
 * make lambda casts that pointer back to the same type to build the coder, so the parse and make
 * lambdas of an entry must agree on the stored type. Only the plain Opus entries set
 * append_supported_specs, so multi-channel formats are never listed and are reached only by
 * parsing.
 */
#include "modules/audio_coding/codecs/opus/opus_codec_registration.h"

#include <memory>
#include <utility>

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

namespace vrtc {

namespace {

template <typename Config>
const Config& CodecConfig(const BuiltinAudioCodecConfig& config) {
  // The static_cast is unchecked, so the config must come from the parse lambda of the same entry,
  // which stored a Config of exactly this type.
  return *static_cast<const Config*>(config.codec_config.get());
}

BuiltinAudioEncoderEntry OpusEncoderEntry() {
  BuiltinAudioEncoderEntry entry;
  entry.append_supported_specs = &AudioEncoderOpus::AddSupportedEncoders;
  entry.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    absl::optional<AudioEncoderOpusConfig> config = AudioEncoderOpus::ConfigFromFormat(format);
    if (!config) return absl::nullopt;
    BuiltinAudioCodecConfig result;
    result.sample_rate_hz = config->sample_rate_hz;
    result.num_channels = config->num_channels;
    // An unset encoder bitrate is recorded as 0 in the generic config.
    result.bitrate_bps = config->bitrate_bps.value_or(0);
    // Moving the parsed config into a shared pointer to const lets every copy of the result share
    // one immutable config.
    result.codec_config = std::make_shared<const AudioEncoderOpusConfig>(std::move(*config));
    return result;
  };
  entry.make = [](const BuiltinAudioCodecConfig& config, int payload_type,
                  absl::optional<AudioCodecPairId>) {
    return AudioEncoderOpus::MakeAudioEncoder(CodecConfig<AudioEncoderOpusConfig>(config),
                                              payload_type);
  };
  return entry;
}

BuiltinAudioEncoderEntry MultiOpusEncoderEntry() {
  BuiltinAudioEncoderEntry entry;
  entry.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    absl::optional<AudioEncoderMultiChannelOpusConfig> config =
        AudioEncoderMultiChannelOpus::ConfigFromFormat(format);
    if (!config) return absl::nullopt;
    BuiltinAudioCodecConfig result;
    // The multi-channel sample rate is fixed at 48000 rather than read from the parsed config.
    result.sample_rate_hz = 48000;
    result.num_channels = config->num_channels;
    result.bitrate_bps = config->bitrate_bps;
    result.codec_config =
        std::make_shared<const AudioEncoderMultiChannelOpusConfig>(std::move(*config));
    return result;
  };
  entry.make = [](const BuiltinAudioCodecConfig& config, int payload_type,
                  absl::optional<AudioCodecPairId>) {
    return AudioEncoderMultiChannelOpus::MakeAudioEncoder(
        CodecConfig<AudioEncoderMultiChannelOpusConfig>(config), payload_type);
  };
  return entry;
}

BuiltinAudioDecoderEntry OpusDecoderEntry() {
  BuiltinAudioDecoderEntry entry;
  // Setting this lists plain Opus among the supported decoders. The multi-channel entry leaves it
  // unset.
  entry.append_supported_specs = &AudioDecoderOpus::AddSupportedDecoders;
  entry.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    absl::optional<AudioDecoderOpus::Config> config = AudioDecoderOpus::ConfigFromFormat(format);
    if (!config) return absl::nullopt;
    BuiltinAudioCodecConfig result;
    result.sample_rate_hz = config->sample_rate_hz;
    // The decoder config's channel count is converted to the size_t that the generic config uses.
    result.num_channels = static_cast<size_t>(config->num_channels);
    result.codec_config = std::make_shared<const AudioDecoderOpus::Config>(*config);
    return result;
  };
  // Decoder make lambdas take no payload type, only the optional codec pair id, which they pass
  // through.
  entry.make = [](const BuiltinAudioCodecConfig& config,
                  absl::optional<AudioCodecPairId> codec_pair_id) {
    return AudioDecoderOpus::MakeAudioDecoder(CodecConfig<AudioDecoderOpus::Config>(config),
                                              codec_pair_id);
  };
  return entry;
}

BuiltinAudioDecoderEntry MultiOpusDecoderEntry() {
  BuiltinAudioDecoderEntry entry;
  entry.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    absl::optional<AudioDecoderMultiChannelOpusConfig> config =
        AudioDecoderMultiChannelOpus::ConfigFromFormat(format);
    if (!config) return absl::nullopt;
    BuiltinAudioCodecConfig result;
    result.sample_rate_hz = 48000;
    // The channel count comes from the format itself, not from the parsed multi-channel config.
    result.num_channels = format.num_channels;
    result.codec_config =
        std::make_shared<const AudioDecoderMultiChannelOpusConfig>(std::move(*config));
    return result;
  };
  entry.make = [](const BuiltinAudioCodecConfig& config,
                  absl::optional<AudioCodecPairId> codec_pair_id) {
    return AudioDecoderMultiChannelOpus::MakeAudioDecoder(
        CodecConfig<AudioDecoderMultiChannelOpusConfig>(config), codec_pair_id);
  };
  return entry;
}

}  // namespace

// Each kind is registered under its own BuiltinAudioCodec key, once for encoding and once for
// decoding.
void RegisterOpusAudioCodecs() {
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kOpus, OpusEncoderEntry());
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kMultiOpus, MultiOpusEncoderEntry());
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kOpus, OpusDecoderEntry());
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kMultiOpus, MultiOpusDecoderEntry());
}

}  // namespace vrtc
