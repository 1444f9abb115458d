#include "modules/video_coding/utility/frame_dropper.h"

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr size_t kTenKbitBytes = 1250;

// Raises the drop ratio `leaks_over_max` times from 0 by keeping the bucket
// just above its maximum (at 300 kbps and 30 fps: 160 of 150 kbit).
void RaiseDropRatio(FrameDropper* dropper, int leaks_over_max, float incoming_fps) {
  dropper->SetRates(300, incoming_fps);
  dropper->Fill(170 * 125, true);  // 170 kbit
  for (int i = 0; i < leaks_over_max; ++i) {
    if (i > 0) dropper->Fill(kTenKbitBytes, true);
    dropper->Leak(30);
  }
}

std::string DropPattern(FrameDropper* dropper, int frames) {
  std::string pattern;
  for (int i = 0; i < frames; ++i) pattern += dropper->DropFrame() ? 'D' : 'k';
  return pattern;
}

TEST(FrameDropperTest, DropRatioSetsThePattern) {
  const struct {
    int leaks;  // drop ratio 1 - 0.9^leaks
    float fps;
    std::string pattern;
  } kCases[] = {
      {13, 30, "DDDkDDDkDDDk"},  // 0.75: three drops per kept frame
      {3, 30, "DkkkDkkkDkkk"},   // 0.27: three kept frames per drop
      {0, 30, "kkkkkkkkkkkk"},
      // Close to 1 (capped at 0.96: 24 per kept frame), and never more than
      // 4 s of input in a row: 20 at 5 fps.
      {80, 5, std::string(20, 'D') + "k" + std::string(20, 'D') + "k"},
  };
  for (const auto& c : kCases) {
    FrameDropper dropper;
    if (c.leaks > 0) RaiseDropRatio(&dropper, c.leaks, c.fps);
    EXPECT_EQ(DropPattern(&dropper, static_cast<int>(c.pattern.size())), c.pattern) << c.leaks;
  }
}

TEST(FrameDropperTest, LargeDeltaFrameIsPaidOverFifteenFrames) {
  FrameDropper dropper;
  dropper.SetRates(3000, 30);  // 100 kbit leak per frame
  for (int i = 0; i < 10; ++i) {
    dropper.Fill(kTenKbitBytes, true);
    dropper.Leak(30);
  }
  ASSERT_EQ(dropper.accumulator_for_testing(), 0.0f);
  dropper.Fill(3000 * 125, true);  // 3000 kbit: over 3 x the 10 kbit average
  EXPECT_EQ(dropper.large_frame_chunks_left_for_testing(), 15);
  EXPECT_EQ(dropper.accumulator_for_testing(), 0.0f);
  // Each input frame owes a 200 kbit chunk against the 100 kbit leak.
  for (int i = 1; i <= 15; ++i) {
    dropper.Leak(30);
    EXPECT_NEAR(dropper.accumulator_for_testing(), 100.0f * i, 1e-2) << i;
  }
  EXPECT_EQ(dropper.large_frame_chunks_left_for_testing(), 0);
  dropper.Leak(30);
  EXPECT_NEAR(dropper.accumulator_for_testing(), 1400.0f, 1e-2);
}

TEST(FrameDropperTest, KeyFrameIsSpreadOverMinOfKeyFrameDistanceAndSpread) {
  FrameDropper dropper;
  // Key-frame ratio about 1/300: spread over min(300, 15) frames.
  dropper.Fill(100 * kTenKbitBytes, false);
  EXPECT_EQ(dropper.large_frame_chunks_left_for_testing(), 15);
  // Key frames back to back: the ratio nears 1 and so does the spread.
  for (int i = 0; i < 400; ++i) {
    while (dropper.large_frame_chunks_left_for_testing() > 0) dropper.Leak(30);
    dropper.Fill(kTenKbitBytes, false);
  }
  EXPECT_EQ(dropper.large_frame_chunks_left_for_testing(), 1);
}

TEST(FrameDropperTest, DisabledDropperNeverDrops) {
  FrameDropper dropper;
  RaiseDropRatio(&dropper, 13, 30);
  dropper.Enable(false);
  EXPECT_EQ(DropPattern(&dropper, 8), "kkkkkkkk");
  dropper.Fill(1000000, true);
  EXPECT_EQ(dropper.accumulator_for_testing(), 160.0f);
  dropper.Enable(true);
  EXPECT_EQ(DropPattern(&dropper, 4), "DDDk");
}

TEST(FrameDropperTest, LowerRateScalesWhatIsOwed) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);
  dropper.Fill(250 * 125, true);  // 250 kbit
  dropper.SetRates(100, 30);      // maximum 50: owed 250 x 100/300
  EXPECT_NEAR(dropper.accumulator_for_testing(), 250.0f / 3, 1e-3);
  dropper.SetRates(10, 30);
  EXPECT_NEAR(dropper.accumulator_for_testing(), 250.0f / 30, 1e-3);
}

}  // namespace
}  // namespace vrtc

namespace vrtc {
namespace {

// An encoder that overshoots its target by 30 % (with a key frame every ten
// seconds and some noise) behind the dropper: what leaves over a minute is
// within 5 % of the target.
TEST(FrameDropperTest, HoldsAnOvershootingEncoderToItsTarget) {
  const struct {
    float target_kbps;
    uint32_t fps;
  } kCases[] = {{500, 30}, {1500, 30}, {300, 15}, {2500, 60}};
  for (const auto& c : kCases) {
    FrameDropper dropper;
    dropper.SetRates(c.target_kbps, static_cast<float>(c.fps));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(0.8, 1.2);
    const double frame_kbits = c.target_kbps / c.fps * 1.3;
    double sent_kbits = 0;
    int dropped = 0;
    const int frames = static_cast<int>(c.fps) * 60;
    for (int i = 0; i < frames; ++i) {
      dropper.Leak(c.fps);
      if (dropper.DropFrame()) {
        ++dropped;
        continue;
      }
      const bool key = i % (10 * static_cast<int>(c.fps)) == 0;
      const double kbits = frame_kbits * noise(rng) * (key ? 5 : 1);
      dropper.Fill(static_cast<size_t>(kbits * 125), !key);
      sent_kbits += kbits;
    }
    const double sent_kbps = sent_kbits / 60;
    EXPECT_NEAR(sent_kbps, c.target_kbps, 0.05 * c.target_kbps) << c.target_kbps << " kbps";
    EXPECT_GT(dropped, 0);
  }
}

}  // namespace
}  // namespace vrtc
