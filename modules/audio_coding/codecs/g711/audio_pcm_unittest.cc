/*
 * Exercises the PCM encoders and decoders end to end. Encoders gather 10 ms blocks into packets
 * stamped with the first block's timestamp. L16 writes interleaved big-endian samples that the
 * decoder restores, and bitrates and config checks follow from rate, sample width and channels.
 * The G.711 per-sample conversions are checked at silence, at overload and for every code. Decoder
 * tests cover how ParsePayload cuts long payloads into timestamped frames, how PacketDuration
 * counts samples per channel, and that Decode refuses an output span too small for the payload
 * without writing to it.
 */
#include <stdint.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "modules/audio_coding/codecs/g711/legacy_encoded_audio_frame.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

// Each value is computed in int and then narrowed to int16_t; the calls here stay in range, e.g.
// Ramp(80, -4000, 100) runs from -4000 to 3900.
std::vector<int16_t> Ramp(size_t n, int16_t start, int16_t step) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + static_cast<int>(i) * step);
  return v;
}

TEST(AudioEncoderPcmTest, CollectsBlocksAndStampsThePacketWithTheFirst) {
  // The default PCMU config is 20 ms mono at 8000 Hz, so a packet needs two 80-sample blocks and
  // carries 160 one-byte codes.
  AudioEncoderPcmU::Config config;
  config.payload_type = 0;
  AudioEncoderPcmU encoder(config);
  rtc::Buffer packet;
  const std::vector<int16_t> block = Ramp(80, -4000, 100);
  // The first block fills only half the packet, so nothing is written and no bytes are reported.
  AudioEncoder::EncodedInfo info = encoder.Encode(1000, block, &packet);
  EXPECT_EQ(0u, info.encoded_bytes);
  EXPECT_EQ(0u, packet.size());
  info = encoder.Encode(1080, block, &packet);
  EXPECT_EQ(160u, info.encoded_bytes);
  // The packet is stamped with the first block's timestamp (1000), not with the 1080 passed
  // alongside the block that completed it.
  EXPECT_EQ(1000u, info.encoded_timestamp);
  EXPECT_EQ(0, info.payload_type);
  EXPECT_EQ(AudioEncoder::CodecType::kPcmU, info.encoder_type);
  EXPECT_TRUE(info.speech);
  ASSERT_EQ(160u, packet.size());
  // Both halves hold the same block, so each byte must match the per-sample mu-law conversion at
  // the same position in either half.
  for (size_t i = 0; i < 80; ++i) {
    EXPECT_EQ(g711::LinearToMuLaw(block[i]), packet[i]);
    EXPECT_EQ(g711::LinearToMuLaw(block[i]), packet[80 + i]);
  }
  // Reset drops the collected block: the next packet starts afresh.
  encoder.Encode(2000, block, &packet);
  // The block buffered at timestamp 2000 is discarded here; if it were kept, the next call would
  // complete a packet stamped 2000 instead of 3000.
  encoder.Reset();
  info = encoder.Encode(3000, block, &packet);
  EXPECT_EQ(0u, info.encoded_bytes);
  info = encoder.Encode(3080, block, &packet);
  EXPECT_EQ(3000u, info.encoded_timestamp);
}

TEST(AudioEncoderPcmTest, StereoL16IsBigEndianAndInterleaved) {
  // L16 defaults to 10 ms frames, so one 48 kHz stereo block of 480 samples per channel (960
  // interleaved values, 1920 bytes) completes a packet at once.
  AudioEncoderPcm16B::Config config;
  config.sample_rate_hz = 48000;
  config.num_channels = 2;
  AudioEncoderPcm16B encoder(config);
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < 480; ++i) {
    block[2 * i] = static_cast<int16_t>(0x0102 + i);       // left
    // Right-channel values are negative to check that two's-complement samples keep their bit
    // pattern when split into bytes.
    block[2 * i + 1] = static_cast<int16_t>(-0x0304 - i);  // right
  }
  rtc::Buffer packet;
  const AudioEncoder::EncodedInfo info = encoder.Encode(7, block, &packet);
  ASSERT_EQ(1920u, info.encoded_bytes);
  EXPECT_EQ(7u, info.encoded_timestamp);
  // L16 has no codec type of its own and reports kOther.
  EXPECT_EQ(AudioEncoder::CodecType::kOther, info.encoder_type);
  for (size_t i = 0; i < 960; ++i) {
    const uint16_t s = static_cast<uint16_t>(block[i]);
    // Each sample's high byte comes first, then its low byte, at 2 * i in interleaved order.
    EXPECT_EQ(s >> 8, packet[2 * i]) << i;
    EXPECT_EQ(s & 0xFF, packet[2 * i + 1]) << i;
  }
  // And back through the decoder.
  AudioDecoderPcm16B decoder(48000, 2);
  // The decoder gets its own copy of the packet bytes as the payload, timestamped 0, and must
  // return it as a single frame.
  auto frames = decoder.ParsePayload(rtc::Buffer(packet.data(), packet.size()), 0);
  ASSERT_EQ(1u, frames.size());
  std::vector<int16_t> decoded(960);
  auto result = frames[0].frame->Decode(absl::MakeSpan(decoded));
  ASSERT_TRUE(result);
  EXPECT_EQ(960u, result->num_decoded_samples);
  EXPECT_EQ(block, decoded);
}

