/*
 * Checks that, after registration, the generic factories list "opus" but not "multiopus", and that
 * they build the single-stream coders for opus formats and the multi-channel coders for a
 * six-channel multiopus format. It also checks that a stereo flag other than "1" makes the decoder
 * format unsupported.
 */
#include "modules/audio_coding/codecs/opus/opus_codec_registration.h"

#include <memory>

#include <gtest/gtest.h>

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

namespace vrtc {
namespace {

TEST(OpusCodecRegistrationTest, FactoriesMakeOpusAndMultiChannelOpus) {
  // Registering before creating the factories means the test does not depend on the factories
  // registering the codecs themselves.
  RegisterOpusAudioCodecs();
  auto encoders = CreateAudioEncoderFactoryOverRegisteredCodecs();
  auto decoders = CreateAudioDecoderFactoryOverRegisteredCodecs();

  bool advertised = false;
  for (const AudioCodecSpec& spec : encoders->GetSupportedEncoders()) {
    advertised |= spec.format.name == "opus";
    // The multiopus entries set no append_supported_specs, so that name must never appear in the
    // list.
    EXPECT_NE("multiopus", spec.format.name);
  }
  EXPECT_TRUE(advertised);

  std::unique_ptr<AudioEncoder> opus =
      encoders->MakeAudioEncoder(111, {"opus", 48000, 2, {{"stereo", "1"}}}, absl::nullopt);
  ASSERT_NE(nullptr, opus);
  EXPECT_EQ(2u, opus->NumChannels());
  // The dynamic_cast checks that the factory built the concrete single-stream encoder and not just
  // any encoder.
  EXPECT_NE(nullptr, dynamic_cast<AudioEncoderOpusImpl*>(opus.get()));

  const SdpAudioFormat six("multiopus", 48000, 6,
                           {{"num_streams", "4"}, {"coupled_streams", "2"},
                            {"channel_mapping", "0,4,1,2,3,5"}});
  absl::optional<AudioCodecInfo> info = encoders->QueryAudioEncoder(six);
  ASSERT_TRUE(info);
  // 192000 is six channels times the 32000 per channel that DefaultBitratePerChannel gives for
  // rates above 16000 Hz.
  EXPECT_EQ(192000, info->default_bitrate_bps);
  EXPECT_FALSE(info->supports_network_adaption);
  EXPECT_NE(nullptr, dynamic_cast<AudioEncoderMultiChannelOpusImpl*>(
                         encoders->MakeAudioEncoder(112, six, absl::nullopt).get()));
  EXPECT_NE(nullptr, dynamic_cast<AudioDecoderMultiChannelOpusImpl*>(
                         decoders->MakeAudioDecoder(six, absl::nullopt).get()));

  // Plain Opus is tried first, multistream parameters or not.
  const SdpAudioFormat plain("opus", 48000, 2,
                             {{"num_streams", "1"}, {"coupled_streams", "1"},
                              {"channel_mapping", "0,1"}});
  // Even with num_streams, coupled_streams and channel_mapping present, an "opus" format yields
  // the single-stream decoder.
  EXPECT_NE(nullptr, dynamic_cast<AudioDecoderOpusImpl*>(
                         decoders->MakeAudioDecoder(plain, absl::nullopt).get()));
  // A stereo value of "yes" rather than "1" makes the whole format unsupported for decoding.
  EXPECT_FALSE(decoders->IsSupportedDecoder({"opus", 48000, 2, {{"stereo", "yes"}}}));
}

}  // namespace
}  // namespace vrtc
