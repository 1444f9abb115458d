// The built-in audio factories over test codecs registered as the audio
// coding subsystem registers its codecs: each test codec accepts the format
// names its real counterpart accepts and makes an object that remembers
// which codec made it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "api/audio_codecs/builtin_audio_codecs.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Records the name of the codec whose maker built it, plus the payload type and rate it was given,
// so tests can tell which entry the factory chose; the remaining overrides return fixed
// placeholders.
struct TestAudioEncoder : AudioEncoder {
  TestAudioEncoder(std::string codec, int payload_type, int sample_rate_hz)
      : codec(std::move(codec)), payload_type(payload_type), sample_rate_hz(sample_rate_hz) {}
  int SampleRateHz() const override { return sample_rate_hz; }
  size_t NumChannels() const override { return 1; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return 0; }
  void Reset() override {}
  EncodedInfo EncodeImpl(uint32_t, absl::Span<const int16_t>, rtc::Buffer*) override {
    return EncodedInfo();
  }
  std::string codec;
  int payload_type;
  int sample_rate_hz;
};

// Records the maker's codec name and the pair id the factory passed through.
struct TestAudioDecoder : AudioDecoder {
  TestAudioDecoder(std::string codec, absl::optional<AudioCodecPairId> pair_id)
      : codec(std::move(codec)), pair_id(pair_id) {}
  void Reset() override {}
  int SampleRateHz() const override { return 8000; }
  size_t Channels() const override { return 1; }
  int DecodeInternal(const uint8_t*, size_t, int, int16_t*, SpeechType*) override { return 0; }
  std::string codec;
  absl::optional<AudioCodecPairId> pair_id;
};

using Parser = std::function<absl::optional<BuiltinAudioCodecConfig>(const SdpAudioFormat&)>;

// Builds the parsed configuration the factory reads; the bitrate defaults to 0 and only the Opus
// answers report it.
BuiltinAudioCodecConfig Config(int rate, size_t channels, int bitrate = 0) {
  BuiltinAudioCodecConfig config;
  config.sample_rate_hz = rate;
  config.num_channels = channels;
  config.bitrate_bps = bitrate;
  return config;
}

// True when the format carries the parameter, whatever its value.
bool Has(const SdpAudioFormat& f, const char* key) { return f.parameters.count(key) > 0; }

// One slot's registration: the enum slot, the name its makers record, the formats its appender
// lists, and its parsers; a null decoder_parser makes the decoder reuse the encoder parser.
struct TestCodec {
  BuiltinAudioCodec id;
  const char* name;
  std::vector<SdpAudioFormat> advertised;
  Parser encoder_parser;
  Parser decoder_parser;
};

