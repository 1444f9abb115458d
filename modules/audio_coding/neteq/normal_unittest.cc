/*
 * Checks Normal::Process against values rebuilt with the same integer formulas it uses. Blocks
 * that are empty or not a multiple of the channel count are refused, and plain decoded audio
 * passes through unchanged. After expand, the tests check the mute-factor ramp, which starts from
 * the larger of the expand factor and the energy ratio to the background noise. After comfort
 * noise, they check the crossfade over the first millisecond. The first window of samples after
 * expand is skipped in the checks, because it is blended with an expanded signal the tests do not
 * rebuild.
 */
#include "modules/audio_coding/neteq/normal.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/cng/comfort_noise.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/test/null_decoder_factory.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace vrtc {
namespace {

class NormalTest : public ::testing::Test {
 protected:
  NormalTest() : db_(test::NullDecoderFactory::Create(), absl::nullopt) {}
  DecoderDatabase db_;
};

// With 2 channels, a length of 3 is not a multiple of the channel count, so it returns 0 and
// leaves the output empty. A length of 2 gives one sample per channel, so Size() is 1. A last_mode
// of 0 matches none of the smoothing branches.
TEST_F(NormalTest, RefusesEmptyAndRaggedInput) {
  test::SignalStageChain chain(16000, 2);
  Normal normal(16000, &db_, chain.background_noise, chain.expand.get());
  const int16_t samples[3] = {1, 2, 3};
  AudioMultiVector output(2);
  EXPECT_EQ(0, normal.Process(samples, 0, 0, &output));
  EXPECT_TRUE(output.Empty());
  EXPECT_EQ(0, normal.Process(samples, 3, 0, &output));
  EXPECT_TRUE(output.Empty());
  EXPECT_EQ(2, normal.Process(samples, 2, 0, &output));
  EXPECT_EQ(1u, output.Size());
}

// Mode 0 takes neither the expand branch nor the comfort noise branch, so every sample must equal
// its input.
TEST_F(NormalTest, PlainDecodedAudioPassesUnchanged) {
  test::SignalStageChain chain(8000, 1);
  Normal normal(8000, &db_, chain.background_noise, chain.expand.get());
  const std::vector<int16_t> s = test::Sine(300.0, 8000, 80, 9000);
  AudioMultiVector output(1);
  EXPECT_EQ(80, normal.Process(s.data(), s.size(), /*last_mode=*/0, &output));
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(s[i], output[0][i]);
}

// After concealment a loud block ramps up from the concealment's level;
// expect the exact ramp after the 1 ms window.
TEST_F(NormalTest, AfterExpandLoudBlockRampsFromTheMuteFactor) {
  // fs_mult is 1, 2 and 6, so the minimum ramp step 64 / fs_mult is 64, 32 and 10 per sample.
  for (int fs : {8000, 16000, 48000}) {
    SCOPED_TRACE(fs);
    test::SignalStageChain chain(fs, 1);
    chain.FillWithSine(200.0, 10000.0);
    AudioMultiVector concealment(1);
    // Several expand periods lower the expand mute factor below 16384 without reaching zero.
    for (int k = 0; k < 6; ++k) {
      chain.expand->Process(&concealment);
      chain.sync_buffer.PushBack(concealment);
    }
    const int expand_mute = chain.expand->MuteFactor(0);
    ASSERT_LT(expand_mute, 16384);
    // Normal uses the larger of the expand factor and the block's local factor, so the ramp must
    // start at expand_mute.
    ASSERT_GT(expand_mute, 200);  // above the loud block's local factor

    Normal normal(fs, &db_, chain.background_noise, chain.expand.get());
    const size_t length = static_cast<size_t>(fs / 100);
    const std::vector<int16_t> block(length, 10000);
    AudioMultiVector output(1);
    ASSERT_EQ(static_cast<int>(length),
              normal.Process(block.data(), block.size(), Normal::kModeExpand, &output));
    const int fs_mult = fs / 8000;
    // At 16 kHz the length is 160, so the step is the larger of 32 and (16384 - expand_mute) /
    // 160.
    const int increment = std::max(64 / fs_mult, (16384 - expand_mute) / static_cast<int>(length));
    int mute = expand_mute;
    const size_t window = static_cast<size_t>(fs / 1000);
    // The mute factor advances on every sample, the windowed ones included, because Normal applies
    // the ramp before the 1 ms crossfade.
    for (size_t i = 0; i < length; ++i) {
      if (i >= window) {
        ASSERT_EQ((mute * 10000 + 8192) >> 14, output[0][i]) << i;
      }
      mute = std::min(16384, mute + increment);
    }
  }
}

// Once the concealment has faded out, the level relative to the background
// decides: energy 10000 against 2500 starts at sqrt(1/4) = 8192.
TEST_F(NormalTest, AfterFadedExpandTheBackgroundRatioSetsTheStart) {
  test::SignalStageChain chain(8000, 1);
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector concealment(1);
  for (int k = 0; k < 150; ++k) {
    chain.expand->Process(&concealment);
    chain.sync_buffer.PushBack(concealment);
  }
  ASSERT_EQ(0, chain.expand->MuteFactor(0));
  // A block of constant 100 has energy 10000 against the background's 2500. The Q14 ratio is a
  // quarter, and its square root 8192 is the start, because the expand factor is 0.
  ASSERT_EQ(2500, chain.background_noise.Energy(0));
  Normal normal(8000, &db_, chain.background_noise, chain.expand.get());
  const std::vector<int16_t> block(80, 100);
  AudioMultiVector output(1);
  normal.Process(block.data(), block.size(), Normal::kModeExpand, &output);
  int mute = 8192;
  // 8192 / 80 = 102, which beats the 8 kHz minimum of 64.
  const int increment = std::max(64, (16384 - 8192) / 80);
  for (size_t i = 0; i < 80; ++i) {
    if (i >= 8) {
      ASSERT_EQ((mute * 100 + 8192) >> 14, output[0][i]) << i;
    }
    mute = std::min(16384, mute + increment);
  }
}

// A constant 20 gives energy 400, which is below the background's 2500. The local factor stays at
// 16384, so past the 8-sample window the samples come out unchanged.
TEST_F(NormalTest, AfterExpandBlockBelowTheNoiseStartsAtFullLevel) {
  test::SignalStageChain chain(8000, 1);
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector concealment(1);
  chain.expand->Process(&concealment);
  Normal normal(8000, &db_, chain.background_noise, chain.expand.get());
  // Energy 400 < the background's initial 2500.
  const std::vector<int16_t> block(80, 20);
  AudioMultiVector output(1);
  normal.Process(block.data(), block.size(), Normal::kModeExpand, &output);
  for (size_t i = 8; i < 80; ++i) ASSERT_EQ(20, output[0][i]) << i;
}

// At 48 kHz samples_per_ms is 48, which is not above kCngLength. Normal therefore uses the default
// slope 16384 / 48 = 341 over a 48-sample window.
TEST_F(NormalTest, AfterComfortNoiseAt48kHzTheStartFadesWithSlope341) {
  ASSERT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(13, SdpAudioFormat("CN", 48000, 1)));
  ASSERT_EQ(DecoderDatabase::kOK, db_.SetActiveCngDecoder(13));
  const uint8_t sid[] = {40, 10, 20, 30, 40, 50};
  db_.GetActiveCngDecoder()->ApplySid(sid);
  // The same decoder state renders the same noise.
  ComfortNoiseDecoder twin;
  twin.ApplySid(sid);
  int16_t noise[48];
  ASSERT_TRUE(twin.Generate(noise, false));

