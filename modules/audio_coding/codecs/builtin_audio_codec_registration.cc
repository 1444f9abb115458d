/*
 * Registers the built-in audio codecs with the builtin codec registry: Opus and the iLBC decoder
 * through their own registration calls, plus iSAC, G.722, G.711 and L16 as encoder and decoder
 * entries. Each entry's parse turns an SdpAudioFormat into a BuiltinAudioCodecConfig or refuses
 * it. That config holds the sample rate, channel count and a type-erased codec config. The entry's
 * make later builds the coder from the config and, for encoders, a payload type. L16 sets no
 * append_supported_specs, so it is accepted but never listed. RegisterBuiltinAudioCodecs runs the
 * whole registration only once, however often it is called.
 */
#include "modules/audio_coding/codecs/builtin_audio_codec_registration.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "api/audio_codecs/builtin_audio_codecs.h"
#include "api/audio_codecs/isac/audio_decoder_isac_t.h"
#include "api/audio_codecs/isac/audio_encoder_isac_t.h"
#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "modules/audio_coding/codecs/g722/audio_encoder_g722.h"
#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"
#include "modules/audio_coding/codecs/isac/main/isac_float.h"
#include "modules/audio_coding/codecs/opus/opus_codec_registration.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {
namespace {

// The packet duration a "ptime" parameter asks for: whole 10 ms steps within
// [min_ms, max_ms]; an absent, unparsable or non-positive value keeps the
// default.
int FrameSizeFromPtime(const SdpAudioFormat& format, int default_ms, int min_ms, int max_ms) {
  auto it = format.parameters.find("ptime");
  if (it == format.parameters.end()) return default_ms;
  // Whitespace or other non-numeric text fails to parse and keeps the default.
  const absl::optional<int> ptime = rtc::StringToNumber<int>(it->second);
  if (!ptime || *ptime <= 0) return default_ms;
  // Rounds down to a 10 ms step, then clamps. With limits 10 and 60: "35" gives 30, "5" gives 0
  // and is raised to 10, and "200" gives 200 and is cut to 60.
  return std::max(min_ms, std::min(max_ms, 10 * (*ptime / 10)));
}

// L16, G.711 and G.722 carry at most 24 channels. The count comes from the
// remote description: a larger one would make the coders allocate per-channel
// state and buffers for as many channels as a peer cares to announce.
constexpr size_t kMaxPcmChannels = 24;

bool ChannelCountSupported(size_t channels) {
  // Zero channels is refused as well as too many.
  return channels >= 1 && channels <= kMaxPcmChannels;
}

template <typename T>
BuiltinAudioCodecConfig MakeConfig(int rate, size_t channels, T codec_config) {
  BuiltinAudioCodecConfig config;
  config.sample_rate_hz = rate;
  config.num_channels = channels;
  // The codec config is shared and const, so copies of the returned config all point at one
  // object.
  config.codec_config = std::make_shared<const T>(std::move(codec_config));
  return config;
}

template <typename T>
const T& CodecConfig(const BuiltinAudioCodecConfig& config) {
  // The type is not checked. T must be the type that the same codec's parse stored, or the cast
  // reads the wrong object.
  return *static_cast<const T*>(config.codec_config.get());
}

// ---- G.711 ----

struct G711Config {
  bool mu_law = true;
  size_t num_channels = 1;
  int frame_size_ms = 20;
};

absl::optional<G711Config> G711FromFormat(const SdpAudioFormat& format) {
  // The name is matched case-insensitively. Anything that is not PCMU must be PCMA to be accepted.
  const bool mu_law = absl::EqualsIgnoreCase(format.name, "PCMU");
  if ((!mu_law && !absl::EqualsIgnoreCase(format.name, "PCMA")) || format.clockrate_hz != 8000 ||
      !ChannelCountSupported(format.num_channels)) {
    return absl::nullopt;
  }
  // G.711 defaults to 20 ms packets, with ptime limited to 10–60 ms.
  return G711Config{mu_law, format.num_channels, FrameSizeFromPtime(format, 20, 10, 60)};
}

void AppendG711Specs(std::vector<AudioCodecSpec>* specs) {
  for (const char* name : {"PCMU", "PCMA"}) {
    // Only mono at 8 kHz is advertised, although parse accepts up to 24 channels.
    specs->push_back({SdpAudioFormat(name, 8000, 1), AudioCodecInfo(8000, 1, 64000)});
  }
}

void RegisterG711() {
  BuiltinAudioEncoderEntry encoder;
  encoder.append_supported_specs = &AppendG711Specs;
  encoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    auto config = G711FromFormat(format);
    if (!config) return absl::nullopt;
    // The sample rate is fixed at 8000, the only clock rate parse lets through.
    return MakeConfig(8000, config->num_channels, *config);
  };
  encoder.make = [](const BuiltinAudioCodecConfig& c, int payload_type,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioEncoder> {
    const G711Config& config = CodecConfig<G711Config>(c);
    if (config.mu_law) {
      AudioEncoderPcmU::Config pcmu;
      pcmu.frame_size_ms = config.frame_size_ms;
      pcmu.num_channels = config.num_channels;
      pcmu.payload_type = payload_type;
      return std::make_unique<AudioEncoderPcmU>(pcmu);
    }
    AudioEncoderPcmA::Config pcma;
    pcma.frame_size_ms = config.frame_size_ms;
    pcma.num_channels = config.num_channels;
    pcma.payload_type = payload_type;
    return std::make_unique<AudioEncoderPcmA>(pcma);
  };
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kG711, std::move(encoder));