TEST(AudioEncoderPcmTest, RatesFollowSampleWidthRateAndChannels) {
  AudioEncoderPcmA::Config pcma;
  pcma.num_channels = 2;
  // Bitrate is rate times channels times eight bits per byte of sample: 8000 * 2 * 8 = 128000 for
  // stereo PCMA, 8000 * 1 * 8 = 64000 for mono PCMU.
  EXPECT_EQ(128000, AudioEncoderPcmA(pcma).GetTargetBitrate());
  AudioEncoderPcmU::Config pcmu;
  EXPECT_EQ(64000, AudioEncoderPcmU(pcmu).GetTargetBitrate());
  AudioEncoderPcm16B::Config l16;
  l16.sample_rate_hz = 16000;
  AudioEncoderPcm16B encoder(l16);
  // L16 at 16000 Hz mono gives 16000 * 1 * 16 = 256000; with the default 10 ms frame the next
  // packet is a single block.
  EXPECT_EQ(256000, encoder.GetTargetBitrate());
  EXPECT_EQ(16000, encoder.SampleRateHz());
  EXPECT_EQ(16000, encoder.RtpTimestampRateHz());
  EXPECT_EQ(1u, encoder.Num10MsFramesInNextPacket());
}

TEST(AudioEncoderPcmDeathTest, RefusesFramesThatAreNotWholeBlocks) {
  AudioEncoderPcmU::Config config;
  config.frame_size_ms = 25;
  // 25 ms is two and a half 10 ms blocks, so constructing the encoder must stop the program with
  // this message.
  EXPECT_DEATH(AudioEncoderPcmU{config}, "Frame size must be an integer multiple of 10 ms.");
  AudioEncoderPcm16B::Config l16;
  l16.sample_rate_hz = 0;
  // A zero sample rate is refused by the L16 config check with its own message.
  EXPECT_DEATH(AudioEncoderPcm16B{l16}, "Sample rate must be larger than 0 Hz");
}

TEST(G711ConversionTest, SilenceCodes) {
  EXPECT_EQ(0xFF, g711::LinearToMuLaw(0));
  EXPECT_EQ(0, g711::MuLawToLinear(0xFF));
  EXPECT_EQ(0xD5, g711::LinearToALaw(0));
  // A-law has no code for exact zero: its silence code decodes to 8.
  EXPECT_EQ(8, g711::ALawToLinear(0xD5));
  // Overload codes at both ends.
  EXPECT_EQ(0x80, g711::LinearToMuLaw(32767));
  EXPECT_EQ(0x00, g711::LinearToMuLaw(-32768));
  EXPECT_EQ(0xAA, g711::LinearToALaw(32767));
  EXPECT_EQ(0x2A, g711::LinearToALaw(-32768));
}

TEST(G711ConversionTest, EveryCodeDecodesToAValueThatEncodesBackToIt) {
  for (int code = 0; code < 256; ++code) {
    const uint8_t c = static_cast<uint8_t>(code);
    // mu-law has two codes for zero (0x7F and 0xFF); 0 encodes to 0xFF.
    if (c != 0x7F) {
      EXPECT_EQ(c, g711::LinearToMuLaw(g711::MuLawToLinear(c))) << code;
    }
    // Every A-law code, the silence code 0xD5 included, must survive the round trip.
    EXPECT_EQ(c, g711::LinearToALaw(g711::ALawToLinear(c))) << code;
  }
}

// One ParsePayload expectation: the input size in bytes, the byte size of each expected frame in
// order, and the timestamp step between consecutive frames.
struct SplitCase {
  size_t payload_bytes;
  std::vector<size_t> frame_bytes;
  uint32_t timestamp_step;
};

TEST(LegacyEncodedAudioFrameTest, SplitsPayloadsIntoTwentyToFortyMs) {
  // PCMU mono: 8 bytes and 8 timestamps per ms.
  const SplitCase cases[] = {
      {160, {160}, 0},
      {312, {312}, 0},  // 39 ms stays whole
      {320, {160, 160}, 160},
      {480, {240, 240}, 240},
      {800, {200, 200, 200, 200}, 200},
      {330, {165, 165}, 165},
      {0, {0}, 0},
  };
  // Per the cases, payloads under 40 ms stay whole and longer ones are cut into equal frames of 20
  // to 40 ms: 60 ms gives two of 30 ms, 100 ms four of 25 ms, 330 bytes two of 165; an empty
  // payload still yields one empty frame.
  AudioDecoderPcmU decoder(1);
  for (const SplitCase& c : cases) {
    rtc::Buffer payload(c.payload_bytes);
    // Byte values are their index modulo 256, so a frame's first byte reveals the offset it was
    // cut from.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    auto results = decoder.ParsePayload(std::move(payload), 1000);
    ASSERT_EQ(c.frame_bytes.size(), results.size()) << c.payload_bytes;
    size_t offset = 0;
    for (size_t k = 0; k < results.size(); ++k) {
      // For mono PCMU one byte is one timestamp tick, so frame k starts at 1000 plus k times the
      // frame size.
      EXPECT_EQ(1000u + k * c.timestamp_step, results[k].timestamp) << c.payload_bytes;
      EXPECT_EQ(0, results[k].priority);
      const auto* frame = static_cast<const LegacyEncodedAudioFrame*>(results[k].frame.get());
      ASSERT_EQ(c.frame_bytes[k], frame->payload().size()) << c.payload_bytes;
      // Duration in samples equals payload bytes for mono PCMU.
      EXPECT_EQ(c.frame_bytes[k], frame->Duration());
      if (!frame->payload().empty()) {
        // The offset is truncated to 8 bits to match the index pattern written above, e.g. offset
        // 320 shows up as 64.
        EXPECT_EQ(static_cast<uint8_t>(offset), frame->payload()[0]);
      }
      offset += c.frame_bytes[k];
    }
  }
}

