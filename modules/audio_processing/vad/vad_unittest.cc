// The pitch-based voice activity detector and its parts on synthetic input.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/vad/gmm.h"
#include "modules/audio_processing/vad/pitch_based_vad.h"
#include "modules/audio_processing/vad/pole_zero_filter.h"
#include "modules/audio_processing/vad/posterior_ring.h"
#include "modules/audio_processing/vad/vad_feature_extractor.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Glottal-like pulses at `f0_hz` through one resonance at `formant_hz`:
// voiced, strongly periodic, with its spectral peak at the formant.
std::vector<int16_t> VoicedSignal(int rate, double f0_hz, double formant_hz, size_t samples,
                                  double amplitude = 6000.0) {
  std::vector<int16_t> out(samples);
  // Poles at radius 0.97 and angle 2 pi formant / rate put a resonance at the formant.
  const double r = 0.97;
  const double a1 = -2.0 * r * std::cos(2.0 * kPi * formant_hz / rate);
  const double a2 = r * r;
  double y1 = 0.0, y2 = 0.0, phase = 0.0;
  for (size_t n = 0; n < samples; n++) {
    // The phase gains f0 / rate per sample and an impulse fires on each wrap, so the period is
    // rate / f0 samples; at 16 kHz and 160 Hz that is 100.
    phase += f0_hz / rate;
    double x = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      x = 1.0;
    }
    const double y = x - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    // Scaled by amplitude / 8 and clamped to plus or minus 32000 to stay inside int16.
    out[n] = static_cast<int16_t>(std::lround(std::max(-32000.0, std::min(32000.0, amplitude * y / 8.0))));
  }
  return out;
}

TEST(PoleZeroFilterTest, RefusesBadCoefficients) {
  const float b[25] = {1.0f};
  const float a[25] = {1.0f};
  const float zero_a[3] = {0.0f, 1.0f, 1.0f};
  // 25 exceeds the limit of 24 for either order. The arrays hold 25 values so that the accepted
  // order-24 filter below can read them all.
  EXPECT_EQ(PoleZeroFilter::Create(b, 25, a, 2), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(b, 2, a, 25), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(nullptr, 2, a, 2), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(b, 2, nullptr, 2), nullptr);
  // A leading denominator term of 0 cannot be normalised.
  EXPECT_EQ(PoleZeroFilter::Create(b, 2, zero_a, 2), nullptr);
  // 24 is the largest order accepted.
  auto filter = PoleZeroFilter::Create(b, 24, a, 24);
  ASSERT_NE(filter, nullptr);
  float out[4];
  EXPECT_EQ(filter->Filter(nullptr, 4, out), -1);
}

// Chunk boundaries must not show: any split of the input gives the output of
// one call, for equal and unequal orders, also with chunks shorter than the
// filter.
TEST(PoleZeroFilterTest, ChunkedEqualsWhole) {
  const float b[4] = {2.0f, -1.0f, 0.5f, 0.25f};
  const float a[3] = {2.0f, -0.6f, 0.2f};  // Normalised by 2 at creation.
  const std::vector<int16_t> in = VoicedSignal(16000, 150, 700, 400);
  // Equal orders, a longer numerator and a longer denominator cover both history arrays at
  // matching and differing lengths.
  for (const auto& orders : std::vector<std::pair<size_t, size_t>>{{2, 2}, {3, 2}, {1, 2}}) {
    auto whole = PoleZeroFilter::Create(b, orders.first, a, orders.second);
    std::vector<float> expected(in.size());
    ASSERT_EQ(whole->Filter(in.data(), in.size(), expected.data()), 0);
    // Direct-form reference in double precision.
    for (size_t n = 0; n < in.size(); n++) {
      // The reference applies b and a halved, as Create normalises with a[0] = 2, and recurses on
      // the filter's own output.
      double y = b[0] / 2.0 * in[n];
      for (size_t k = 1; k <= orders.first && k <= n; k++) y += b[k] / 2.0 * in[n - k];
      for (size_t k = 1; k <= orders.second && k <= n; k++) y -= a[k] / 2.0 * expected[n - k];
      ASSERT_NEAR(expected[n], y, 1e-3 * (1.0 + std::fabs(y))) << n;
    }
    // Chunks of 1 to 3 samples are no longer than the filter and take the history-sliding branch;
    // 7 and 160 take the direct branch. 400 is not a multiple of 3, 7 or 160, so a short final
    // chunk occurs as well.
    for (size_t chunk : {1u, 2u, 3u, 7u, 160u}) {
      auto chunked = PoleZeroFilter::Create(b, orders.first, a, orders.second);
      std::vector<float> out(in.size());
      for (size_t pos = 0; pos < in.size(); pos += chunk) {
        const size_t n = std::min(chunk, in.size() - pos);
        ASSERT_EQ(chunked->Filter(&in[pos], n, &out[pos]), 0);
      }
      for (size_t n = 0; n < in.size(); n++)
        ASSERT_NEAR(out[n], expected[n], 1e-3f * (1.0f + std::fabs(expected[n])))
            << "orders " << orders.first << "/" << orders.second << " chunk " << chunk << " n " << n;
    }
  }
}

