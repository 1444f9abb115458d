// The stereo content detector: what counts as differing channels, when the
// content becomes and stops being persistent, and its usage histograms.
#include "modules/audio_processing/aec3/stereo_content_detector.h"

#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

StereoContentDetector::RenderFrame StereoTestFrame(size_t num_bands, size_t num_channels,
                                                   float left, float right_offset) {
  StereoContentDetector::RenderFrame frame(
      num_bands, std::vector<std::vector<float>>(num_channels, std::vector<float>(160, left)));
  if (num_channels > 1)
    frame[num_bands - 1][1][159] = left + right_offset;
  return frame;
}

int HistogramSampleCount(const char* name) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 2);
  int count = 0;
  for (const auto& entry : histogram->Samples())
    count += entry.second;
  return count;
}

TEST(OveloStereoContentDetectorTest, WithoutDetectionMultichannelIsPersistentFromTheStart) {
  StereoContentDetector two(/*detect=*/false, 2, 0.f, 300, 2.f);
  StereoContentDetector one(/*detect=*/false, 1, 0.f, 300, 2.f);
  EXPECT_TRUE(two.PersistentStereo());
  EXPECT_FALSE(one.PersistentStereo());
  for (int i = 0; i < 300; ++i) {
    EXPECT_FALSE(two.Update(StereoTestFrame(1, 2, 100.f, (i % 2) ? 0.f : 500.f)));
    EXPECT_FALSE(two.MomentaryStereo());
  }
  EXPECT_TRUE(two.PersistentStereo());
}

TEST(OveloStereoContentDetectorTest, OnlyDifferencesAboveTheThresholdInTheFirstTwoChannelsCount) {
  struct Case {
    size_t bands;
    size_t channels;
    float threshold;
    float offset;
    bool stereo;
  };
  const Case cases[] = {
      {1, 1, 0.f, 0.f, false},     // mono
      {1, 2, 0.f, 0.f, false},     // identical
      {3, 2, 0.f, 0.f, false},     // identical in every band
      {1, 2, 5.f, 5.f, false},     // exactly the threshold
      {1, 2, 5.f, -5.f, false},    // exactly the threshold, other sign
      {1, 2, 5.f, 5.5f, true},     // above it
      {3, 2, 0.f, 1e-3f, true},    // in the last band only
      {2, 3, 0.f, 1.f, true},      // third channel is not compared, second is
  };
  for (const Case& c : cases) {
    StereoContentDetector detector(true, c.channels, c.threshold, 300, 2.f);
    EXPECT_FALSE(detector.Update(StereoTestFrame(c.bands, c.channels, 1000.f, c.offset)));
    EXPECT_EQ(detector.MomentaryStereo(), c.stereo) << c.bands << " " << c.channels << " "
                                                    << c.offset;
    EXPECT_FALSE(detector.PersistentStereo());
  }
  // A difference in a third channel only is not stereo.
  StereoContentDetector detector(true, 3, 0.f, 300, 2.f);
  StereoContentDetector::RenderFrame frame = StereoTestFrame(1, 3, 10.f, 0.f);
  frame[0][2][3] = -10.f;
  detector.Update(frame);
  EXPECT_FALSE(detector.MomentaryStereo());
}

TEST(OveloStereoContentDetectorTest, PersistentAfterMoreThanTheHysteresisAndUntilTheTimeout) {
  // Hysteresis 2 s: 200 differing frames are momentary, the 201st persistent.
  StereoContentDetector detector(true, 2, 0.f, /*timeout=*/1, /*hysteresis=*/2.f);
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(detector.Update(StereoTestFrame(1, 2, 0.f, 1.f))) << i;
    EXPECT_TRUE(detector.MomentaryStereo());
  }
  EXPECT_TRUE(detector.Update(StereoTestFrame(1, 2, 0.f, 1.f)));
  EXPECT_TRUE(detector.PersistentStereo());
  EXPECT_FALSE(detector.MomentaryStereo());
  // An identical frame restarts the run but not the persistence; 100 frames
  // (1 s) without a difference end it.
  for (int i = 0; i < 99; ++i)
    EXPECT_FALSE(detector.Update(StereoTestFrame(1, 2, 0.f, 0.f))) << i;
  EXPECT_TRUE(detector.PersistentStereo());
  EXPECT_TRUE(detector.Update(StereoTestFrame(1, 2, 0.f, 0.f)));
  EXPECT_FALSE(detector.PersistentStereo());
  // Momentary again at once.
  detector.Update(StereoTestFrame(1, 2, 0.f, 1.f));
  EXPECT_TRUE(detector.MomentaryStereo());
}

TEST(OveloStereoContentDetectorTest, ZeroHysteresisAndNoTimeout) {
  for (int timeout : {0, -5}) {
    StereoContentDetector detector(true, 2, 0.f, timeout, /*hysteresis=*/0.f);
    EXPECT_TRUE(detector.Update(StereoTestFrame(1, 2, 0.f, 1.f)));
    EXPECT_TRUE(detector.PersistentStereo());
    for (int i = 0; i < 40000; ++i)
      EXPECT_FALSE(detector.Update(StereoTestFrame(1, 2, 0.f, 0.f)));
    EXPECT_TRUE(detector.PersistentStereo()) << timeout;
  }
}

TEST(OveloStereoContentDetectorTest, UsageHistograms) {
  metrics::EnableForTesting();
  const char* kUsage = "VRTC.Audio.EchoCanceller.ProcessingPersistentMultichannelContent";
  const char* kEver = "VRTC.Audio.EchoCanceller.PersistentMultichannelContentEverDetected";
  const int usage_before = HistogramSampleCount(kUsage);
  const int ever_before = HistogramSampleCount(kEver);
  {
    // Fewer than 500 frames: no end-of-life report; mono: no logger at all.
    StereoContentDetector short_lived(true, 2, 0.f, 300, 0.f);
    for (int i = 0; i < 499; ++i)
      short_lived.Update(StereoTestFrame(1, 2, 0.f, 1.f));
    StereoContentDetector mono(true, 1, 0.f, 300, 0.f);
    for (int i = 0; i < 1000; ++i)
      mono.Update(StereoTestFrame(1, 1, 0.f, 0.f));
  }
  EXPECT_EQ(HistogramSampleCount(kEver), ever_before);
  EXPECT_EQ(HistogramSampleCount(kUsage), usage_before);
  {
    StereoContentDetector detector(true, 2, 0.f, 300, 0.f);
    for (int i = 0; i < 999; ++i)
      detector.Update(StereoTestFrame(1, 2, 0.f, 1.f));
    EXPECT_EQ(HistogramSampleCount(kUsage), usage_before);
    detector.Update(StereoTestFrame(1, 2, 0.f, 1.f));
    EXPECT_EQ(HistogramSampleCount(kUsage), usage_before + 1);
    EXPECT_EQ(HistogramSampleCount(kEver), ever_before);
  }
  EXPECT_EQ(HistogramSampleCount(kEver), ever_before + 1);
  EXPECT_GE(metrics::HistogramFactoryGetEnumeration(kEver, 2)->Samples()[1], 1);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