std::vector<TestCodec> TestCodecs() {
  return {
      {BuiltinAudioCodec::kOpus, "opus",
       {SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}})},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         // Channels come from the stereo parameter, not the format's channel count: opus/48000/2
         // without stereo=1 yields 1 channel at 32000 bps, as the query test expects.
         if (!absl::EqualsIgnoreCase(f.name, "opus") || f.clockrate_hz != 48000) return {};
         const bool stereo = f.parameters.count("stereo") && f.parameters.at("stereo") == "1";
         return Config(48000, stereo ? 2 : 1, stereo ? 64000 : 32000);
       },
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         // The Opus decoder parser ignores the clock rate and reports 2 channels.
         if (!absl::EqualsIgnoreCase(f.name, "opus")) return {};
         return Config(48000, 2);
       }},
      {BuiltinAudioCodec::kMultiOpus, "multiopus",
       {SdpAudioFormat("multiopus", 48000, 6)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         if (!absl::EqualsIgnoreCase(f.name, "multiopus")) return {};
         return Config(48000, f.num_channels, 128000);
       },
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         // Accepts any name once the three stream parameters are present, so as slot 1 it catches
         // only formats the Opus decoder rejects.
         if (!Has(f, "num_streams") || !Has(f, "coupled_streams") || !Has(f, "channel_mapping"))
           return {};
         return Config(48000, f.num_channels);
       }},
      {BuiltinAudioCodec::kIsac, "isac",
       {SdpAudioFormat("ISAC", 16000, 1), SdpAudioFormat("ISAC", 32000, 1)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         if (!absl::EqualsIgnoreCase(f.name, "ISAC") ||
             (f.clockrate_hz != 16000 && f.clockrate_hz != 32000))
           return {};
         return Config(f.clockrate_hz, 1);
       },
       nullptr},
      {BuiltinAudioCodec::kG722, "g722",
       {SdpAudioFormat("G722", 8000, 1)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         if (!absl::EqualsIgnoreCase(f.name, "G722") || f.clockrate_hz != 8000) return {};
         // The format advertises 8000 Hz but the configuration runs at 16000.
         return Config(16000, f.num_channels);
       },
       nullptr},
      {BuiltinAudioCodec::kIlbc, "ilbc",
       {SdpAudioFormat("ILBC", 8000, 1)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         if (!absl::EqualsIgnoreCase(f.name, "ILBC") || f.clockrate_hz != 8000) return {};
         return Config(8000, 1);
       },
       nullptr},
      {BuiltinAudioCodec::kG711, "g711",
       {SdpAudioFormat("PCMU", 8000, 1), SdpAudioFormat("PCMA", 8000, 1)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         // Either G.711 name is accepted; a zero channel count is refused.
         if ((!absl::EqualsIgnoreCase(f.name, "PCMU") && !absl::EqualsIgnoreCase(f.name, "PCMA")) ||
             f.clockrate_hz != 8000 || f.num_channels < 1)
           return {};
         return Config(8000, f.num_channels);
       },
       nullptr},
      {BuiltinAudioCodec::kL16, "l16",
       {SdpAudioFormat("L16", 8000, 1)},
       [](const SdpAudioFormat& f) -> absl::optional<BuiltinAudioCodecConfig> {
         // Any clock rate and any positive channel count is accepted.
         if (!absl::EqualsIgnoreCase(f.name, "L16") || f.num_channels < 1) return {};
         return Config(f.clockrate_hz, f.num_channels);
       },
       nullptr},
  };
}

class BuiltinAudioFactoriesTest : public ::testing::Test {
 protected:
  // Registers both halves of all seven codecs before creating the factories, since each factory
  // copies only what is registered at that moment.
  void SetUp() override {
    for (const TestCodec& codec : TestCodecs()) {
      const std::string name = codec.name;
      // The decoders accept what the encoders accept unless the codec says
      // otherwise (multi-channel Opus decoders look at parameters only).
      Parser decoder_parser = codec.decoder_parser ? codec.decoder_parser : codec.encoder_parser;
      // Mirrors kAdvertised: the factory must skip multi-channel Opus and L16 when listing specs.
      const bool advertised =
          codec.id != BuiltinAudioCodec::kMultiOpus && codec.id != BuiltinAudioCodec::kL16;
      // Captures its own copy of the formats; the AudioCodecInfo paired with each is a
      // placeholder, since the tests read only names and rates.
      auto append = [advertised, formats = codec.advertised](std::vector<AudioCodecSpec>* specs) {
        // Advertising is decided by the factory; registering an appender for
        // the unadvertised codecs checks that it is never called.
        EXPECT_TRUE(advertised);
        for (const SdpAudioFormat& f : formats) specs->push_back({f, AudioCodecInfo(f.clockrate_hz, 1, 1)});
      };
      BuiltinAudioEncoderEntry encoder;
      encoder.append_supported_specs = append;
      encoder.parse = codec.encoder_parser;
      // Records this codec's name and the rate from the parsed configuration, so tests see which
      // parser accepted the format.
      encoder.make = [name](const BuiltinAudioCodecConfig& config, int payload_type,
                            absl::optional<AudioCodecPairId>) {
        return std::make_unique<TestAudioEncoder>(name, payload_type, config.sample_rate_hz);
      };
      // Only iLBC's answer comes from its entry, here 13333 bps with comfort noise off, so the
      // query test can tell it from a factory-built answer.
      if (codec.id == BuiltinAudioCodec::kIlbc) {
        encoder.query = [](const BuiltinAudioCodecConfig&) {
          AudioCodecInfo info(8000, 1, 13333);
          info.allow_comfort_noise = false;
          return info;
        };
      }
      RegisterBuiltinAudioEncoder(codec.id, std::move(encoder));

      BuiltinAudioDecoderEntry decoder;
      decoder.append_supported_specs = append;
      decoder.parse = decoder_parser;
      decoder.make = [name](const BuiltinAudioCodecConfig&, absl::optional<AudioCodecPairId> id) {
        return std::make_unique<TestAudioDecoder>(name, id);
      };
      RegisterBuiltinAudioDecoder(codec.id, std::move(decoder));
    }
    encoders_ = CreateAudioEncoderFactoryOverRegisteredCodecs();
    decoders_ = CreateAudioDecoderFactoryOverRegisteredCodecs();
  }