TEST(PosteriorRingTest, MeanGetSetByAge) {
  EXPECT_EQ(PosteriorRing::Create(0), nullptr);
  auto ring = PosteriorRing::Create(3);
  double v = 0.0;
  EXPECT_EQ(ring->Mean(), 0.0);
  EXPECT_EQ(ring->Get(0, &v), -1);
  ring->Insert(1.0);
  ring->Insert(2.0);
  // (1 + 2) / 2.
  EXPECT_DOUBLE_EQ(ring->Mean(), 1.5);
  EXPECT_EQ(ring->Get(2, &v), -1);  // Not written yet.
  ring->Insert(3.0);
  ring->Insert(4.0);  // Overwrites 1.
  // After 4 overwrites 1, the sum is 2 + 3 + 4 = 9 over size 3.
  EXPECT_DOUBLE_EQ(ring->Mean(), 3.0);
  ASSERT_EQ(ring->Get(0, &v), 0);
  EXPECT_EQ(v, 4.0);
  ASSERT_EQ(ring->Get(2, &v), 0);
  // Age 2 is the oldest value still held.
  EXPECT_EQ(v, 2.0);
  EXPECT_EQ(ring->Get(3, &v), -1);
  EXPECT_EQ(ring->Get(-1, &v), -1);
  ASSERT_EQ(ring->Set(1, 0.0), 0);
  // Clearing age 1, which holds 3, leaves (2 + 0 + 4) / 3.
  EXPECT_DOUBLE_EQ(ring->Mean(), 2.0);
}

// Bursts of high probability between two low values: cleared when no longer
// than the width, kept when longer.
TEST(PosteriorRingTest, RemoveTransientClearsShortBursts) {
  struct Case {
    int burst;
    bool cleared;
  } cases[] = {{1, true}, {7, true}, {8, false}};
  for (const Case& c : cases) {
    auto ring = PosteriorRing::Create(500);
    for (int i = 0; i < 10; i++) ring->Insert(0.9);
    ring->Insert(0.1);
    for (int i = 0; i < c.burst; i++) ring->Insert(0.8);
    ring->Insert(0.05);
    ASSERT_EQ(ring->RemoveTransient(7, 0.2), 0);
    double v = 0.0;
    ring->Get(0, &v);
    EXPECT_EQ(v, 0.0) << c.burst;
    ring->Get(1, &v);
    EXPECT_EQ(v, c.cleared ? 0.0 : 0.8) << c.burst;
    // Age c.burst is the oldest entry of the burst.
    ring->Get(c.burst, &v);
    EXPECT_EQ(v, c.cleared ? 0.0 : 0.8) << c.burst;
  }
  // Too little history: nothing happens.
  auto ring = PosteriorRing::Create(500);
  ring->Insert(0.1);
  ring->Insert(0.05);
  // Two values are fewer than width + 2 = 9, so the ring returns before touching anything.
  ASSERT_EQ(ring->RemoveTransient(7, 0.2), 0);
  double v = 0.0;
  ring->Get(0, &v);
  EXPECT_EQ(v, 0.05);
}

