/*
 * Tests the templated iSAC encoder and decoder against TestIsacCore, a scripted core whose static
 * counters and switches let a test count instance creation, choose the decoded speech type and
 * force encode failures. The core keeps one byte per 10 ms block and emits them as a packet once
 * the blocks cover frame_size_ms. Decoding yields 160 samples per payload byte. The static state
 * lives for the whole test process, so tests read instance counts as deltas from a snapshot and
 * restore or use up any switch they set.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/audio_codecs/isac/audio_decoder_isac_t.h"
#include "api/audio_codecs/isac/audio_encoder_isac_t.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// A stand-in for the iSAC core with its functional operations: it collects
// 10 ms blocks until a frame is complete, then emits one byte per block
// (holding the block's first sample), and decodes a payload into 160 samples
// per byte. It records what the classes asked of it.
struct TestIsacCore {
  // Each field records what the classes last passed in, so tests can check that configuration
  // reached the core.
  struct instance_type {
    // Stays -1 until EncoderInit runs.
    int coding_mode = -1;
    int enc_rate = 0;
    int dec_rate = 0;
    int bit_rate = 0;
    int frame_size_ms = 0;
    // Both limits stay -1 unless the encoder passes one on.
    int max_payload = -1;
    int max_rate = -1;
    // The first sample byte of each block encoded since the last emitted packet.
    std::vector<uint8_t> pending;
    int decoder_resets = 0;
    int16_t error_code = 0;
    // Once set, every later EncodeBlock on this instance fails; only a newly created instance
    // starts clear.
    bool fail_encode = false;
  };
  // Goes up on Create and down on Free, so a value back at its earlier snapshot shows every core
  // was freed.
  static int live_instances;
  // Never goes down, so a rise shows that a new core was made, for example by Reset.
  static int created;
  // What the next decode answers as speech type; 0 leaves the preset alone.
  static int16_t next_speech_type;
  // How many coming EncodeBlock calls fail (the instance then keeps failing).
  static int fail_next_encodes;

  static int16_t Create(instance_type** inst) {
    *inst = new instance_type();
    ++live_instances;
    ++created;
    return 0;
  }
  static int16_t Free(instance_type* inst) {
    delete inst;
    --live_instances;
    return 0;
  }
  static int16_t EncoderInit(instance_type* inst, int mode) {
    inst->coding_mode = mode;
    return 0;
  }
  static int16_t SetEncSampRate(instance_type* inst, int rate) {
    inst->enc_rate = rate;
    return 0;
  }
  static int16_t SetDecSampRate(instance_type* inst, int rate) {
    inst->dec_rate = rate;
    return 0;
  }
  static int16_t Control(instance_type* inst, int bit_rate, int frame_size_ms) {
    inst->bit_rate = bit_rate;
    inst->frame_size_ms = frame_size_ms;
    return 0;
  }
  static int16_t SetMaxPayloadSize(instance_type* inst, int bytes) {
    inst->max_payload = bytes;
    return 0;
  }
  static int16_t SetMaxRate(instance_type* inst, int bps) {
    inst->max_rate = bps;
    return 0;
  }
  static int InputSampleRate(instance_type* inst) { return inst->enc_rate; }
  static int NextFrameSamples(instance_type* inst) {
    // For example, 30 ms at 16000 Hz gives 480 samples.
    return inst->frame_size_ms * inst->enc_rate / 1000;
  }
  static int EncodeBlock(instance_type* inst, const int16_t* audio, uint8_t* out) {
    if (fail_next_encodes > 0) {
      --fail_next_encodes;
      inst->fail_encode = true;
    }
    if (inst->fail_encode) {
      inst->error_code = 6410;
      return -1;
    }
    inst->pending.push_back(static_cast<uint8_t>(audio[0]));
    // With 60 ms frames, blocks one to five return 0 and the sixth makes the size 6, and 6 × 10 is
    // not below 60, so it emits 6 bytes.
    if (static_cast<int>(inst->pending.size()) * 10 < inst->frame_size_ms)
      return 0;
    // The caller's buffer must hold the pending bytes; this copy does not check its size.
    std::memcpy(out, inst->pending.data(), inst->pending.size());
    int bytes = static_cast<int>(inst->pending.size());
    inst->pending.clear();
    return bytes;
  }
  static void DecoderReset(instance_type* inst) { ++inst->decoder_resets; }
  static int DecodePacket(instance_type*, const uint8_t*, size_t len,
                          int16_t* decoded, int16_t* speech_type) {
    // A payload of 3 bytes fills 480 samples, so the caller must have that much room.
    for (size_t i = 0; i < 160 * len; ++i)
      decoded[i] = 1;
    // A zero switch leaves speech_type as the decoder set it, which lets the default mapping be
    // tested.
    if (next_speech_type != 0)
      *speech_type = next_speech_type;
    return static_cast<int>(160 * len);
  }
  // What DecodePacket writes for a payload of `len` bytes.
  static int DecodedSamples(const instance_type*, const uint8_t*, size_t len) {
    // An empty payload reports -1 instead of a length of zero.
    return len == 0 ? -1 : static_cast<int>(160 * len);
  }
  static int ConcealLoss(instance_type* inst, int16_t* decoded, size_t frames) {
    // Conceals at most two frames. For example, 5 frames at 16000 Hz give 2 × 480 = 960 samples,
    // and any other rate gives 960 per frame.
    size_t n = (frames < 2 ? frames : 2) * (inst->dec_rate == 16000 ? 480 : 960);
    std::memset(decoded, 0, n * sizeof(int16_t));
    return static_cast<int>(n);
  }
  static int16_t LastErrorCode(instance_type* inst) { return inst->error_code; }
};
// These are defined once and keep their values from one test to the next.
int TestIsacCore::live_instances = 0;
int TestIsacCore::created = 0;
int16_t TestIsacCore::next_speech_type = 0;
int TestIsacCore::fail_next_encodes = 0;

using Encoder = AudioEncoderIsacT<TestIsacCore>;
using Decoder = AudioDecoderIsacT<TestIsacCore>;

// Each row is one configuration and whether IsOk accepts it. Rejected rows sit one step past an
// accepted value, for example 32001 against 32000 bits/s, or 401 against 400 payload bytes at
// 16000 Hz.
TEST(AudioEncoderIsacTest, ConfigurationValidity) {
  struct Case {
    int rate, frame_ms, bit_rate, max_payload, max_rate;
    bool ok;
  } kCases[] = {
      {16000, 30, 32000, -1, -1, true},
      {16000, 60, 0, -1, -1, true},
      {16000, 45, 32000, -1, -1, false},
      {16000, 30, 9999, -1, -1, false},
      {16000, 30, 32001, -1, -1, false},
      {16000, 30, 32000, 400, 53400, true},
      {16000, 30, 32000, 401, -1, false},
      {16000, 30, 32000, 119, -1, false},
      {16000, 30, 32000, -1, 31999, false},
      {16000, 30, 32000, -1, 53401, false},
      {32000, 30, 56000, 600, 160000, true},
      {32000, 60, 32000, -1, -1, false},
      {32000, 30, 56001, -1, -1, false},
      {32000, 30, 32000, 601, -1, false},
      {48000, 30, 32000, -1, -1, false},
  };
  for (const Case& c : kCases) {
    Encoder::Config config;
    config.sample_rate_hz = c.rate;
    config.frame_size_ms = c.frame_ms;
    config.bit_rate = c.bit_rate;
    config.max_payload_size_bytes = c.max_payload;
    config.max_bit_rate = c.max_rate;
    EXPECT_EQ(config.IsOk(), c.ok) << c.rate << " " << c.frame_ms << " "
                                   << c.bit_rate << " " << c.max_payload << " "
                                   << c.max_rate;
  }
}

// With the default 16000 Hz, 60 ms frames give 6 blocks of 160 samples. A bit_rate of 0 is still
// expected to report a 32000 target.
TEST(AudioEncoderIsacTest, PacketCarriesTheFirstBlocksTimestamp) {
  Encoder::Config config;
  config.frame_size_ms = 60;
  config.bit_rate = 0;
  config.max_payload_size_bytes = 200;
  Encoder encoder(config);
  EXPECT_EQ(encoder.SampleRateHz(), 16000);
  EXPECT_EQ(encoder.NumChannels(), 1u);
  EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), 6u);
  EXPECT_EQ(encoder.Max10MsFramesInAPacket(), 6u);
  EXPECT_EQ(encoder.GetTargetBitrate(), 32000);

  rtc::Buffer out;
  std::vector<int16_t> block(160);
  for (int packet = 0; packet < 2; ++packet) {
    // The second packet starts 6 × 160 = 960 samples later, at 1960.
    const uint32_t first = 1000 + packet * 960;
    for (int i = 0; i < 5; ++i) {
      block[0] = static_cast<int16_t>(i);
      AudioEncoder::EncodedInfo info = encoder.Encode(first + 160 * i, block, &out);
      EXPECT_EQ(info.encoded_bytes, 0u);
    }
    block[0] = 5;
    AudioEncoder::EncodedInfo info = encoder.Encode(first + 800, block, &out);
    // The packet is one byte per block and carries the first block's timestamp, not that of the
    // block that completed it.
    EXPECT_EQ(info.encoded_bytes, 6u);
    EXPECT_EQ(info.encoded_timestamp, first);
    EXPECT_EQ(info.payload_type, 103);
    EXPECT_EQ(info.encoder_type, AudioEncoder::CodecType::kIsac);
  }
  // Encode appends to out, so two 6-byte packets give 12 bytes. The last byte is the sixth block's
  // first sample, 5.
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out[11], 5);
}

// At 32000 Hz the default 30 ms frame is 3 blocks.
TEST(AudioEncoderIsacTest, ConfigurationReachesTheCoreAndResetRecreatesIt) {
  const int live_before = TestIsacCore::live_instances;
  {
    Encoder::Config config;
    config.sample_rate_hz = 32000;
    config.bit_rate = 56000;
    config.max_bit_rate = 100000;
    config.payload_type = 104;
    Encoder encoder(config);
    EXPECT_EQ(encoder.SampleRateHz(), 32000);
    EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), 3u);
    const int created = TestIsacCore::created;
    // Reset frees the old core and creates a new one: created rises by one while the live count
    // stays the same.
    encoder.Reset();
    EXPECT_EQ(TestIsacCore::created, created + 1);
    EXPECT_EQ(TestIsacCore::live_instances, live_before + 1);
    EXPECT_EQ(encoder.GetTargetBitrate(), 56000);
  }
  // Leaving the scope destroys the encoder and its core.
  EXPECT_EQ(TestIsacCore::live_instances, live_before);
}

TEST(AudioEncoderIsacTest, FailedEncodeDropsThePacketAndGoesOn) {
  Encoder::Config config;
  // Default configuration, so each packet is 3 blocks.
  Encoder encoder(config);
  const int created = TestIsacCore::created;
  rtc::Buffer out;
  std::vector<int16_t> block(160, 9);
  EXPECT_EQ(encoder.Encode(0, block, &out).encoded_bytes, 0u);
  // The failing call uses up the switch, so later tests start with it at zero.
  TestIsacCore::fail_next_encodes = 1;
  AudioEncoder::EncodedInfo info = encoder.Encode(160, block, &out);
  EXPECT_EQ(info.encoded_bytes, 0u);
  // The pending first block is dropped along with the failed one, and nothing is written.
  EXPECT_EQ(out.size(), 0u);
  // A fresh core takes the next packet, with the timestamp of its first block.
  EXPECT_EQ(TestIsacCore::created, created + 1);
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(encoder.Encode(320 + 160 * i, block, &out).encoded_bytes, 0u);
  info = encoder.Encode(640, block, &out);
  EXPECT_EQ(info.encoded_bytes, 3u);
  // The new packet is made of the blocks at 320, 480 and 640 and takes the timestamp of the first
  // one.
  EXPECT_EQ(info.encoded_timestamp, 320u);
  EXPECT_EQ(out.size(), 3u);
}

TEST(AudioEncoderIsacDeathTest, InvalidConfigurationStops) {
  Encoder::Config config;
  config.max_bit_rate = 31999;
  // 31999 is one below the lowest max_bit_rate accepted at 16000 Hz, so the constructor's IsOk
  // check stops the process.
  EXPECT_DEATH(Encoder encoder(config), "config.IsOk\\(\\)");
}

TEST(AudioDecoderIsacTest, DecodesAndMapsSpeechType) {
  Decoder decoder(16000);
  EXPECT_EQ(decoder.SampleRateHz(), 16000);
  EXPECT_EQ(decoder.Channels(), 1u);
  EXPECT_FALSE(decoder.HasDecodePlc());
  const uint8_t payload[3] = {1, 2, 3};
  std::vector<int16_t> out(480);
  AudioDecoder::SpeechType type;
  // The size argument is in bytes: 480 samples × 2 = 960.
  EXPECT_EQ(decoder.Decode(payload, 3, 16000, out.size() * 2, out.data(), &type), 480);
  EXPECT_EQ(type, AudioDecoder::kSpeech);
  // The core tells the packet's length first: less room is refused.
  EXPECT_EQ(decoder.PacketDuration(payload, 3), 480);
  // 958 bytes is one sample short of 480, so the decode is refused.
  EXPECT_EQ(decoder.Decode(payload, 3, 16000, out.size() * 2 - 2, out.data(), &type), -1);
  struct Case {
    int16_t core_answer;
    AudioDecoder::SpeechType expected;
  } kCases[] = {{2, AudioDecoder::kComfortNoise}, {3, AudioDecoder::kSpeech},
                {1, AudioDecoder::kSpeech}};
  for (const Case& c : kCases) {
    TestIsacCore::next_speech_type = c.core_answer;
    decoder.Decode(payload, 1, 16000, out.size() * 2, out.data(), &type);
    EXPECT_EQ(type, c.expected) << c.core_answer;
  }
  // Restores the switch so that later decodes keep the decoder's preset type.
  TestIsacCore::next_speech_type = 0;

  // Through the parsed frame as the jitter buffer does it.
  auto frames = decoder.ParsePayload(rtc::Buffer(payload, 3), 77);
  ASSERT_EQ(frames.size(), 1u);
  auto result = frames[0].frame->Decode(absl::MakeSpan(out));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->num_decoded_samples, 480u);
  // Filled with 7 so that the zeros written by concealment can be seen.
  std::vector<int16_t> concealment(960, 7);
  EXPECT_EQ(decoder.DecodePlc(5, concealment.data()), 960u);  // at most 2 frames
  EXPECT_EQ(concealment, std::vector<int16_t>(960, 0));
  decoder.Reset();
  // The core's error code is 0 unless an encode has failed.
  EXPECT_EQ(decoder.ErrorCode(), 0);
}

TEST(AudioDecoderIsacDeathTest, MisuseStops) {
  // 48000 Hz fails the configuration check when the decoder is built.
  EXPECT_DEATH(Decoder decoder(48000), "config.IsOk\\(\\).*\n.*Unsupported sample rate 48000");
  Decoder decoder(32000);
  const uint8_t payload[1] = {1};
  std::vector<int16_t> out(160);
  AudioDecoder::SpeechType type;
  // A decoder built for 32000 Hz stops when Decode is called with a different rate.
  EXPECT_DEATH(decoder.Decode(payload, 1, 16000, 320, out.data(), &type),
               "sample_rate_hz_ == sample_rate_hz");
}

}  // namespace
}  // namespace vrtc
