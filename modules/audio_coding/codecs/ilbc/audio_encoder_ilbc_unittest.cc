/*
 * Tests AudioEncoderIlbcImpl against a fake core that records, in a CoreLog the test keeps a
 * pointer to, every core made, each mode it was set to and each input it encoded. The tests cover
 * config validation, packet sizes, bitrates and timestamps for all four durations, appending to a
 * non-empty buffer, and Reset. They also check that a bad config, a null factory and bad core
 * results stop the process, and that the built-in factory does not offer iLBC for sending.
 */
#include "modules/audio_coding/codecs/ilbc/audio_encoder_ilbc.h"

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"
#include "rtc_base/buffer.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// What the test core saw, shared with the test after the encoder owns it.
struct CoreLog {
  // Incremented on every factory call, so Reset's fresh core shows up as a second count.
  int cores_made = 0;
  std::vector<int> init_modes;
  // One entry per Encode call, holding every sample passed in.
  std::vector<std::vector<int16_t>> encoded_inputs;
  // Bytes the next Encode reports; -1 means "38 or 50 per frame".
  int forced_result = -1;
};

// Stands in for an iLBC encoder: writes 38 or 50 bytes per frame of its mode,
// each byte the low bits of the frame's first sample plus its offset, so
// tests can tell packets apart.
class TestIlbcCore : public IlbcEncoderCore {
 public:
  explicit TestIlbcCore(CoreLog* log) : log_(log) {}
  int Init(int frame_size_ms) override {
    log_->init_modes.push_back(frame_size_ms);
    if (frame_size_ms != 20 && frame_size_ms != 30) return -1;
    mode_ms_ = frame_size_ms;
    return 0;
  }
  int Encode(const int16_t* samples, size_t num_samples, uint8_t* encoded) override {
    log_->encoded_inputs.emplace_back(samples, samples + num_samples);
    // Returns the forced count without writing any bytes, so the encoder's result checks can be
    // exercised.
    if (log_->forced_result != -1) return log_->forced_result;
    // At 8000 Hz a 20 ms frame is 160 samples and a 30 ms frame is 240.
    const size_t frame_samples = mode_ms_ == 20 ? 160 : 240;
    const size_t frame_bytes = mode_ms_ == 20 ? 38 : 50;
    const size_t frames = num_samples / frame_samples;
    for (size_t i = 0; i < frames * frame_bytes; ++i)
      encoded[i] = static_cast<uint8_t>(samples[0] + i);
    return static_cast<int>(frames * frame_bytes);
  }

 private:
  CoreLog* const log_;
  int mode_ms_ = 0;
};

IlbcEncoderCoreFactory MakeTestCores(CoreLog* log) {
  // The lambda holds only the pointer, so the CoreLog must outlive the encoder and every core it
  // makes.
  return [log]() -> std::unique_ptr<IlbcEncoderCore> {
    ++log->cores_made;
    return std::make_unique<TestIlbcCore>(log);
  };
}

std::vector<int16_t> Block(int16_t first) {
  std::vector<int16_t> block(80);
  // Block(1000) holds 1000 to 1079, so each block and its position in a packet can be told apart.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(first + i);
  return block;
}

TEST(AudioEncoderIlbcConfigTest, AcceptsOnlyTheFourPacketSizes) {
  const struct {
    int frame_size_ms;
    bool ok;
  } kCases[] = {{20, true},  {30, true},  {40, true},  {60, true},  {0, false},
                {10, false}, {25, false}, {50, false}, {80, false}, {-30, false},
                {120, false}};
  for (const auto& c : kCases) {
    AudioEncoderIlbcConfig config;
    config.frame_size_ms = c.frame_size_ms;
    EXPECT_EQ(config.IsOk(), c.ok) << c.frame_size_ms;
  }
  EXPECT_EQ(AudioEncoderIlbcConfig().frame_size_ms, 30);
}

TEST(AudioEncoderIlbcTest, PacketsEveryPacketSize) {
  const struct {
    int frame_size_ms;
    size_t blocks;
    size_t bytes;
    int bitrate;
    int core_mode_ms;
  } kCases[] = {
      {20, 2, 38, 15200, 20},
      {30, 3, 50, 13333, 30},
      {40, 4, 76, 15200, 20},
      {60, 6, 100, 13333, 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.frame_size_ms);
    CoreLog log;
    AudioEncoderIlbcConfig config;
    config.frame_size_ms = c.frame_size_ms;
    AudioEncoderIlbcImpl encoder(config, 102, MakeTestCores(&log));
    EXPECT_EQ(encoder.SampleRateHz(), 8000);
    EXPECT_EQ(encoder.NumChannels(), 1u);
    EXPECT_EQ(encoder.RtpTimestampRateHz(), 8000);
    EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), c.blocks);
    EXPECT_EQ(encoder.Max10MsFramesInAPacket(), c.blocks);
    EXPECT_EQ(encoder.GetTargetBitrate(), c.bitrate);
    EXPECT_THAT(log.init_modes, ::testing::ElementsAre(c.core_mode_ms));

    // Two packets back to back; each carries its first block's timestamp.
    for (uint32_t packet = 0; packet < 2; ++packet) {
      // 0xFFFFFF00 sits 256 below 2^32. For 40 and 60 ms the block timestamps wrap past zero; for
      // example, the second 60 ms packet starts at 0xFFFFFF00 + 480 = 0xE0.
      const uint32_t first_timestamp = 0xFFFFFF00u + packet * 80 * c.blocks;
      rtc::Buffer out;
      std::vector<int16_t> expected_input;
      for (size_t b = 0; b < c.blocks; ++b) {
        const std::vector<int16_t> block = Block(static_cast<int16_t>(1000 * (b + 1)));
        expected_input.insert(expected_input.end(), block.begin(), block.end());
        const AudioEncoder::EncodedInfo info =
            encoder.Encode(first_timestamp + static_cast<uint32_t>(80 * b), block, &out);
        // Every block before the last returns 0 bytes and leaves the output buffer empty.
        if (b + 1 < c.blocks) {
          EXPECT_EQ(info.encoded_bytes, 0u);
          EXPECT_TRUE(out.empty());
          continue;
        }
        EXPECT_EQ(info.encoded_bytes, c.bytes);
        EXPECT_EQ(out.size(), c.bytes);
        EXPECT_EQ(info.encoded_timestamp, first_timestamp);
        EXPECT_EQ(info.payload_type, 102);
        EXPECT_EQ(info.encoder_type, AudioEncoder::CodecType::kIlbc);
        EXPECT_TRUE(info.speech);
      }
      // Exactly one core Encode per packet, receiving all of its blocks in order.
      ASSERT_EQ(log.encoded_inputs.size(), packet + 1);
      EXPECT_EQ(log.encoded_inputs.back(), expected_input);
    }
  }
}