TEST(GmmTest, SingleGaussianAndDimensionLimit) {
  // The expected value is exp(log 2 - q / 2) = 2 e^-2, with q = 4 as traced below.
  const double weight[1] = {std::log(2.0)};
  const double mean[2] = {1.0, -1.0};
  const double covar_inverse[4] = {2.0, 0.0, 0.0, 0.5};
  const GaussianMixture gmm = {weight, mean, covar_inverse, 2, 1};
  const double x[2] = {2.0, 1.0};
  // q = 2 * 1 + 0.5 * 4 = 4.
  EXPECT_NEAR(EvaluateGmm(x, gmm), 2.0 * std::exp(-2.0), 1e-12);
  // A dimension of 11 is refused with -1.
  const GaussianMixture too_big = {weight, mean, covar_inverse, 11, 1};
  EXPECT_EQ(EvaluateGmm(x, too_big), -1.0);
}

// rms stays 0 and silence stays false; only the three fields named in the detector's header
// comment are set.
VadFeatures Features(double log_gain, double peak_hz, double pitch_hz) {
  VadFeatures f = {};
  for (int n = 0; n < 3; n++) {
    f.log_pitch_gain[n] = log_gain;
    f.spectral_peak[n] = peak_hz;
    f.pitch_lag_hz[n] = pitch_hz;
  }
  f.num_frames = 3;
  return f;
}

TEST(PitchBasedVadTest, ForcedLikelihoods) {
  struct Case {
    const char* name;
    VadFeatures features;
    double expected;  // Fused with a neutral 0.5 and a limited GMM posterior.
  } cases[] = {
      // Strongly periodic: the noise likelihood is negligible.
      {"periodic", Features(-0.5, 500.0, 200.0), 0.99},
      // A peak outside 200-2000 Hz: the voice likelihood is negligible.
      {"low peak", Features(-0.5, 150.0, 200.0), 0.01},
      {"high peak", Features(-0.5, 2500.0, 200.0), 0.01},
      {"weak pitch", Features(-2.5, 500.0, 200.0), 0.01},
  };
  for (const Case& c : cases) {
    // A fresh detector per case keeps the prior from carrying over between cases.
    PitchBasedVad vad;
    double p[3] = {0.5, 0.5, 0.5};
    ASSERT_EQ(vad.VoicingProbability(c.features, p), 0) << c.name;
    EXPECT_NEAR(p[0], c.expected, 1e-9) << c.name;
  }
}

// Features far from both models underflow both densities: the prior stands
// and nothing becomes NaN.
TEST(PitchBasedVadTest, UnderflowKeepsPrior) {
  PitchBasedVad vad;
  double p[3] = {0.5, 0.5, 0.5};
  // A pitch of 1e6 Hz lies far from both models.
  ASSERT_EQ(vad.VoicingProbability(Features(-1.5, 1900.0, 1e6), p), 0);
  for (double v : p) EXPECT_FALSE(std::isnan(v));
  EXPECT_FALSE(std::isnan(vad.prior()));
  EXPECT_GE(vad.prior(), 0.01);
}

TEST(VoiceActivityDetectorTest, ResultsOnEveryThirdChunk) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> voiced = VoicedSignal(16000, 125, 600, 160 * 9);
  for (int chunk = 0; chunk < 9; chunk++) {
    vad.ProcessChunk(&voiced[160 * chunk], 160, 16000);
    // At 16 kHz each chunk is one 10 ms block, so results appear after chunks 2, 5 and 8.
    const size_t expected = chunk % 3 == 2 ? 3 : 0;
    ASSERT_EQ(vad.chunkwise_voice_probabilities().size(), expected) << chunk;
    ASSERT_EQ(vad.chunkwise_rms().size(), expected) << chunk;
    for (double rms : vad.chunkwise_rms()) EXPECT_GT(rms, 100.0);
    for (double p : vad.chunkwise_voice_probabilities()) {
      EXPECT_GE(p, 0.0);
      EXPECT_LE(p, 1.0);
    }
  }
  // Compared at float precision, the type the last probability is read as.
  EXPECT_FLOAT_EQ(vad.last_voice_probability(),
                  static_cast<float>(vad.chunkwise_voice_probabilities().back()));
}

