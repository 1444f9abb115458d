/*
 * Tests the G.722 encoder and decoders against each other: the encoder's packet sizes, timestamps
 * and bitrates, and Reset on both sides. The two- and three-channel nibble layouts are checked
 * byte by byte against mono encodings of each channel, and stereo decoding against mono decoding.
 * Further tests cover a frame refusing a short output, odd stereo payloads, payload splitting, and
 * a tone's round trip measured by its signal-to-noise ratio. Tones and EncodeAll build the audio
 * and feed it in 10 ms blocks.
 */
#include <math.h>
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/legacy_encoded_audio_frame.h"
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"
#include "modules/audio_coding/codecs/g722/audio_encoder_g722.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

// `blocks` 10 ms blocks of interleaved 16 kHz audio: a different tone per
// channel.
std::vector<int16_t> Tones(size_t blocks, size_t channels) {
  // 160 samples per 10 ms block per channel at 16 kHz.
  std::vector<int16_t> audio(blocks * 160 * channels);
  // Channel c plays 440 + 700c Hz, e.g. 440 and 1140 Hz for stereo, at amplitude 9000.
  for (size_t i = 0; i < blocks * 160; ++i)
    for (size_t c = 0; c < channels; ++c)
      audio[i * channels + c] = static_cast<int16_t>(
          9000 * sin(2 * M_PI * (440.0 + 700.0 * static_cast<double>(c)) * i / 16000.0));
  return audio;
}

rtc::Buffer EncodeAll(AudioEncoderG722Impl* encoder, const std::vector<int16_t>& audio,
                      uint32_t first_timestamp) {
  const size_t block = 160 * encoder->NumChannels();
  rtc::Buffer out;
  // Each 10 ms block advances the timestamp by 80, one block of the encoder's 8000 Hz RTP clock;
  // the infos are ignored, since the bytes pile up in `out`.
  for (size_t k = 0; k * block < audio.size(); ++k)
    encoder->Encode(first_timestamp + static_cast<uint32_t>(k * 80),
                    absl::MakeConstSpan(audio.data() + k * block, block), &out);
  return out;
}

TEST(AudioEncoderG722Test, TwentyMsPacketsOfOneCodewordPerTwoSamples) {
  AudioEncoderG722Config config;
  AudioEncoderG722Impl encoder(config, 9);
  EXPECT_EQ(16000, encoder.SampleRateHz());
  EXPECT_EQ(8000, encoder.RtpTimestampRateHz());
  EXPECT_EQ(64000, encoder.GetTargetBitrate());
  // The default config is 20 ms, i.e. two blocks per packet.
  EXPECT_EQ(2u, encoder.Num10MsFramesInNextPacket());
  const std::vector<int16_t> audio = Tones(2, 1);
  rtc::Buffer packet;
  AudioEncoder::EncodedInfo info =
      encoder.Encode(500, absl::MakeConstSpan(audio.data(), 160), &packet);
  // The first block fills only half the packet, so nothing is emitted.
  EXPECT_EQ(0u, info.encoded_bytes);
  info = encoder.Encode(580, absl::MakeConstSpan(audio.data() + 160, 160), &packet);
  // 320 samples at one byte per two samples give 160 bytes, stamped with the first block's
  // timestamp 500.
  EXPECT_EQ(160u, info.encoded_bytes);
  EXPECT_EQ(500u, info.encoded_timestamp);
  EXPECT_EQ(9, info.payload_type);
  EXPECT_EQ(AudioEncoder::CodecType::kG722, info.encoder_type);

  AudioEncoderG722Config stereo;
  stereo.num_channels = 2;
  // Two channels double the 64 kbit/s target.
  EXPECT_EQ(128000, AudioEncoderG722Impl(stereo, 9).GetTargetBitrate());
}

TEST(AudioEncoderG722Test, ResetMidPacketDropsTheCollectedBlocks) {
  AudioEncoderG722Config config;
  config.frame_size_ms = 30;
  AudioEncoderG722Impl encoder(config, 9);
  const std::vector<int16_t> audio = Tones(3, 1);
  const auto block = [&](int k) { return absl::MakeConstSpan(audio.data() + 160 * k, 160); };
  rtc::Buffer dropped;
  encoder.Encode(0, block(0), &dropped);
  encoder.Encode(80, block(1), &dropped);
  encoder.Reset();
  rtc::Buffer packet;
  // After Reset the count starts again at zero, so two more blocks emit nothing even though two
  // had been collected before.
  EXPECT_EQ(0u, encoder.Encode(1000, block(0), &packet).encoded_bytes);
  EXPECT_EQ(0u, encoder.Encode(1080, block(1), &packet).encoded_bytes);
  const AudioEncoder::EncodedInfo info = encoder.Encode(1160, block(2), &packet);
  // Three blocks make 480 samples and 240 bytes, stamped 1000 rather than the dropped blocks' 0.
  EXPECT_EQ(240u, info.encoded_bytes);
  EXPECT_EQ(1000u, info.encoded_timestamp);
  // The same as a fresh encoder's packet: nothing of the dropped blocks
  // remains in the state.
  AudioEncoderG722Impl fresh(config, 9);
  EXPECT_EQ(EncodeAll(&fresh, audio, 1000), packet);
}

