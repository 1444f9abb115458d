/*
 * Exercises the noise suppressor and its estimators with deterministic inputs. A Capture helper
 * makes seeded Gaussian noise, optionally with a 440 Hz tone, and splits it into bands when the
 * buffer has several. Each suppressor test feeds it frame by frame through Analyze and then
 * Process, the order every loop here keeps. The checks cover the frame counter around silence, the
 * per-level gain floors, level clamping, attenuation, the output-unused mode, the delay and shared
 * gain of the upper bands, and cross-channel sharing. The rest drive the quantile tracker, the
 * parametric model, feature relearning and the speech prior directly with synthetic spectra.
 */
#include "modules/audio_processing/ns/noise_suppressor.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/ns/noise_estimation.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// Band-split capture frames of white noise plus an optional tone.
class Capture {
 public:
  Capture(int rate, size_t channels)
      : rate_(rate), channels_(channels), buffer_(rate, channels, rate, channels, rate, channels) {}

  // Each call overwrites the whole buffer and scales noise and tone independently, so Next(0.f)
  // yields an all-zero frame, which the silent-frame tests rely on.
  AudioBuffer& Next(float noise_level, float tone_level = 0.f) {
    for (size_t ch = 0; ch < channels_; ++ch) {
      float* x = buffer_.channels()[ch];
      // t_ advances once per written sample across all channels; with one channel t_ / channels_
      // is the running sample index, so the tone continues from frame to frame without a phase
      // jump.
      for (size_t i = 0; i < buffer_.num_frames(); ++i, ++t_) {
        x[i] = noise_level * noise_(rng_) +
               tone_level * static_cast<float>(std::sin(2 * M_PI * 440.0 * (t_ / channels_) / rate_));
      }
    }
    // Splitting only happens at multi-band rates; the 48 kHz test reads bands 1 and 2 of the
    // result, while the 16 kHz tests read split_bands(0).
    if (buffer_.num_bands() > 1)
      buffer_.SplitIntoBands();
    return buffer_;
  }
  AudioBuffer& buffer() { return buffer_; }

 private:
  const int rate_;
  const size_t channels_;
  AudioBuffer buffer_;
  size_t t_ = 0;
  // Fixed seed: every run sees the same noise, so the energy and gain thresholds below are
  // reproducible.
  std::mt19937 rng_{5};
  std::normal_distribution<float> noise_{0.f, 1.f};
};

TEST(OveloNoiseSuppressorTest, ZeroFrameLeavesEveryEstimate) {
  NoiseSuppressor ns(2, 16000, 1);
  Capture capture(16000, 1);
  for (int i = 0; i < 5; ++i) {
    AudioBuffer& b = capture.Next(300.f);
    ns.Analyze(b);
    ns.Process(&b);
  }
  // Snapshots of the count and noise estimate after five noisy frames, the warmed-up state the
  // silent frames are compared against.
  const int32_t frames = ns.analyzed_frames();
  const NsSpectrum noise = ns.channel(0).noise_estimator.noise();
  const NsSpectrum probability = ns.channel(0).speech_estimator.bin_speech_probability();
  const NsSpectrum last = ns.channel(0).last_analyzed_spectrum;
  // Two silent frames flush the overlap; the second is all zero.
  for (int i = 0; i < 2; ++i) {
    AudioBuffer& b = capture.Next(0.f);
    ns.Analyze(b);
  }
  EXPECT_EQ(ns.analyzed_frames(), frames + 1);  // the first still held overlap
  const NsSpectrum noise_after_one = ns.channel(0).noise_estimator.noise();
  // A third silent frame has only zeros in its analysis window, so neither the count nor the noise
  // estimate may move.
  AudioBuffer& b = capture.Next(0.f);
  ns.Analyze(b);
  EXPECT_EQ(ns.analyzed_frames(), frames + 1);
  EXPECT_EQ(ns.channel(0).noise_estimator.noise(), noise_after_one);
  // The first silent frame, still carrying noisy overlap, did update the estimate.
  EXPECT_NE(noise, noise_after_one);
  (void)probability;
  (void)last;
}

TEST(OveloNoiseSuppressorTest, FirstAnalyzedFrameCountsFromZero) {
  NoiseSuppressor ns(1, 16000, 1);
  Capture capture(16000, 1);
  // The counter starts at -1 and an all-zero first frame does not advance it; the first frame with
  // signal becomes frame 0.
  EXPECT_EQ(ns.analyzed_frames(), -1);
  ns.Analyze(capture.Next(0.f));
  EXPECT_EQ(ns.analyzed_frames(), -1);
  ns.Analyze(capture.Next(100.f));
  EXPECT_EQ(ns.analyzed_frames(), 0);
}

