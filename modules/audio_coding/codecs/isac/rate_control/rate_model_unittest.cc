#include "modules/audio_coding/codecs/isac/rate_control/rate_model.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(IsacRateModelTest, StartupPadsOnlyTheLastFivePackets) {
  IsacRateModel model;
  model.Init();
  // 30 ms frames of 10 bytes at a 20000 bit/s bottleneck.
  for (int packet = 0; packet < 10; ++packet)
    EXPECT_EQ(0, model.MinBytes(10, 480, 20000.0, 10.0, 8)) << packet;
  // 20000 bit/s for 30 ms is 75 bytes.
  for (int packet = 10; packet < 15; ++packet)
    EXPECT_EQ(75, model.MinBytes(10, 480, 20000.0, 10.0, 8)) << packet;
  EXPECT_EQ(0, model.startup_packets_left);
}

TEST(IsacRateModelTest, SuperWidebandStartupPadsTo56000) {
  IsacRateModel model;
  model.Init();
  for (int packet = 0; packet < 10; ++packet)
    model.MinBytes(10, 480, 56000.0, 10.0, 16);
  EXPECT_EQ(210, model.MinBytes(10, 480, 56000.0, 10.0, 16));
}

TEST(IsacRateModelTest, BuffersAndDrainsTheSendBuffer) {
  IsacRateModel model;
  model.Init();
  // 120 bytes in 30 ms at 32000 bit/s take exactly 30 ms to send.
  model.MinBytes(120, 480, 32000.0, 10.0, 8);
  EXPECT_DOUBLE_EQ(1.0, model.buffered_ms);
  // Twice the bottleneck leaves 30 ms more in the buffer.
  model.MinBytes(240, 480, 32000.0, 10.0, 8);
  EXPECT_DOUBLE_EQ(31.0, model.buffered_ms);
  // A small packet drains it, never below 0.
  model.MinBytes(0, 960, 32000.0, 10.0, 8);
  EXPECT_DOUBLE_EQ(0.0, model.buffered_ms);
}

TEST(IsacRateModelTest, BurstFollowsALongQuietStretch) {
  IsacRateModel model;
  model.Init();
  model.startup_packets_left = 0;
  // Well below the bottleneck: after more than 500 ms a burst of 3 starts.
  int padded = 0;
  for (int packet = 0; packet < 20; ++packet) {
    const int min_bytes = model.MinBytes(40, 480, 20000.0, 10.0, 8);
    if (min_bytes > 0) {
      ++padded;
      // At least 1.04 times the bottleneck (78 bytes per 30 ms).
      EXPECT_GE(min_bytes, 78);
    }
  }
  EXPECT_GE(padded, 3);
}

TEST(IsacRateModelTest, BurstRateFromAllowedDelay) {
  IsacRateModel model;
  model.Init();
  model.startup_packets_left = 0;
  model.burst_packets_left = 1;
  model.buffered_ms = 0.0;
  // Buffer below 2/3 of the delay: (1 + 16 * 30 / (3 * 480)) * 24000 = 32000
  // bit/s, i.e. 120 bytes per 30 ms.
  EXPECT_EQ(120, model.MinBytes(10, 480, 24000.0, 30.0, 8));
  EXPECT_EQ(0, model.burst_packets_left);

  model.burst_packets_left = 1;
  model.buffered_ms = 25.0;
  // Buffer above 2/3: (1 + 16 * 5 / 480) * 24000 = 28000, 105 bytes.
  EXPECT_EQ(105, model.MinBytes(10, 480, 24000.0, 30.0, 8));

  model.burst_packets_left = 1;
  model.buffered_ms = 29.9;
  // Never below 1.04 times the bottleneck: 93 bytes.
  EXPECT_EQ(93, model.MinBytes(10, 480, 24000.0, 30.0, 8));
}

TEST(IsacRateModelTest, ExceedingTwiceInARowPostponesTheBurst) {
  IsacRateModel model;
  model.Init();
  model.startup_packets_left = 0;
  model.ms_since_exceeded = 400;
  model.MinBytes(200, 480, 20000.0, 10.0, 8);  // 53 kbit/s: exceeded.
  EXPECT_EQ(1, model.exceeded_last);
  EXPECT_EQ(430, model.ms_since_exceeded);
  model.MinBytes(200, 480, 20000.0, 10.0, 8);
  EXPECT_EQ(180, model.ms_since_exceeded);
  model.MinBytes(200, 480, 20000.0, 10.0, 8);
  model.MinBytes(200, 480, 20000.0, 10.0, 8);
  EXPECT_EQ(0, model.ms_since_exceeded);
  EXPECT_EQ(0, model.burst_packets_left);
}

TEST(IsacRateModelTest, UpdateEndsStartupAndBooksTheBytes) {
  IsacRateModel model;
  model.Init();
  model.Update(240, 480, 32000.0);
  EXPECT_EQ(0, model.startup_packets_left);
  EXPECT_DOUBLE_EQ(31.0, model.buffered_ms);
  model.Update(0, 960, 32000.0);
  EXPECT_DOUBLE_EQ(0.0, model.buffered_ms);
}

TEST(IsacNextFrameLengthTest, FollowsTheBottleneck) {
  struct Case {
    double bottleneck;
    int current;
    int next;
  } const kCases[] = {
      {19999, 320, 480}, {20000, 320, 320}, {17999, 480, 960}, {18000, 480, 480},
      {1000001, 480, 320}, {26999, 960, 960}, {27000, 960, 480}, {10000, 640, 640},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.next, IsacNextFrameLength(c.bottleneck, c.current)) << c.bottleneck << " " << c.current;
}

TEST(IsacTargetSnrTest, LinearInTheBottleneck) {
  EXPECT_DOUBLE_EQ(-23.0 + 0.53 * 20.0, IsacTargetSnr(20000, 960));
  EXPECT_DOUBLE_EQ(-23.0 + 0.48 * 32.0, IsacTargetSnr(32000, 480));
  EXPECT_DOUBLE_EQ(-30.0 + 0.8 * 25.0, IsacTargetSnr(25000, 320));
  EXPECT_DOUBLE_EQ(0.0, IsacTargetSnr(25000, 640));
}

}  // namespace
}  // namespace vrtc
