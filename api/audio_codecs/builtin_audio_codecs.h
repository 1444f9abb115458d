// The codecs behind the built-in audio factories. Each codec of the audio
// coding subsystem registers its pieces here (its advertised formats, its
// configuration parser and its maker); factories made over the registered
// entries try them in the fixed order of BuiltinAudioCodec. The public
// built-in factories (builtin_audio_encoder_factory.h) register every codec
// themselves before they copy the entries, so only code that registers its
// own entries (a codec's tests) calls the functions here.
//
//   vrtc::BuiltinAudioEncoderEntry g711;
//   g711.append_supported_specs = &AudioEncoderG711::AppendSupportedEncoders;
//   g711.parse = [](const vrtc::SdpAudioFormat& f) { ... };  // "PCMU"/"PCMA"
//   g711.make = [](const vrtc::BuiltinAudioCodecConfig& c, int pt,
//                  absl::optional<vrtc::AudioCodecPairId>) { ... };
//   vrtc::RegisterBuiltinAudioEncoder(vrtc::BuiltinAudioCodec::kG711, std::move(g711));
//
// A factory copies the entries when it is made, so later registrations reach
// only later factories:
//
//   auto encoders = vrtc::CreateAudioEncoderFactoryOverRegisteredCodecs();
#ifndef API_AUDIO_CODECS_BUILTIN_AUDIO_CODECS_H_
#define API_AUDIO_CODECS_BUILTIN_AUDIO_CODECS_H_

#include <stddef.h>

#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_encoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/scoped_refptr.h"

namespace vrtc {

// In the order the factories try them. Multi-channel Opus and L16 accept
// formats but are never advertised.
enum class BuiltinAudioCodec : int {
  kOpus = 0,
  kMultiOpus = 1,
  kIsac = 2,
  kG722 = 3,
  kIlbc = 4,
  kG711 = 5,
  kL16 = 6,
};
constexpr size_t kNumBuiltinAudioCodecs = 7;

// A format a codec's parser accepted: the values the encoder factory's
// answers are built from, and the codec's own parsed configuration, handed
// back to its maker.
struct BuiltinAudioCodecConfig {
  int sample_rate_hz = 0;
  size_t num_channels = 1;
  // The encoder's default bitrate for this configuration (Opus and
  // multi-channel Opus answer with it).
  int bitrate_bps = 0;
  std::shared_ptr<const void> codec_config;
};

struct BuiltinAudioEncoderEntry {
  std::function<void(std::vector<AudioCodecSpec>*)> append_supported_specs;
  std::function<absl::optional<BuiltinAudioCodecConfig>(const SdpAudioFormat&)> parse;
  std::function<std::unique_ptr<AudioEncoder>(const BuiltinAudioCodecConfig&, int payload_type,
                                              absl::optional<AudioCodecPairId>)>
      make;
  // Only iLBC answers for itself; the others' answers are fixed by the
  // factory from the parsed configuration.
  std::function<AudioCodecInfo(const BuiltinAudioCodecConfig&)> query;
};

struct BuiltinAudioDecoderEntry {
  std::function<void(std::vector<AudioCodecSpec>*)> append_supported_specs;
  std::function<absl::optional<BuiltinAudioCodecConfig>(const SdpAudioFormat&)> parse;
  std::function<std::unique_ptr<AudioDecoder>(const BuiltinAudioCodecConfig&,
                                              absl::optional<AudioCodecPairId>)>
      make;
};

// Replaces the codec's entry (an empty entry removes it). Thread-safe.
void RegisterBuiltinAudioEncoder(BuiltinAudioCodec codec, BuiltinAudioEncoderEntry entry);
void RegisterBuiltinAudioDecoder(BuiltinAudioCodec codec, BuiltinAudioDecoderEntry entry);

// Factories over the entries registered at this moment (none registered:
// factories that know no codec).
rtc::scoped_refptr<AudioEncoderFactory> CreateAudioEncoderFactoryOverRegisteredCodecs();
rtc::scoped_refptr<AudioDecoderFactory> CreateAudioDecoderFactoryOverRegisteredCodecs();

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_BUILTIN_AUDIO_CODECS_H_