  // The registry outlives the fixture, so each slot is cleared with an empty entry to keep these
  // codecs out of later tests.
  void TearDown() override {
    for (const TestCodec& codec : TestCodecs()) {
      RegisterBuiltinAudioEncoder(codec.id, {});
      RegisterBuiltinAudioDecoder(codec.id, {});
    }
  }

  // Labels each spec as name/clockrate, e.g. ISAC/32000, so order and duplicates are compared
  // exactly.
  static std::vector<std::string> Names(const std::vector<AudioCodecSpec>& specs) {
    std::vector<std::string> names;
    for (const auto& spec : specs) names.push_back(spec.format.name + "/" + std::to_string(spec.format.clockrate_hz));
    return names;
  }

  rtc::scoped_refptr<AudioEncoderFactory> encoders_;
  rtc::scoped_refptr<AudioDecoderFactory> decoders_;
};

TEST_F(BuiltinAudioFactoriesTest, AdvertisesFiveCodecsInOrder) {
  const std::vector<std::string> expected = {"opus/48000", "ISAC/16000", "ISAC/32000", "G722/8000",
                                             "ILBC/8000",  "PCMU/8000",  "PCMA/8000"};
  EXPECT_EQ(Names(encoders_->GetSupportedEncoders()), expected);
  EXPECT_EQ(Names(decoders_->GetSupportedDecoders()), expected);
}

TEST_F(BuiltinAudioFactoriesTest, QueryAudioEncoderAnswers) {
  struct Case {
    SdpAudioFormat format;
    absl::optional<AudioCodecInfo> expected;
  };
  auto info = [](int rate, size_t n, int def, int min, int max, bool cn, bool adapt) {
    AudioCodecInfo i(rate, n, def, min, max);
    i.allow_comfort_noise = cn;
    i.supports_network_adaption = adapt;
    return i;
  };
  AudioCodecInfo ilbc(8000, 1, 13333);
  ilbc.allow_comfort_noise = false;
  // Traces: plain opus parses to 1 channel at 32000; G722 with 2 channels gives 64000 × 2 =
  // 128000; L16 at 16000 Hz stereo gives 16000 × 16 × 2 = 512000; opus at 44100 fails the Opus
  // clock-rate check and every other name check, so no slot answers.
  const Case cases[] = {
      {SdpAudioFormat("opus", 48000, 2), info(48000, 1, 32000, 6000, 510000, false, true)},
      {SdpAudioFormat("OPUS", 48000, 2, {{"stereo", "1"}}), info(48000, 2, 64000, 6000, 510000, false, true)},
      {SdpAudioFormat("multiopus", 48000, 6), info(48000, 6, 128000, 6000, 510000, false, false)},
      {SdpAudioFormat("ISAC", 16000, 1), info(16000, 1, 32000, 10000, 32000, true, false)},
      {SdpAudioFormat("isac", 32000, 1), info(32000, 1, 56000, 10000, 56000, true, false)},
      {SdpAudioFormat("G722", 8000, 2), info(16000, 2, 128000, 128000, 128000, true, false)},
      {SdpAudioFormat("ILBC", 8000, 1), ilbc},
      {SdpAudioFormat("PCMU", 8000, 2), info(8000, 2, 128000, 128000, 128000, true, false)},
      {SdpAudioFormat("PCMA", 8000, 1), info(8000, 1, 64000, 64000, 64000, true, false)},
      {SdpAudioFormat("L16", 16000, 2), info(16000, 2, 512000, 512000, 512000, true, false)},
      // Too many channels for an int bitrate: no answer rather than a
      // wrapped one.
      {SdpAudioFormat("L16", 48000, 3000), absl::nullopt},
      {SdpAudioFormat("PCMU", 8000, size_t{1} << 40), absl::nullopt},
      {SdpAudioFormat("opus", 44100, 2), absl::nullopt},
      {SdpAudioFormat("foo", 8000, 1), absl::nullopt},
  };
  // The trace label names the format, so a failure shows which case of the table produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name + "/" + std::to_string(c.format.clockrate_hz));
    EXPECT_EQ(encoders_->QueryAudioEncoder(c.format), c.expected);
  }
}