  BuiltinAudioDecoderEntry decoder;
  decoder.append_supported_specs = &AppendG711Specs;
  decoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    auto config = G711FromFormat(format);
    if (!config) return absl::nullopt;
    return MakeConfig(8000, config->num_channels, *config);
  };
  decoder.make = [](const BuiltinAudioCodecConfig& c,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioDecoder> {
    const G711Config& config = CodecConfig<G711Config>(c);
    if (config.mu_law) return std::make_unique<AudioDecoderPcmU>(config.num_channels);
    return std::make_unique<AudioDecoderPcmA>(config.num_channels);
  };
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kG711, std::move(decoder));
}

// ---- G.722 ----

void AppendG722Specs(std::vector<AudioCodecSpec>* specs) {
  // The SDP clock rate is 8000 while the codec info reports 16000 Hz. Parse accepts only the 8000
  // form.
  specs->push_back({SdpAudioFormat("G722", 8000, 1), AudioCodecInfo(16000, 1, 64000)});
}

void RegisterG722() {
  BuiltinAudioEncoderEntry encoder;
  encoder.append_supported_specs = &AppendG722Specs;
  encoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!absl::EqualsIgnoreCase(format.name, "g722") || format.clockrate_hz != 8000 ||
        !ChannelCountSupported(format.num_channels)) {
      return absl::nullopt;
    }
    AudioEncoderG722Config config;
    config.num_channels = static_cast<int>(format.num_channels);
    config.frame_size_ms = FrameSizeFromPtime(format, 20, 10, 60);
    // The config's sample rate is 16000 even though the SDP format says 8000.
    return MakeConfig(16000, format.num_channels, config);
  };
  encoder.make = [](const BuiltinAudioCodecConfig& c, int payload_type,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioEncoder> {
    return std::make_unique<AudioEncoderG722Impl>(CodecConfig<AudioEncoderG722Config>(c),
                                                  payload_type);
  };
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kG722, std::move(encoder));

  BuiltinAudioDecoderEntry decoder;
  decoder.append_supported_specs = &AppendG722Specs;
  decoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!absl::EqualsIgnoreCase(format.name, "G722") || format.clockrate_hz != 8000 ||
        (format.num_channels != 1 && format.num_channels != 2)) {
      return absl::nullopt;
    }
    // The channel count itself is the codec config, and make reads it back as a size_t.
    return MakeConfig(16000, format.num_channels, format.num_channels);
  };
  decoder.make = [](const BuiltinAudioCodecConfig& c,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioDecoder> {
    // Parse lets through only 1 and 2. Any other count gives no decoder.
    switch (CodecConfig<size_t>(c)) {
      case 1:
        return std::make_unique<AudioDecoderG722Impl>();
      case 2:
        return std::make_unique<AudioDecoderG722StereoImpl>();
      default:
        return nullptr;
    }
  };
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kG722, std::move(decoder));
}

// ---- L16 (accepted, never advertised) ----

bool IsL16Rate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

