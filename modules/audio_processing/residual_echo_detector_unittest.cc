/*
 * Typed tests run both detectors through the same scenarios with level-varying noise: skipped
 * first captures, a known chunk lag with the slow reliability ramp, and a simulated linear echo
 * against an unrelated talker. Further tests check V2's sub-block length tracking and the queue
 * and moving-max helpers.
 */
#include "modules/audio_processing/residual_echo_detector.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Noise whose level changes every 50 ms, like syllables: chunk powers that
// vary enough for the power correlation to find.
class SyllableNoise {
 public:
  // A fixed seed makes every run draw the same samples.
  explicit SyllableNoise(uint32_t seed) : rng_(seed) {}
  std::vector<float> Next(size_t n) {
    std::vector<float> out(n);
    for (float& v : out) {
      if (samples_left_ == 0) {
        // 800 samples are 50 ms at the 16 kHz the tests use.
        samples_left_ = 800;
        // A level of 20 to 80 dB becomes an amplitude of 10 to 10000.
        level_ = std::pow(10.f, level_db_(rng_) / 20.f);
      }
      --samples_left_;
      v = level_ * noise_(rng_);
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::normal_distribution<float> noise_{0.f, 1.f};
  std::uniform_real_distribution<float> level_db_{20.f, 80.f};
  float level_ = 0.f;
  size_t samples_left_ = 0;
};

template <typename Detector>
rtc::scoped_refptr<Detector> Make(int rate) {
  auto detector = rtc::make_ref_counted<Detector>();
  // Capture and render share the rate, with one channel each.
  detector->Initialize(rate, 1, rate, 1);
  return detector;
}

template <typename Detector>
class ResidualEchoDetectorTest : public ::testing::Test {};
using Detectors = ::testing::Types<ResidualEchoDetector, ResidualEchoDetectorV2>;
TYPED_TEST_SUITE(ResidualEchoDetectorTest, Detectors);

TYPED_TEST(ResidualEchoDetectorTest, MetricsStartAtZeroAndTheFirstCaptureIsNotAnalysed) {
  auto detector = Make<TypeParam>(16000);
  EXPECT_EQ(detector->GetMetrics().echo_likelihood, 0.0);
  EXPECT_EQ(detector->GetMetrics().echo_likelihood_recent_max, 0.0);
  SyllableNoise noise(1);
  const std::vector<float> chunk = noise.Next(160);
  detector->AnalyzeRenderAudio(chunk);
  // This first capture clears the render queued above and is not analysed, so no delay is found.
  detector->AnalyzeCaptureAudio(chunk);
  EXPECT_EQ(detector->best_delay(), -1);
  // Render queued before the first capture was dropped with it: the next
  // capture finds exactly one render value, the one pushed just before.
  detector->AnalyzeRenderAudio(chunk);
  detector->AnalyzeCaptureAudio(chunk);
  EXPECT_EQ(detector->best_delay(), 0);
  const double analysed = detector->GetMetrics().echo_likelihood;
  EXPECT_GT(analysed, 0.0);
  detector->AnalyzeCaptureAudio(chunk);  // nothing left to pop: ignored
  EXPECT_EQ(detector->GetMetrics().echo_likelihood, analysed);
}

TYPED_TEST(ResidualEchoDetectorTest, ThreeChunkLagIsFoundAndTrustedSlowly) {
  auto detector = Make<TypeParam>(16000);
  SyllableNoise noise(2);
  std::vector<std::vector<float>> history;
  double after_100 = 0;
  for (int t = 0; t < 3000; ++t) {
    history.push_back(noise.Next(160));
    detector->AnalyzeRenderAudio(history.back());
    const std::vector<float> capture =
        t >= 3 ? history[t - 3] : std::vector<float>(160, 0.f);
    detector->AnalyzeCaptureAudio(capture);
    if (t == 100)
      after_100 = detector->GetMetrics().echo_likelihood;
  }
  EXPECT_EQ(detector->best_delay(), 3);
  // The reliability weight starts at 0 with a time constant of 1000 chunks.
  EXPECT_LT(after_100, 0.2);
  // After 3000 chunks the weight is about 1 - 0.999^3000, roughly 0.95.
  EXPECT_GT(detector->GetMetrics().echo_likelihood, 0.9);
  EXPECT_LE(detector->GetMetrics().echo_likelihood, 1.0);
  EXPECT_GE(detector->GetMetrics().echo_likelihood_recent_max,
            detector->GetMetrics().echo_likelihood);
}

// A linear echo path (40 ms bulk delay, a direct tap and a decaying tail,
// as the audio fixtures' path) against an independent talker: the detector
// separates them clearly after 30 s.
TYPED_TEST(ResidualEchoDetectorTest, LinearEchoIsLikelyIndependentSignalsAreNot) {
  struct Case {
    bool echo;
  } const kCases[] = {{true}, {false}};
  for (const Case& c : kCases) {
    auto detector = Make<TypeParam>(16000);
    SyllableNoise far(3), near(4);
    // 16000 samples are one second at 16 kHz, room for the 40 ms delay plus the 960-tap tail.
    std::vector<float> past(16000, 0.f);  // the last second of render
    std::vector<float> tail(960);
    for (size_t i = 0; i < tail.size(); ++i)
      tail[i] = (i == 0 ? 1.f : 0.3f * std::exp(-static_cast<float>(i) / 64.f) * ((i % 3) ? 1 : -1));
    for (int t = 0; t < 3000; ++t) {
      const std::vector<float> render = far.Next(160);
      past.erase(past.begin(), past.begin() + 160);
      past.insert(past.end(), render.begin(), render.end());
      std::vector<float> capture(160, 0.f);
      if (c.echo) {
        for (size_t i = 0; i < 160; ++i) {
          // now is sample i of this chunk 640 samples back; now - k stays inside past since now is
          // at least 15200 and k at most 956.
          const size_t now = past.size() - 160 + i - 640;  // 40 ms earlier
          // Only every fourth tap is used, each halved.
          for (size_t k = 0; k < tail.size(); k += 4)
            capture[i] += 0.5f * tail[k] * past[now - k];
        }
      } else {
        capture = near.Next(160);
      }
      detector->AnalyzeRenderAudio(render);
      detector->AnalyzeCaptureAudio(capture);
    }
    if (c.echo)
      EXPECT_GE(detector->GetMetrics().echo_likelihood, 0.8);
    else
      EXPECT_LE(detector->GetMetrics().echo_likelihood, 0.2);
  }
}

TEST(ResidualEchoDetectorV2Test, SubBlocksFollowTheRenderChunkLength) {
  auto detector = rtc::make_ref_counted<ResidualEchoDetectorV2>();
  EXPECT_EQ(detector->render_samples_per_ms(), 48u);
  // 480 samples are exactly ten sub-blocks of the default 48, so nothing changes.
  std::vector<float> chunk(480, 100.f);
  detector->AnalyzeRenderAudio(chunk);
  EXPECT_EQ(detector->render_samples_per_ms(), 48u);
  chunk.resize(160);
  detector->AnalyzeRenderAudio(chunk);
  EXPECT_EQ(detector->render_samples_per_ms(), 16u);
  detector->AnalyzeRenderAudio({});  // an empty chunk changes nothing
  EXPECT_EQ(detector->render_samples_per_ms(), 16u);
  // The capture side follows its own chunk length the same way: 160 samples give 16.
  detector->AnalyzeCaptureAudio(chunk);
  EXPECT_EQ(detector->capture_samples_per_ms(), 16u);
  // Initialize sets both from the rates, whatever the earlier chunk lengths.
  detector->Initialize(32000, 1, 8000, 1);
  EXPECT_EQ(detector->render_samples_per_ms(), 8u);
  EXPECT_EQ(detector->capture_samples_per_ms(), 32u);
}

TEST(EchoStatisticsTest, CircularBufferDropsTheOldestWhenFull) {
  // Capacity 3: the fourth push drops the oldest value, 1.
  CircularFloatBuffer buffer(3);
  EXPECT_FALSE(buffer.Pop());
  for (float v : {1.f, 2.f, 3.f, 4.f})
    buffer.Push(v);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(*buffer.Pop(), 2.f);
  EXPECT_EQ(*buffer.Pop(), 3.f);
  buffer.Push(5.f);
  EXPECT_EQ(*buffer.Pop(), 4.f);
  EXPECT_EQ(*buffer.Pop(), 5.f);
  EXPECT_FALSE(buffer.Pop());
}

TEST(EchoStatisticsTest, MovingMaxHoldsThenDecays) {
  MovingMax max(4);
  max.Update(10.f);
  for (int i = 0; i < 3; ++i)
    max.Update(1.f);
  EXPECT_EQ(max.max(), 10.f);
  max.Update(1.f);
  // The maximum is held for the four-update window, then decays: 9.9 is 0.99 of 10.
  EXPECT_FLOAT_EQ(max.max(), 9.9f);
}

}  // namespace
}  // namespace vrtc
