// The built-in factories with every codec registered: what each entry
// accepts, advertises and builds. Its own process, so that the first factory
// made here is the first of the process: nothing registers the codecs
// before the public factory calls do.
#include "modules/audio_coding/codecs/builtin_audio_codec_registration.h"

#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

class BuiltinCodecsTest : public ::testing::Test {
 protected:
  BuiltinCodecsTest() {
    encoders_ = CreateBuiltinAudioEncoderFactory();
    decoders_ = CreateBuiltinAudioDecoderFactory();
    RegisterBuiltinAudioCodecs();  // a later call changes nothing
  }
  rtc::scoped_refptr<AudioEncoderFactory> encoders_;
  rtc::scoped_refptr<AudioDecoderFactory> decoders_;
};

// The first factories of a fresh process, made with no start-up call, know
// the codecs: Opus, G.711 and G.722 encoders and decoders, from both kinds
// of factory the process can make first.
TEST(BuiltinCodecsFreshProcessTest, FirstFactoriesKnowEveryCodec) {
  rtc::scoped_refptr<AudioDecoderFactory> decoders = CreateBuiltinAudioDecoderFactory();
  rtc::scoped_refptr<AudioEncoderFactory> encoders = CreateBuiltinAudioEncoderFactory();
  EXPECT_EQ(decoders->GetSupportedDecoders().size(), encoders->GetSupportedEncoders().size() + 1)
      << "every advertised codec has an encoder but iLBC";
  for (const SdpAudioFormat& format :
       {SdpAudioFormat("opus", 48000, 2), SdpAudioFormat("PCMU", 8000, 1),
        SdpAudioFormat("G722", 8000, 1)}) {
    EXPECT_NE(nullptr, encoders->MakeAudioEncoder(111, format, absl::nullopt)) << format.ToString();
    EXPECT_NE(nullptr, decoders->MakeAudioDecoder(format, absl::nullopt)) << format.ToString();
  }
}

TEST_F(BuiltinCodecsTest, DecoderEntriesAcceptWhatTheyShould) {
  const struct {
    SdpAudioFormat format;
    bool supported;
    size_t channels;
  } cases[] = {
      {{"pcmu", 8000, 2}, true, 2},
      {{"PCMU", 16000, 1}, false, 0},
      {{"PCMA", 8000, 1}, true, 1},
      {{"G722", 8000, 2}, true, 2},
      {{"G722", 8000, 3}, false, 0},
      {{"L16", 44100, 1}, false, 0},
      {{"L16", 32000, 2}, true, 2},
      {{"ISAC", 32000, 1}, true, 1},
      {{"ISAC", 16000, 2}, false, 0},
      {{"ILBC", 8000, 1}, true, 1},
      // Channel counts come from the remote description: 24 at most.
      {{"PCMA", 8000, 24}, true, 24},
      {{"PCMA", 8000, 25}, false, 0},
      {{"L16", 48000, 24}, true, 24},
      {{"L16", 48000, 4000000000u}, false, 0},
      {{"PCMU", 8000, 0}, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.supported, decoders_->IsSupportedDecoder(c.format)) << c.format.ToString();
    std::unique_ptr<AudioDecoder> decoder = decoders_->MakeAudioDecoder(c.format, absl::nullopt);
    EXPECT_EQ(c.supported, decoder != nullptr) << c.format.ToString();
    if (decoder) {
      EXPECT_EQ(c.channels, decoder->Channels()) << c.format.ToString();
    }
  }
}

TEST_F(BuiltinCodecsTest, EncoderEntriesReadPtimeAndAnswerQueries) {
  const struct {
    SdpAudioFormat format;
    size_t frames_per_packet;  // 0: refused
  } cases[] = {
      {{"PCMA", 8000, 1, {{"ptime", "35"}}}, 3},
      {{"PCMA", 8000, 1, {{"ptime", "5"}}}, 1},
      {{"PCMA", 8000, 1, {{"ptime", "abc"}}}, 2},
      {{"G722", 8000, 3}, 2},
      {{"L16", 44100, 1}, 0},
      {{"L16", 48000, 2, {{"ptime", "70"}}}, 6},
      {{"ISAC", 32000, 1, {{"ptime", "60"}}}, 3},
      {{"ISAC", 16000, 1, {{"ptime", "60"}}}, 6},
      {{"ILBC", 8000, 1}, 0},
      {{"G722", 8000, 24}, 2},
      {{"G722", 8000, 25}, 0},
      {{"G722", 8000, 2000000000}, 0},
      {{"PCMU", 8000, 25}, 0},
      {{"L16", 16000, 100}, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<AudioEncoder> encoder = encoders_->MakeAudioEncoder(96, c.format, absl::nullopt);
    EXPECT_EQ(c.frames_per_packet != 0, encoder != nullptr) << c.format.ToString();
    EXPECT_EQ(c.frames_per_packet != 0, encoders_->QueryAudioEncoder(c.format).has_value())
        << c.format.ToString();
    if (encoder) {
      EXPECT_EQ(c.frames_per_packet, encoder->Num10MsFramesInNextPacket()) << c.format.ToString();
    }
  }
  const absl::optional<AudioCodecInfo> g722 = encoders_->QueryAudioEncoder({"G722", 8000, 3});
  ASSERT_TRUE(g722);
  EXPECT_EQ(192000, g722->default_bitrate_bps);
  EXPECT_EQ(3u, g722->num_channels);
}

// Multi-channel Opus layouts libopus refuses give no codec; the first one
// stopped the process in the encoder's constructor.
TEST_F(BuiltinCodecsTest, MultiChannelOpusLayoutsLibopusRefusesGiveNoCodec) {
  const SdpAudioFormat formats[] = {
      {"multiopus",
       48000,
       0,
       {{"maxaveragebitrate", "3"}, {"num_streams", "0"}, {"coupled_streams", "0"}}},
      {"multiopus", 48000, 1, {{"num_streams", "0"}, {"coupled_streams", "0"},
                               {"channel_mapping", "255"}}},
  };
  for (const SdpAudioFormat& format : formats) {
    EXPECT_EQ(nullptr, encoders_->MakeAudioEncoder(100, format, absl::nullopt))
        << format.ToString();
    EXPECT_EQ(nullptr, decoders_->MakeAudioDecoder(format, absl::nullopt)) << format.ToString();
  }
  // The same channels as one stream work.
  const SdpAudioFormat one_stream(
      "multiopus", 48000, 1, {{"num_streams", "1"}, {"coupled_streams", "0"},
                              {"channel_mapping", "0"}});
  EXPECT_NE(nullptr, encoders_->MakeAudioEncoder(100, one_stream, absl::nullopt));
  EXPECT_NE(nullptr, decoders_->MakeAudioDecoder(one_stream, absl::nullopt));
}

TEST_F(BuiltinCodecsTest, AdvertisedDecodersInOrder) {
  std::vector<std::string> listed;
  for (const AudioCodecSpec& spec : decoders_->GetSupportedDecoders()) {
    listed.push_back(spec.format.name + "/" + std::to_string(spec.format.clockrate_hz));
  }
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ("opus/48000", listed[0]);
  EXPECT_EQ((std::vector<std::string>{"ISAC/16000", "ISAC/32000", "G722/8000", "ILBC/8000",
                                      "PCMU/8000", "PCMA/8000"}),
            std::vector<std::string>(listed.end() - 6, listed.end()));
}

}  // namespace
}  // namespace vrtc