// A block with a quiet 10 ms part gives 0.01 everywhere, and the overlap
// restarts: the next results again come three chunks later.
TEST(VoiceActivityDetectorTest, SilenceGivesLowProbability) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> voiced = VoicedSignal(48000, 125, 600, 480 * 6);
  // A constant 2 has an RMS of at most 2 before filtering, below the silence level of 5.
  const std::vector<int16_t> quiet(480, 2);
  vad.ProcessChunk(quiet.data(), 480, 48000);
  vad.ProcessChunk(&voiced[480], 480, 48000);
  vad.ProcessChunk(&voiced[960], 480, 48000);
  ASSERT_EQ(vad.chunkwise_voice_probabilities().size(), 3u);
  // Silence sets all three probabilities to 0.01, even though the later blocks are voiced.
  for (double p : vad.chunkwise_voice_probabilities()) EXPECT_EQ(p, 0.01);
  EXPECT_LT(vad.chunkwise_rms()[0], 5.0);
  EXPECT_GT(vad.chunkwise_rms()[2], 5.0);
  EXPECT_FLOAT_EQ(vad.last_voice_probability(), 0.01f);
  for (int chunk = 3; chunk < 6; chunk++) {
    vad.ProcessChunk(&voiced[480 * chunk], 480, 48000);
    // After the silent round the buffer again holds only the overlap, so the next result waits
    // until chunk 5.
    EXPECT_EQ(vad.chunkwise_voice_probabilities().size(), chunk == 5 ? 3u : 0u);
  }
  EXPECT_GT(vad.chunkwise_rms()[0], 5.0);
}

// Pitch and spectral peak of a synthetic vowel follow its f0 and formant.
TEST(VadFeatureExtractorTest, PitchAndPeakOfSyntheticVowel) {
  VadFeatureExtractor extractor;
  const double f0 = 160.0, formant = 700.0;
  // 30 chunks give results at chunks 2, 5, ... 29, ten in all; skipping the two before chunk 6 for
  // start-up leaves 8.
  const std::vector<int16_t> voiced = VoicedSignal(16000, f0, formant, 160 * 30);
  VadFeatures features = {};
  int results = 0;
  for (size_t chunk = 0; chunk < 30; chunk++) {
    ASSERT_EQ(extractor.ExtractFeatures(&voiced[160 * chunk], 160, &features), 0);
    if (features.num_frames == 0 || chunk < 6) continue;
    ASSERT_FALSE(features.silence);
    results++;
    for (int n = 0; n < 3; n++) {
      // Pitch must be within 5 %, and the peak within 100 Hz, about three DFT bins.
      EXPECT_NEAR(features.pitch_lag_hz[n], f0, 0.05 * f0) << chunk;
      EXPECT_NEAR(features.spectral_peak[n], formant, 100.0) << chunk;
      EXPECT_GT(features.log_pitch_gain[n], -2.0) << chunk;
    }
  }
  EXPECT_EQ(results, 8);
  // A 159-sample block is refused.
  EXPECT_EQ(extractor.ExtractFeatures(voiced.data(), 159, &features), -1);
}

TEST(VoiceActivityDetectorDeathTest, WrongChunkOrRate) {
  const std::vector<int16_t> audio(480, 0);
  // A 100-sample chunk at 16 kHz fails the standalone detector's length check, and the death
  // message must quote that check.
  EXPECT_DEATH(
      {
        VoiceActivityDetector vad;
        vad.ProcessChunk(audio.data(), 100, 16000);
      },
      "standalone_vad_->AddAudio\\(resampled_ptr, length\\) == 0");
  // 12300 Hz is refused by the resampler.
  EXPECT_DEATH(
      {
        VoiceActivityDetector vad;
        vad.ProcessChunk(audio.data(), 123, 12300);
      },
      "resampler_.ResetIfNeeded\\(sample_rate_hz, kSampleRateHz, kNumChannels\\) == 0");
}

}  // namespace
}  // namespace vrtc