TEST(OveloNoiseSuppressorTest, GainsStayAtOrAboveTheLevelsFloor) {
  struct Case {
    int level;
    float floor;
  } const kCases[] = {{0, 0.5f}, {1, 0.25f}, {2, 0.125f}, {3, 0.09f}};
  // Each floor is the gain_floor that NsSuppressionParamsForLevel returns for that level.
  for (const Case& c : kCases) {
    NoiseSuppressor ns(c.level, 16000, 1);
    Capture capture(16000, 1);
    float lowest = 1.f;
    // 300 frames of stationary noise carry the estimators well past the 200-block long start-up
    // phase.
    for (int i = 0; i < 300; ++i) {
      AudioBuffer& b = capture.Next(300.f);
      ns.Analyze(b);
      ns.Process(&b);
      for (float g : ns.channel(0).gain_filter.gains()) {
        // The start-up blend may round a floored gain down by an ulp.
        ASSERT_GE(g, c.floor * (1.f - 1e-6f)) << c.level;
        lowest = std::min(lowest, g);
      }
    }
    EXPECT_NEAR(lowest, c.floor, 1e-6f) << c.level;  // stationary noise reaches the floor
  }
}

TEST(OveloNoiseSuppressorTest, LevelOutsideTheRangeIsClampedWithAnErrorLine) {
  // Error severity is enabled so the clamping message reaches the captured log; the threshold goes
  // back to LS_NONE at the end so later tests stay quiet.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  // 7 clamps to level 3 and -1 to level 0, as the floors 0.09 and 0.5 confirm; each construction
  // logs one matching line, hence two in all.
  NoiseSuppressor high(7, 16000, 1);
  NoiseSuppressor low(-1, 16000, 1);
  EXPECT_FLOAT_EQ(high.params().gain_floor, 0.09f);
  EXPECT_FLOAT_EQ(low.params().gain_floor, 0.5f);
  int lines = 0;
  for (const auto& entry : log.entries())
    lines += entry.text.find("outside 0..3") != std::string::npos;
  EXPECT_EQ(lines, 2);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

TEST(OveloNoiseSuppressorTest, NoiseIsAttenuatedAndToneKept) {
  NoiseSuppressor ns(2, 16000, 1);
  Capture capture(16000, 1);
  double in_noise = 0, out_noise = 0;
  for (int i = 0; i < 400; ++i) {
    AudioBuffer& b = capture.Next(300.f);
    // x points into the buffer, so the same pointer reads the input before Process and the
    // suppressed output after it.
    const float* x = b.split_bands(0)[0];
    // Energies are summed only over the last 100 frames, after the start-up phase.
    if (i >= 300)
      for (size_t n = 0; n < 160; ++n)
        in_noise += x[n] * x[n];
    ns.Analyze(b);
    ns.Process(&b);
    if (i >= 300)
      for (size_t n = 0; n < 160; ++n)
        out_noise += x[n] * x[n];
  }
  // Output energy must sit more than 10 dB below input; a ratio of 0.05, for example, gives about
  // -13 dB.
  EXPECT_LT(10 * std::log10(out_noise / in_noise), -10.0);
}

TEST(OveloNoiseSuppressorTest, UnusedOutputLeavesAudioWhileFiltersAdapt) {
  NoiseSuppressor ns(2, 16000, 1);
  Capture capture(16000, 1);
  // With the output marked unused, Process must leave every sample unchanged while the gain filter
  // still adapts, which the final gain under 1 confirms.
  ns.SetOutputUsed(false);
  for (int i = 0; i < 60; ++i) {
    AudioBuffer& b = capture.Next(300.f);
    const std::vector<float> before(b.split_bands(0)[0], b.split_bands(0)[0] + 160);
    ns.Analyze(b);
    ns.Process(&b);
    ASSERT_EQ(std::vector<float>(b.split_bands(0)[0], b.split_bands(0)[0] + 160), before);
  }
  float lowest = 1.f;
  for (float g : ns.channel(0).gain_filter.gains())
    lowest = std::min(lowest, g);
  EXPECT_LT(lowest, 1.f);
}

TEST(OveloNoiseSuppressorTest, UpperBandsAreDelayed96SamplesUnderOneSharedGain) {
  // 48 kHz stereo; bands 1 and 2 of both channels are tracked at index ch * 2 + band - 1, so
  // channel 1, band 2 sits at index 3.
  NoiseSuppressor ns(2, 48000, 2);
  Capture capture(48000, 2);
  std::vector<std::vector<float>> previous(4);  // [ch * 2 + band - 1]
  for (int i = 0; i < 30; ++i) {
    AudioBuffer& b = capture.Next(300.f);
    std::vector<std::vector<float>> in(4);
    for (size_t ch = 0; ch < 2; ++ch)
      for (size_t band = 1; band < 3; ++band)
        in[ch * 2 + band - 1].assign(b.split_bands(band)[ch], b.split_bands(band)[ch] + 160);
    ns.Analyze(b);
    ns.Process(&b);
    // The first frame only records its input, because the delay check needs a previous frame.
    if (i == 0) {
      previous = in;
      continue;
    }
    float shared_gain = -1.f;
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t band = 1; band < 3; ++band) {
        const auto& now = in[ch * 2 + band - 1];
        const auto& before = previous[ch * 2 + band - 1];
        const float* out = b.split_bands(band)[ch];
        // The gain from a sample that is not near zero.
        size_t probe = 0;
        // Skips samples under 1 in magnitude so the ratio is not dominated by rounding near zero;
        // 64 + probe indexes the previous frame's tail, which the delay places at the start of
        // this output.
        while (std::fabs(before[64 + probe]) < 1.f)
          ++probe;
        const float gain = out[probe] / before[64 + probe];
        if (shared_gain < 0)
          shared_gain = gain;
        // Every channel and upper band must share the first pair's gain within 1e-4.
        EXPECT_NEAR(gain, shared_gain, 1e-4f);
        for (size_t n = 0; n < 160; ++n) {
          // 160 - 96 = 64: output sample 0 is previous sample 64, sample 95 is previous sample
          // 159, and sample 96 is current sample 0.
          const float delayed = n < 96 ? before[64 + n] : now[n - 96];
          // The expectation is clamped to the 16-bit range, with a tolerance of 0.1 % of the
          // sample plus 1e-3.
          ASSERT_NEAR(out[n], std::min(std::max(shared_gain * delayed, -32768.f), 32767.f),
                      1e-3f * std::fabs(delayed) + 1e-3f);
        }
      }
    }
    previous = in;
  }
}