TEST(AudioDecoderPcmTest, DurationsCountSamplesPerChannel) {
  const std::vector<uint8_t> bytes(640, 0x55);
  // Duration is bytes divided by sample width times channels: 320 / (1 * 2) = 160 for stereo
  // G.711, 640 / (2 * 2) = 160 for stereo L16.
  EXPECT_EQ(160, AudioDecoderPcmU(2).PacketDuration(bytes.data(), 320));
  EXPECT_EQ(160, AudioDecoderPcmA(2).PacketDuration(bytes.data(), 320));
  EXPECT_EQ(160, AudioDecoderPcm16B(8000, 2).PacketDuration(bytes.data(), 640));
  // Zero channels give a duration of 0 rather than a division by zero.
  EXPECT_EQ(0, AudioDecoderPcmU(0).PacketDuration(bytes.data(), 320));
  EXPECT_EQ(0, AudioDecoderPcm16B(8000, 0).PacketDuration(bytes.data(), 640));
}

TEST(AudioDecoderPcmTest, AShortOutputGivesNoResultAndIsNotWritten) {
  AudioDecoderPcmU decoder(1);
  // 160 zero bytes of mono PCMU need exactly 160 output samples.
  auto frames = decoder.ParsePayload(rtc::Buffer(160), 0);
  ASSERT_EQ(1u, frames.size());
  std::vector<int16_t> output(170, 1234);
  // A span one sample short fails, and the loop below checks that none of the 170 sentinel values
  // was touched.
  EXPECT_FALSE(frames[0].frame->Decode(absl::MakeSpan(output.data(), 159)));
  for (int16_t s : output) EXPECT_EQ(1234, s);
  auto result = frames[0].frame->Decode(absl::MakeSpan(output.data(), 160));
  ASSERT_TRUE(result);
  EXPECT_EQ(160u, result->num_decoded_samples);
  EXPECT_EQ(AudioDecoder::kSpeech, result->speech_type);
  // Only the first 160 samples are written, so the sentinel just past them survives.
  EXPECT_EQ(1234, output[160]);
}

TEST(AudioDecoderPcmTest, OddStereoPayloadNeedsRoomForEveryByte) {
  // Three bytes of stereo PCMU are 1 sample per channel by duration, but the
  // decoder expands all three: an output of 2 must be refused.
  AudioDecoderPcmU decoder(2);
  const uint8_t payload[] = {1, 2, 3};
  auto frames = decoder.ParsePayload(rtc::Buffer(payload, sizeof(payload)), 0);
  ASSERT_EQ(1u, frames.size());
  std::vector<int16_t> output(3, 77);
  EXPECT_FALSE(frames[0].frame->Decode(absl::MakeSpan(output.data(), 2)));
  // The refused decode left even the third slot untouched.
  EXPECT_EQ(77, output[2]);
  auto result = frames[0].frame->Decode(absl::MakeSpan(output));
  ASSERT_TRUE(result);
  // All three bytes decode to one sample each, even though the per-channel duration is 1.
  EXPECT_EQ(3u, result->num_decoded_samples);
}

TEST(AudioDecoderPcmTest, L16IgnoresAnOddTrailingByte) {
  AudioDecoderPcm16B decoder(16000, 1);
  const uint8_t payload[] = {0x12, 0x34, 0xFF, 0xFE, 0x99};
  std::vector<int16_t> output(3, 0);
  AudioDecoder::SpeechType type;
  // Five bytes yield two samples; the odd trailing 0x99 is dropped.
  EXPECT_EQ(2, decoder.Decode(payload, sizeof(payload), 16000, 6, output.data(), &type));
  EXPECT_EQ(0x1234, output[0]);
  // 0xFF then 0xFE, read high byte first, is -2 as a signed 16-bit value.
  EXPECT_EQ(-2, output[1]);
  // Only two samples were written, so the third keeps its initial 0.
  EXPECT_EQ(0, output[2]);
}

}  // namespace
}  // namespace vrtc
