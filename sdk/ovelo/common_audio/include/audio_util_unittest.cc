/*
 * Checks that the engine-named wrappers clamp, scale and round as documented, and that
 * ChannelBuffer places each band inside its channel.
 */
#include "common_audio/include/audio_util.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// -2 clamps to -1 and gives -32768, 0.5 × 32768 = 16384, and NaN gives 0. Going back, 32768 /
// 32768 = 1, while the integer form clamps 32768 to 32767. Rounding 2.5 and -2.5 to 3 and -3 shows
// halves go away from zero, not to even.
TEST(OveloAudioUtilTest, ScalesAsTheEngineNamesThem) {
  const float unit[] = {-2.0f, -1.0f, 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
  float s16[5];
  UnitFloatToFloatS16(unit, 5, s16);
  const float expected_s16[] = {-32768.0f, -32768.0f, 16384.0f, 32768.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s16[i], expected_s16[i]);

  float back[5];
  FloatS16ToUnitFloat(s16, 5, back);
  EXPECT_EQ(back[3], 1.0f);
  EXPECT_EQ(back[0], -1.0f);

  int16_t pcm[5];
  FloatS16ToInt16(s16, 5, pcm);
  EXPECT_EQ(pcm[3], 32767);
  EXPECT_EQ(pcm[0], -32768);
  const float halves[] = {2.5f, -2.5f};
  int16_t rounded[2];
  FloatS16ToInt16(halves, 2, rounded);
  EXPECT_EQ(rounded[0], 3);
  EXPECT_EQ(rounded[1], -3);

  float widened[2];
  Int16ToFloatS16(rounded, 2, widened);
  EXPECT_EQ(widened[1], -3.0f);
}

// 480 frames in 3 bands gives 160 per band. Shrinking to 1 channel and growing back to 2 stays
// within the allocation.
TEST(OveloAudioUtilTest, ChannelBufferBands) {
  ChannelBuffer<float> buffer(480, 2, 3);
  // Channel 1's band 2 starts at 1 × 480 + 2 × 160.
  EXPECT_EQ(buffer.channel_bands(1)[2], buffer.channels()[0] + 480 + 320);
  EXPECT_EQ(buffer.bands(2)[1], buffer.channel_bands(1)[2]);
  buffer.set_num_channels(1);
  EXPECT_EQ(buffer.num_channels(), 1u);
  buffer.set_num_channels(2);
  EXPECT_EQ(buffer.num_channels(), 2u);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