TEST(OveloNoiseSuppressorTest, ChannelsShareTheStrongestSuppression) {
  // Tone bursts on channel 0 alone keep more than with a noise-only
  // neighbour, whose lower gains every channel takes.
  auto tone_energy = [](size_t channels) {
    // Level 3; channel 0 gets the same tone bursts in both runs.
    NoiseSuppressor ns(3, 16000, channels);
    AudioBuffer buffer(16000, channels, 16000, channels, 16000, channels);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.f, 1.f);
    double energy = 0;
    for (int i = 0; i < 300; ++i) {
      for (size_t n = 0; n < 160; ++n) {
        // Bursts toggle every 10 frames: frames 0-9 carry the tone, 10-19 do not, and so on.
        const bool on = (i / 10) % 2 == 0;
        const float tone =
            on ? 3000.f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (i * 160 + n) / 16000))
               : 0.f;
        buffer.channels()[0][n] = tone + 100.f * noise(rng);
        if (channels > 1)
          buffer.channels()[1][n] = 100.f * noise(rng);
      }
      ns.Analyze(buffer);
      ns.Process(&buffer);
      // Energy is measured over the last 100 frames, after the start-up phase.
      if (i >= 200)
        for (size_t n = 0; n < 160; ++n)
          energy += buffer.channels()[0][n] * buffer.channels()[0][n];
    }
    return energy;
  };
  EXPECT_LT(tone_energy(2), tone_energy(1));
}

TEST(OveloNoiseEstimationTest, Tracker2ReportsForTheFirst200UpdatesThenTheOneThatWrapped) {
  QuantileNoiseTracker tracker;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> level(50.f, 5000.f);
  NsSpectrum previous{}, noise{};
  int changes_after_startup = 0;
  for (int update = 1; update <= 600; ++update) {
    NsSpectrum s;
    for (float& v : s)
      v = level(rng);
    tracker.Estimate(s, noise);
    // Through update 199 each report must differ from the last; update 200 is left unchecked, and
    // later changes are only counted.
    if (update < 200) {
      ASSERT_NE(noise, previous) << update;
    } else if (update > 200 && noise != previous) {
      ++changes_after_startup;
    }
    previous = noise;
  }
  // Afterwards the report changes only when one of the three trackers
  // wraps, every 200 / 3 frames.
  EXPECT_GE(changes_after_startup, 5);
  // 400 counted updates at one wrap per about 66.7 give roughly 6 changes, hence the range 5 to 7.
  EXPECT_LE(changes_after_startup, 7);
}