TEST(AudioEncoderIlbcTest, AppendsToWhatTheOutputHolds) {
  CoreLog log;
  AudioEncoderIlbcConfig config;
  config.frame_size_ms = 20;
  AudioEncoderIlbcImpl encoder(config, 97, MakeTestCores(&log));
  // Three bytes are already in the buffer, so the packet must start at offset 3.
  rtc::Buffer out(3);
  encoder.Encode(0, Block(7), &out);
  const AudioEncoder::EncodedInfo info = encoder.Encode(80, Block(8), &out);
  EXPECT_EQ(info.encoded_bytes, 38u);
  ASSERT_EQ(out.size(), 3u + 38u);
  // out[3] == 7 because the test core writes samples[0] + 0 first, and the packet's first sample
  // is 7.
  EXPECT_EQ(out[3], 7);  // the test core's first byte: the packet's first sample
}

TEST(AudioEncoderIlbcTest, ResetDropsCollectedBlocksAndStartsAFreshCore) {
  CoreLog log;
  AudioEncoderIlbcImpl encoder(AudioEncoderIlbcConfig(), 102, MakeTestCores(&log));
  rtc::Buffer out;
  encoder.Encode(100, Block(1), &out);
  encoder.Encode(180, Block(2), &out);
  // Two of three blocks are collected at this point; Reset discards them.
  encoder.Reset();
  EXPECT_EQ(log.cores_made, 2);
  EXPECT_THAT(log.init_modes, ::testing::ElementsAre(30, 30));
  EXPECT_EQ(encoder.Encode(500, Block(3), &out).encoded_bytes, 0u);
  EXPECT_EQ(encoder.Encode(580, Block(4), &out).encoded_bytes, 0u);
  // Only the third block after Reset completes a packet, and that packet takes the first
  // post-Reset timestamp, 500.
  const AudioEncoder::EncodedInfo info = encoder.Encode(660, Block(5), &out);
  EXPECT_EQ(info.encoded_bytes, 50u);
  EXPECT_EQ(info.encoded_timestamp, 500u);
}

TEST(AudioEncoderIlbcDeathTest, RefusesWhatCannotBeEncoded) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  CoreLog unused;
  AudioEncoderIlbcConfig bad;
  bad.frame_size_ms = 50;
  EXPECT_DEATH(AudioEncoderIlbcImpl(bad, 102, MakeTestCores(&unused)),
               "config.IsOk\\(\\)");
  // A null factory leaves make_core_ empty, so Reset gets no core and the null check fires.
  EXPECT_DEATH(AudioEncoderIlbcImpl(AudioEncoderIlbcConfig(), 102, nullptr),
               "encoder_ != nullptr");

  const struct {
    int forced_result;
    const char* check;
  } kCoreFaults[] = {{-1000, "r >= 0"}, {51, "written_elements <= max_elements"}};
  for (const auto& fault : kCoreFaults) {
    EXPECT_DEATH(
        {
          CoreLog log;
          log.forced_result = fault.forced_result;
          AudioEncoderIlbcImpl encoder(AudioEncoderIlbcConfig(), 102, MakeTestCores(&log));
          rtc::Buffer out;
          for (uint32_t b = 0; b < 3; ++b) encoder.Encode(80 * b, Block(0), &out);
        },
        fault.check);
  }
}

// No iLBC encoder core exists here, so the built-in encoder factory must not
// offer iLBC for sending, even once the iLBC decoder is registered.
TEST(AudioEncoderIlbcTest, BuiltinEncoderFactoryOffersNoIlbc) {
  RegisterBuiltinIlbcDecoder();
  // The factory is created after the decoder is registered, so registering the decoder must not
  // bring in an encoder.
  rtc::scoped_refptr<AudioEncoderFactory> factory = CreateAudioEncoderFactoryOverRegisteredCodecs();
  const SdpAudioFormat ilbc("ILBC", 8000, 1);
  EXPECT_FALSE(factory->QueryAudioEncoder(ilbc).has_value());
  EXPECT_EQ(factory->MakeAudioEncoder(102, ilbc, absl::nullopt), nullptr);
  for (const AudioCodecSpec& spec : factory->GetSupportedEncoders())
    EXPECT_NE(spec.format.name, "ILBC");
}

}  // namespace
}  // namespace vrtc