TEST(AudioG722Test, StereoDecodesAsEachChannelAlone) {
  AudioEncoderG722Config config;
  config.num_channels = 2;
  AudioEncoderG722Impl stereo_encoder(config, 9);
  const std::vector<int16_t> audio = Tones(2, 2);
  const rtc::Buffer payload = EncodeAll(&stereo_encoder, audio, 0);
  // 2 blocks × 160 samples × 2 channels / 2 samples per byte = 320 bytes.
  ASSERT_EQ(320u, payload.size());

  // Each channel through a mono encoder and decoder.
  std::vector<std::vector<int16_t>> mono_decoded(2);
  std::vector<rtc::Buffer> mono_payloads(2);
  for (size_t c = 0; c < 2; ++c) {
    std::vector<int16_t> channel(320);
    // Picks channel c out of the interleaved audio.
    for (size_t i = 0; i < 320; ++i) channel[i] = audio[2 * i + c];
    AudioEncoderG722Impl mono_encoder(AudioEncoderG722Config(), 9);
    mono_payloads[c] = EncodeAll(&mono_encoder, channel, 0);
    ASSERT_EQ(160u, mono_payloads[c].size());
    AudioDecoderG722Impl mono_decoder;
    mono_decoded[c].resize(320);
    AudioDecoder::SpeechType type;
    // 160 bytes decode to 320 samples; 640 is the room in bytes.
    ASSERT_EQ(320, mono_decoder.Decode(mono_payloads[c].data(), 160, 16000, 640,
                                       mono_decoded[c].data(), &type));
  }
  // The stereo layout: high nibbles of left and right, then low nibbles.
  for (size_t i = 0; i < 160; ++i) {
    // Byte 2i pairs the high nibbles of both channels' codeword i, and byte 2i+1 pairs their low
    // nibbles.
    EXPECT_EQ((mono_payloads[0][i] & 0xF0) | (mono_payloads[1][i] >> 4), payload[2 * i]);
    EXPECT_EQ(((mono_payloads[0][i] & 0x0F) << 4) | (mono_payloads[1][i] & 0x0F),
              payload[2 * i + 1]);
  }

  AudioDecoderG722StereoImpl decoder;
  EXPECT_EQ(2u, decoder.Channels());
  // The stereo decoder has no PacketDuration, so the base class reports kNotImplemented.
  EXPECT_EQ(AudioDecoder::kNotImplemented, decoder.PacketDuration(payload.data(), payload.size()));
  auto frames = decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 0);
  // 320 bytes at 16 bytes per ms are 20 ms, no more than one chunk, so the payload stays whole.
  ASSERT_EQ(1u, frames.size());
  std::vector<int16_t> decoded(640);
  auto result = frames[0].frame->Decode(absl::MakeSpan(decoded));
  ASSERT_TRUE(result);
  // 640 interleaved samples, 320 per channel.
  ASSERT_EQ(640u, result->num_decoded_samples);
  for (size_t i = 0; i < 320; ++i) {
    // Equal samples show that the split and the separate channel states reproduce mono decoding
    // exactly.
    EXPECT_EQ(mono_decoded[0][i], decoded[2 * i]) << i;
    EXPECT_EQ(mono_decoded[1][i], decoded[2 * i + 1]) << i;
  }
}

TEST(AudioEncoderG722Test, ThreeChannelsInterleaveHighThenLowNibbles) {
  AudioEncoderG722Config config;
  config.num_channels = 3;
  config.frame_size_ms = 10;
  AudioEncoderG722Impl encoder(config, 9);
  const std::vector<int16_t> audio = Tones(1, 3);
  const rtc::Buffer payload = EncodeAll(&encoder, audio, 0);
  // 80 codewords per channel for 10 ms, times three channels.
  ASSERT_EQ(240u, payload.size());
  std::vector<rtc::Buffer> mono(3);
  for (size_t c = 0; c < 3; ++c) {
    std::vector<int16_t> channel(160);
    for (size_t i = 0; i < 160; ++i) channel[i] = audio[3 * i + c];
    AudioEncoderG722Config mono_config;
    mono_config.frame_size_ms = 10;
    AudioEncoderG722Impl mono_encoder(mono_config, 9);
    mono[c] = EncodeAll(&mono_encoder, channel, 0);
  }
  // Nibbles H0 H1 H2 L0 L1 L2 in pairs.
  for (size_t i = 0; i < 80; ++i) {
    // The middle byte straddles codewords: channel 2's high nibble with channel 0's low nibble.
    EXPECT_EQ((mono[0][i] & 0xF0) | (mono[1][i] >> 4), payload[3 * i]);
    EXPECT_EQ((mono[2][i] & 0xF0) | (mono[0][i] & 0x0F), payload[3 * i + 1]);
    EXPECT_EQ(((mono[1][i] & 0x0F) << 4) | (mono[2][i] & 0x0F), payload[3 * i + 2]);
  }
}