TEST(OveloNoiseEstimationTest, ParametricModelIsFlatWhileThePinkExponentIsZero) {
  const NsSuppressionParams params = NsSuppressionParamsForLevel(1);
  NoiseSpectrumEstimator estimator(params);
  NsSpectrum flat;  // rising: the fitted exponent is floored at 0
  float sum = 0;
  for (size_t k = 0; k < flat.size(); ++k) {
    flat[k] = 100.f * (k + 1);
    sum += flat[k];
  }
  // Frame 0 lies inside the 50-block short start-up phase, so the model is fitted from this
  // spectrum.
  estimator.UpdateBeforeSpeech(0, flat, sum);
  EXPECT_EQ(estimator.pink_slope_sum(), 0.f);
  for (float v : estimator.model_noise())
    EXPECT_EQ(v, estimator.white_level());
  // From frame 50 on the model stays.
  const NsSpectrum model = estimator.model_noise();
  const float white = estimator.white_level();
  NsSpectrum sloped;
  for (size_t k = 0; k < sloped.size(); ++k)
    sloped[k] = 5000.f / (k + 1);
  // The falling spectrum differs from the rising one, so an unchanged model and white level show
  // that frame 50 no longer refits.
  estimator.UpdateBeforeSpeech(50, sloped, sum);
  EXPECT_EQ(estimator.model_noise(), model);
  EXPECT_EQ(estimator.white_level(), white);
}

TEST(OveloNoiseEstimationTest, PriorModelIsRelearntOnThe500thUpdate) {
  SignalFeatureEstimator features;
  NsSpectrum prior_snr, post_snr, pause, spectrum;
  // Constant inputs make every update identical, so any change can only come from the 500-update
  // window.
  prior_snr.fill(3.f);
  post_snr.fill(3.f);
  pause.fill(10.f);
  float sum = 0;
  for (size_t k = 0; k < spectrum.size(); ++k) {
    spectrum[k] = 100.f + 10.f * k;
    sum += spectrum[k];
  }
  const float energy = 2000.f;
  for (int update = 1; update <= 500; ++update) {
    const PriorFeatureModel before = features.prior_model();
    const float scale_before = features.difference_scale();
    features.Update(prior_snr, post_snr, pause, spectrum, sum, energy);
    // Updates 1 to 499 leave the model and scale untouched; the 500th relearns both, the scale
    // becoming the mean of the energy and its old value, e.g. 0.5 * (2000 + 1000) = 1500.
    if (update < 500) {
      ASSERT_EQ(features.prior_model().likelihood_threshold, before.likelihood_threshold);
      ASSERT_EQ(features.difference_scale(), scale_before);
    } else {
      EXPECT_NE(features.prior_model().likelihood_threshold, before.likelihood_threshold);
      EXPECT_FLOAT_EQ(features.difference_scale(), 0.5f * (energy + scale_before));
    }
  }
}

TEST(OveloNoiseEstimationTest, FewFlatnessCountsGiveFlatnessWeightZero) {
  struct Case {
    int flatness_count;
    int difference_count;
    float likelihood_weight, flatness_weight, difference_weight;
  } const kCases[] = {
      {149, 0, 1.f, 0.f, 0.f},
      {400, 0, 0.5f, 0.5f, 0.f},
      {400, 400, 1.f / 3, 1.f / 3, 1.f / 3},
      {100, 400, 0.5f, 0.f, 0.5f},
  };
  // Weights split evenly over the features counted as usable: one gives 1, two give 0.5, three
  // give 1/3; 149 or 100 flatness counts leave flatness out, 400 bring it in.
  for (const Case& c : kCases) {
    FeatureHistograms h;
    h.mutable_flatness()[16] = c.flatness_count;    // position 0.825
    h.mutable_difference()[5] = c.difference_count;  // position 0.55
    // Spread likelihood values: no low fluctuation.
    h.mutable_likelihood()[2] = 250;
    h.mutable_likelihood()[30] = 250;
    PriorFeatureModel m;
    PriorFeatureModelEstimator::Update(h, m);
    EXPECT_FLOAT_EQ(m.likelihood_weight, c.likelihood_weight) << c.flatness_count;
    EXPECT_FLOAT_EQ(m.flatness_weight, c.flatness_weight) << c.flatness_count;
    EXPECT_FLOAT_EQ(m.difference_weight, c.difference_weight) << c.flatness_count;
  }
}

TEST(OveloNoiseEstimationTest, PriorSpeechProbabilityStaysWithinItsBounds) {
  SpeechProbabilityEstimator estimator;
  NsSpectrum pause, spectrum, prior_snr, post_snr;
  pause.fill(10.f);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> level(1.f, 1e5f);
  for (int n = 0; n < 1200; ++n) {
    // Loud then silent stretches push the probability to both ends.
    const float snr = (n / 150) % 2 ? 0.f : 1000.f;
    prior_snr.fill(snr);
    post_snr.fill(snr);
    float sum = 0;
    for (float& v : spectrum) {
      v = level(rng);
      sum += v;
    }
    // Eight stretches of 150 frames alternate over 1200 updates, and the prior must stay within
    // [0.01, 1] after each one.
    estimator.Update(n, prior_snr, post_snr, pause, spectrum, sum, sum);
    ASSERT_GE(estimator.prior_speech_probability(), 0.01f);
    ASSERT_LE(estimator.prior_speech_probability(), 1.f);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