  test::SignalStageChain chain(48000, 1);
  Normal normal(48000, &db_, chain.background_noise, chain.expand.get());
  const std::vector<int16_t> block = test::Sine(500.0, 48000, 480, 8000);
  AudioMultiVector output(1);
  ASSERT_EQ(480, normal.Process(block.data(), block.size(), Normal::kModeRfc3389Cng, &output));
  for (size_t i = 0; i < 48; ++i) {
    const int w = 341 * static_cast<int>(i + 1);
    ASSERT_EQ((w * block[i] + (16384 - w) * noise[i] + 8192) >> 14, output[0][i]) << i;
  }
  for (size_t i = 48; i < 480; ++i) ASSERT_EQ(block[i], output[0][i]);
}

// No CNG decoder is registered, so Normal copies min(8 * 2, 48, 5) = 5 decoded samples as the
// noise. The window is min(16, 5) = 5.
TEST_F(NormalTest, AfterComfortNoiseWithoutDecoderShortBlockStaysInBounds) {
  test::SignalStageChain chain(16000, 1);
  Normal normal(16000, &db_, chain.background_noise, chain.expand.get());
  // Fewer decoded samples than the 16-sample window: only those are faded.
  const int16_t block[5] = {1000, 1000, 1000, 1000, 1000};
  AudioMultiVector output(1);
  ASSERT_EQ(5, normal.Process(block, 5, Normal::kModeRfc3389Cng, &output));
  EXPECT_EQ(5u, output.Size());
  // Fading the block into itself leaves it as it was.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(1000, output[0][i]);
}

}  // namespace
}  // namespace vrtc
