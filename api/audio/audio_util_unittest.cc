/*
 * Tests the sample conversions, the downmix and the level meter. Each result is checked against
 * hand-computed values at the edges of the ranges.
 */
#include "api/audio/audio_util.h"

#include <stdint.h>

#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(AudioUtilTest, Int16ToFloatKeepsValues) {
  const int16_t in[] = {-32768, -1, 0, 1, 32767};
  float out[5];
  Int16ToFloatArray(in, 5, out);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], static_cast<float>(in[i]));
}

TEST(AudioUtilTest, FloatToInt16ClampsAndRoundsHalfAwayFromZero) {
  // 1.49 rounds down, -1.5 and 2.5 round away from zero, and ±40000 and 32766.6 (32767.1 after
  // adding 0.5) pin the clamp at the top value.
  const float in[] = {0.5f, -0.5f, 1.49f, -1.5f, 2.5f, 40000.0f, -40000.0f, 32766.6f};
  const int16_t expected[] = {1, -1, 1, -2, 3, 32767, -32768, 32767};
  int16_t out[8];
  FloatToInt16Array(in, 8, out);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << in[i];
}

TEST(AudioUtilTest, NormalisedAndS16FloatsConvertWithClamping) {
  const float normalised[] = {-2.0f, -1.0f, 0.5f, 1.0f, 3.0f};
  float s16[5];
  FloatToFloatS16Array(normalised, 5, s16);
  // -2 and 3 are clamped to ±1 before scaling, so both ends land on ±32768.
  const float expected_s16[] = {-32768.0f, -32768.0f, 16384.0f, 32768.0f, 32768.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s16[i], expected_s16[i]);

  const float s16_in[] = {-40000.0f, 16384.0f, 40000.0f};
  float back[3];
  FloatS16ToFloatArray(s16_in, 3, back);
  EXPECT_EQ(back[0], -1.0f);
  EXPECT_EQ(back[1], 0.5f);
  // 40000 is clamped to 32767, which scales to just short of 1.0.
  EXPECT_FLOAT_EQ(back[2], 32767.0f / 32768.0f);
}

TEST(AudioUtilTest, FullUnitScaleAndNaN) {
  const float s16_in[] = {-40000.0f, 32767.0f, 32768.0f, 40000.0f};
  float unit[4];
  FloatS16ToUnitFloat(s16_in, 4, unit);
  EXPECT_EQ(unit[0], -1.0f);
  EXPECT_EQ(unit[1], 32767.0f / 32768.0f);
  // 32768 is accepted here and maps to exactly 1.0, unlike in FloatS16ToFloatArray.
  EXPECT_EQ(unit[2], 1.0f);
  EXPECT_EQ(unit[3], 1.0f);

  const float with_nan[] = {std::numeric_limits<float>::quiet_NaN(), 0.25f};
  float s16[2];
  FloatToFloatS16Array(with_nan, 2, s16);
  // A NaN input is written as 0 rather than clamped.
  EXPECT_EQ(s16[0], 0.0f);
  EXPECT_EQ(s16[1], 8192.0f);
}

TEST(AudioUtilTest, DownmixAveragesTowardZero) {
  // Three stereo frames and a four-channel frame.
  const int16_t stereo[] = {1, 2, -1, -2, 32767, 32767};
  int16_t mono[3] = {99, 99, 99};
  DownmixInterleavedToMono(stereo, 3, 2, mono);
  EXPECT_EQ(mono[0], 1);   // 3 / 2
  EXPECT_EQ(mono[1], -1);  // -3 / 2, toward zero
  EXPECT_EQ(mono[2], 32767);

  const int16_t quad[] = {10, 10, 10, 11};
  int16_t one = 0;
  DownmixInterleavedToMono(quad, 1, 4, &one);
  // 41 / 4 = 10, truncated.
  EXPECT_EQ(one, 10);

  const int16_t single[] = {5, 6, 7};
  int16_t copied[3] = {};
  DownmixInterleavedToMono(single, 3, 1, copied);
  EXPECT_EQ(copied[2], 7);

  int16_t untouched = 42;
  // Zero frames, zero channels and negative channels each return before anything is written.
  DownmixInterleavedToMono(single, 0, 2, &untouched);
  DownmixInterleavedToMono(single, 3, 0, &untouched);
  DownmixInterleavedToMono(single, 3, -1, &untouched);
  EXPECT_EQ(untouched, 42);
}

TEST(AudioUtilTest, AudioLevelDbov) {
  // Constant blocks; expected values from 10*log10((a/32768)^2), truncated.
  struct Case {
    int16_t amplitude;
    int dbov;
  } cases[] = {
      {32767, 0}, {-32768, 0}, {16384, 6}, {3277, 19}, {1000, 30}, {100, 50}, {33, 59},
      // Below a normalised mean square of 1e-6 (about -60 dB) the level reads 0.
      {32, 0},    {0, 0},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> block(160, c.amplitude);
    EXPECT_EQ(AudioLevelDbov(block.data(), block.size()), c.dbov) << c.amplitude;
  }
  // A null block returns 0 before any sample is read.
  EXPECT_EQ(AudioLevelDbov(nullptr, 160), 0);
}

}  // namespace
}  // namespace vrtc