TEST_F(BuiltinAudioFactoriesTest, MakersFollowTableOrder) {
  struct Case {
    SdpAudioFormat format;
    const char* encoder;  // null: none
    const char* decoder;
  };
  // Decoder outcomes follow slot order: anything with stream parameters fails every encoder parser
  // but reaches the multi-channel Opus decoder, while multiopus without those parameters is made
  // as an encoder but no decoder parser accepts it.
  const Case cases[] = {
      {SdpAudioFormat("opus", 48000, 2), "opus", "opus"},
      // Opus is tried before the parameter-only multi-channel Opus decoder.
      {SdpAudioFormat("opus", 48000, 2,
                      {{"num_streams", "2"}, {"coupled_streams", "1"}, {"channel_mapping", "0,1,2"}}),
       "opus", "opus"},
      {SdpAudioFormat("anything", 48000, 3,
                      {{"num_streams", "2"}, {"coupled_streams", "1"}, {"channel_mapping", "0,1,2"}}),
       nullptr, "multiopus"},
      {SdpAudioFormat("multiopus", 48000, 6), "multiopus", nullptr},
      {SdpAudioFormat("ISAC", 32000, 1), "isac", "isac"},
      {SdpAudioFormat("G722", 8000, 1), "g722", "g722"},
      {SdpAudioFormat("ilbc", 8000, 1), "ilbc", "ilbc"},
      {SdpAudioFormat("PCMA", 8000, 1), "g711", "g711"},
      // Not advertised, but made on request.
      {SdpAudioFormat("L16", 32000, 1), "l16", "l16"},
      {SdpAudioFormat("telephone-event", 8000, 1), nullptr, nullptr},
  };
  // One pair id for all cases, so each decoder must carry exactly the id it was given.
  const AudioCodecPairId pair = AudioCodecPairId::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    // Payload type 96 is passed so the maker's receipt of it can be checked.
    std::unique_ptr<AudioEncoder> encoder = encoders_->MakeAudioEncoder(96, c.format, pair);
    if (c.encoder == nullptr) {
      EXPECT_EQ(encoder, nullptr);
    } else {
      ASSERT_NE(encoder, nullptr);
      // The cast holds because every registered encoder maker builds a TestAudioEncoder.
      auto* test_encoder = static_cast<TestAudioEncoder*>(encoder.get());
      EXPECT_EQ(test_encoder->codec, c.encoder);
      EXPECT_EQ(test_encoder->payload_type, 96);
    }
    // Every registered decoder entry has a maker, so support and a non-null decoder must agree.
    EXPECT_EQ(decoders_->IsSupportedDecoder(c.format), c.decoder != nullptr);
    std::unique_ptr<AudioDecoder> decoder = decoders_->MakeAudioDecoder(c.format, pair);
    if (c.decoder == nullptr) {
      EXPECT_EQ(decoder, nullptr);
    } else {
      ASSERT_NE(decoder, nullptr);
      auto* test_decoder = static_cast<TestAudioDecoder*>(decoder.get());
      EXPECT_EQ(test_decoder->codec, c.decoder);
      EXPECT_EQ(test_decoder->pair_id, pair);
    }
  }
}

TEST_F(BuiltinAudioFactoriesTest, FactoriesKeepTheCodecsTheyWereMadeWith) {
  // Clearing G.711 after encoders_ was made leaves encoders_ answering PCMU from its copy, while a
  // factory made afterwards lacks G.711; no other slot's parser takes PCMU, so it gets no answer.
  RegisterBuiltinAudioEncoder(BuiltinAudioCodec::kG711, {});
  EXPECT_TRUE(encoders_->QueryAudioEncoder(SdpAudioFormat("PCMU", 8000, 1)));
  rtc::scoped_refptr<AudioEncoderFactory> later = CreateAudioEncoderFactoryOverRegisteredCodecs();
  EXPECT_FALSE(later->QueryAudioEncoder(SdpAudioFormat("PCMU", 8000, 1)));
  EXPECT_EQ(later->GetSupportedEncoders().size(), 5u);  // opus, 2 x iSAC, G.722, iLBC
}

}  // namespace
}  // namespace vrtc