TEST(AudioG722Test, StereoFrameRefusesAShortOutput) {
  // The stereo decoder cannot tell a payload's duration, so only the frame's
  // own bound keeps it within the output.
  AudioDecoderG722StereoImpl decoder;
  // 320 stereo bytes bound the frame at 320 × 16 × 2 / 16 = 640 samples.
  auto frames = decoder.ParsePayload(rtc::Buffer(std::vector<uint8_t>(320, 0x3C).data(), 320), 0);
  ASSERT_EQ(1u, frames.size());
  std::vector<int16_t> output(640, 99);
  // 639 samples fall short of the bound, so the frame refuses before the decoder runs.
  EXPECT_FALSE(frames[0].frame->Decode(absl::MakeSpan(output.data(), 639)));
  // The untouched 99 shows nothing was written.
  EXPECT_EQ(99, output[0]);
}

TEST(AudioG722Test, StereoOddPayloadDecodesThePairedBytesOnly) {
  AudioDecoderG722StereoImpl decoder;
  const std::vector<uint8_t> payload = {0x12, 0x34, 0x56, 0x78, 0x9A};
  std::vector<int16_t> output(12, 7);
  AudioDecoder::SpeechType type;
  // Five bytes give two pairs, 4 samples per channel and 8 in all; 24 is the room in bytes for 12
  // samples.
  EXPECT_EQ(8, decoder.Decode(payload.data(), payload.size(), 16000, 24, output.data(), &type));
  EXPECT_EQ(AudioDecoder::kSpeech, type);
  // The odd fifth byte is not decoded, so the last four samples keep their 7.
  for (size_t i = 8; i < 12; ++i) EXPECT_EQ(7, output[i]);
}

TEST(AudioG722Test, MonoDurationsAndSplits) {
  AudioDecoderG722Impl decoder;
  const std::vector<uint8_t> bytes(800, 0xA5);
  // Two samples per byte.
  EXPECT_EQ(320, decoder.PacketDuration(bytes.data(), 160));
  EXPECT_FALSE(decoder.HasDecodePlc());
  struct Case {
    size_t bytes;
    size_t frames;
    size_t frame_bytes;
    uint32_t step;
  };
  // Mono chunks are 160 bytes (20 ms). 240 bytes is under twice that and stays whole; 480 halves
  // once into two 240-byte frames 480 timestamps apart; 800 halves twice into four 200-byte frames
  // of 25 ms, 400 apart.
  for (const Case& c : {Case{240, 1, 240, 0}, Case{480, 2, 240, 480}, Case{800, 4, 200, 400}}) {
    auto frames = decoder.ParsePayload(rtc::Buffer(bytes.data(), c.bytes), 100);
    ASSERT_EQ(c.frames, frames.size()) << c.bytes;
    for (size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(100 + k * c.step, frames[k].timestamp);
      EXPECT_EQ(c.frame_bytes,
                static_cast<const LegacyEncodedAudioFrame*>(frames[k].frame.get())->payload().size());
      // Each frame's duration is two samples per byte of its own payload.
      EXPECT_EQ(2 * c.frame_bytes, frames[k].frame->Duration());
    }
  }
}

TEST(AudioG722Test, EncodesAndDecodesATone) {
  AudioEncoderG722Impl encoder(AudioEncoderG722Config(), 9);
  const std::vector<int16_t> audio = Tones(50, 1);
  const rtc::Buffer payload = EncodeAll(&encoder, audio, 0);
  // 50 blocks are 8000 samples, hence 4000 bytes.
  ASSERT_EQ(4000u, payload.size());
  AudioDecoderG722Impl decoder;
  std::vector<int16_t> decoded(8000);
  AudioDecoder::SpeechType type;
  // 16000 bytes of room hold exactly the 8000 samples.
  ASSERT_EQ(8000, decoder.Decode(payload.data(), payload.size(), 16000, 16000, decoded.data(),
                                 &type));
  // The codec's QMF pair delays by 22 samples; after the adaptation settles,
  // the tone comes back close to the input.
  double signal = 0, noise = 0;
  // Skips the first 2000 samples (125 ms) and compares each output sample with the input 22
  // samples earlier.
  for (size_t i = 2000; i < 8000; ++i) {
    signal += static_cast<double>(audio[i - 22]) * audio[i - 22];
    const double e = static_cast<double>(audio[i - 22]) - decoded[i];
    noise += e * e;
  }
  // The signal-to-noise ratio, in dB, must exceed 25.
  EXPECT_GT(10 * log10(signal / noise), 25.0);
  // Reset brings back the initial state: the same payload decodes the same.
  decoder.Reset();
  std::vector<int16_t> again(8000);
  decoder.Decode(payload.data(), payload.size(), 16000, 16000, again.data(), &type);
  // Equal output after Reset shows the decoder carries nothing over from the first pass.
  EXPECT_EQ(decoded, again);
}

}  // namespace
}  // namespace vrtc