void RegisterL16() {
  BuiltinAudioEncoderEntry encoder;
  encoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!absl::EqualsIgnoreCase(format.name, "L16") || !IsL16Rate(format.clockrate_hz) ||
        !ChannelCountSupported(format.num_channels)) {
      return absl::nullopt;
    }
    AudioEncoderPcm16B::Config config;
    config.sample_rate_hz = format.clockrate_hz;
    config.num_channels = format.num_channels;
    // L16 defaults to 10 ms packets rather than the 20 ms of G.711 and G.722.
    config.frame_size_ms = FrameSizeFromPtime(format, 10, 10, 60);
    if (config.frame_size_ms <= 0 || config.frame_size_ms > 120 || config.frame_size_ms % 10 != 0)
      return absl::nullopt;
    return MakeConfig(format.clockrate_hz, format.num_channels, config);
  };
  encoder.make = [](const BuiltinAudioCodecConfig& c, int payload_type,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioEncoder> {
    AudioEncoderPcm16B::Config config = CodecConfig<AudioEncoderPcm16B::Config>(c);
    config.payload_type = payload_type;
    return std::make_unique<AudioEncoderPcm16B>(config);
  };
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kL16, std::move(encoder));

  BuiltinAudioDecoderEntry decoder;
  decoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!absl::EqualsIgnoreCase(format.name, "L16") || !IsL16Rate(format.clockrate_hz) ||
        !ChannelCountSupported(format.num_channels)) {
      return absl::nullopt;
    }
    // The decoder needs nothing codec-specific; make uses only the outer sample rate and channel
    // count.
    return MakeConfig(format.clockrate_hz, format.num_channels, 0);
  };
  decoder.make = [](const BuiltinAudioCodecConfig& c,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioDecoder> {
    return std::make_unique<AudioDecoderPcm16B>(c.sample_rate_hz, c.num_channels);
  };
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kL16, std::move(decoder));
}

// ---- iSAC ----

using IsacEncoder = AudioEncoderIsacT<IsacFloat>;
using IsacDecoder = AudioDecoderIsacT<IsacFloat>;

bool IsIsacFormat(const SdpAudioFormat& format) {
  // Only mono at 16 or 32 kHz is accepted.
  return absl::EqualsIgnoreCase(format.name, "ISAC") &&
         (format.clockrate_hz == 16000 || format.clockrate_hz == 32000) &&
         format.num_channels == 1;
}

void AppendIsacSpecs(std::vector<AudioCodecSpec>* specs) {
  specs->push_back({SdpAudioFormat("ISAC", 16000, 1), AudioCodecInfo(16000, 1, 32000, 10000, 32000)});
  specs->push_back({SdpAudioFormat("ISAC", 32000, 1), AudioCodecInfo(32000, 1, 56000, 10000, 56000)});
}

void RegisterIsac() {
  BuiltinAudioEncoderEntry encoder;
  encoder.append_supported_specs = &AppendIsacSpecs;
  encoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!IsIsacFormat(format)) return absl::nullopt;
    IsacEncoder::Config config;
    config.sample_rate_hz = format.clockrate_hz;
    // The starting bit rate is 32000 at 16 kHz and 56000 at 32 kHz, matching the advertised
    // defaults.
    config.bit_rate = format.clockrate_hz == 16000 ? 32000 : 56000;
    config.frame_size_ms = 30;
    // A ptime of 60 or more selects 60 ms frames, but only at 16 kHz. At 32 kHz frames stay at 30
    // ms whatever ptime says. Unparsable or smaller values keep 30 ms.
    if (format.clockrate_hz == 16000) {
      auto it = format.parameters.find("ptime");
      if (it != format.parameters.end()) {
        const absl::optional<int> ptime = rtc::StringToNumber<int>(it->second);
        if (ptime && *ptime >= 60) config.frame_size_ms = 60;
      }
    }
    return MakeConfig(format.clockrate_hz, 1, config);
  };
  encoder.make = [](const BuiltinAudioCodecConfig& c, int payload_type,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioEncoder> {
    // The parsed config is copied so that per-instance fields can be filled without touching the
    // shared one.
    IsacEncoder::Config config = CodecConfig<IsacEncoder::Config>(c);
    config.payload_type = payload_type;
    config.max_payload_size_bytes = -1;
    config.max_bit_rate = -1;
    return std::make_unique<IsacEncoder>(config);
  };
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kIsac, std::move(encoder));

  BuiltinAudioDecoderEntry decoder;
  decoder.append_supported_specs = &AppendIsacSpecs;
  decoder.parse = [](const SdpAudioFormat& format) -> absl::optional<BuiltinAudioCodecConfig> {
    if (!IsIsacFormat(format)) return absl::nullopt;
    return MakeConfig(format.clockrate_hz, 1, 0);
  };
  decoder.make = [](const BuiltinAudioCodecConfig& c,
                    absl::optional<AudioCodecPairId>) -> std::unique_ptr<AudioDecoder> {
    // The decoder is built from the sample rate alone, since iSAC is always mono here.
    return std::make_unique<IsacDecoder>(c.sample_rate_hz);
  };
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kIsac, std::move(decoder));
}

}  // namespace

void RegisterBuiltinAudioCodecs() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls register each codec only once. Later calls wait
  // until the first has finished.
  std::call_once(once, [] {
    RegisterOpusAudioCodecs();
    RegisterIsac();
    RegisterG722();
    RegisterBuiltinIlbcDecoder();
    RegisterG711();
    RegisterL16();
  });
}

}  // namespace vrtc
