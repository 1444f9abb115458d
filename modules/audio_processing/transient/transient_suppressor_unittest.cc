/*
 * Checks the transient suppressor end to end, and the parts its detector is built from. The
 * suppressor tests feed 10 ms chunks of either random noise or a synthetic typing signal, with key
 * presses reported alongside its clicks, and compare the output with the input shifted by
 * buffer_delay(). They also check how presses switch detection and suppression on and off, and
 * that bad arguments are refused. The detector tests check that its first chunks report nothing,
 * that the wavelet filter pair is orthonormal, and hand-computed values of the wavelet packet tree
 * and of the moving moments.
 */
#include "modules/audio_processing/transient/transient_suppressor.h"

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/transient/daubechies_8_wavelet_coeffs.h"
#include "modules/audio_processing/transient/moving_moments.h"
#include "modules/audio_processing/transient/transient_detector.h"
#include "modules/audio_processing/transient/wpd_tree.h"

namespace vrtc {
namespace {

// Quiet noise with a key click (a 2 ms decaying burst) every `click_period`
// chunks, at `rate`.
class TypingSignal {
 public:
  // With audible false, Next still reports the presses but adds no burst, so the suppressor is
  // told of typing it cannot hear.
  TypingSignal(int rate, int click_period, bool audible = true)
      : rate_(rate), click_period_(click_period), audible_(audible) {}
  std::vector<float> Next(bool* click) {
    const size_t n = rate_ / 100;
    std::vector<float> out(n);
    *click = click_period_ > 0 && chunk_ % click_period_ == click_period_ / 2;
    for (size_t i = 0; i < n; ++i) {
      out[i] = 30.f * noise_(rng_);
      if (*click && audible_ && i >= n / 4) {
        // t is in milliseconds from the burst start, a quarter into the chunk (sample 40 at 16
        // kHz, 16 samples per ms); with the 0.5 ms decay, after 2 ms the envelope is down to e^-4
        // of its peak.
        const float t = static_cast<float>(i - n / 4) / (rate_ / 1000.f);
        out[i] += 8000.f * std::exp(-t / 0.5f) * noise_(rng_);
      }
    }
    ++chunk_;
    return out;
  }

 private:
  const int rate_;
  const int click_period_;
  const bool audible_;
  int chunk_ = 0;
  // Fixed seed, so every run of a case sees the same signal.
  std::mt19937 rng_{7};
  std::normal_distribution<float> noise_{0.f, 1.f};
};

TEST(TransientSuppressorTest, WithoutKeyPressesTheOutputIsTheDelayedInput) {
  struct Case {
    int rate;
    size_t delay;
  } const kCases[] = {{8000, 48}, {16000, 96}, {32000, 192}, {48000, 544}};
  for (const Case& c : kCases) {
    TransientSuppressor ts;
    ASSERT_EQ(ts.Initialize(c.rate, c.rate, 2), 0);
    EXPECT_EQ(ts.buffer_delay(), c.delay) << c.rate;
    const size_t n = c.rate / 100;
    std::vector<float> in, out;
    std::mt19937 rng(c.rate);
    std::uniform_real_distribution<float> noise(-1000.f, 1000.f);
    for (int chunk = 0; chunk < 20; ++chunk) {
      std::vector<float> data(2 * n);
      for (float& v : data)
        v = noise(rng);
      // Chunks are channel-major, so the first n samples are channel 0, the only one compared.
      in.insert(in.end(), data.begin(), data.begin() + n);  // channel 0
      ASSERT_EQ(ts.Suppress(data.data(), n, 2, nullptr, 0, nullptr, 0, 0.5f, false), 0);
      out.insert(out.end(), data.begin(), data.begin() + n);
    }
    // The buffers start zeroed, so the first `delay` output samples are silence.
    for (size_t i = 0; i < c.delay; ++i)
      ASSERT_EQ(out[i], 0.f) << c.rate;
    // Exact equality: with detection off the samples are only delayed, never recomputed.
    for (size_t i = c.delay; i < out.size(); ++i)
      ASSERT_EQ(out[i], in[i - c.delay]) << c.rate << " sample " << i;
  }
}

TEST(TransientSuppressorTest, KeyPressesSwitchDetectionThenSuppressionThenBothOff) {
  struct Case {
    int second_press_after;  // chunks; 0 = no second press
    bool suppressing;
  } const kCases[] = {{0, false}, {50, true}, {97, true}, {99, false}, {150, false}};
  for (const Case& c : kCases) {
    TransientSuppressor ts;
    ASSERT_EQ(ts.Initialize(16000, 16000, 1), 0);
    std::vector<float> data(160, 0.f);
    ASSERT_EQ(ts.Suppress(data.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, true), 0);
    EXPECT_TRUE(ts.detection_enabled());
    EXPECT_FALSE(ts.suppression_enabled());
    for (int chunk = 1; chunk <= 200; ++chunk) {
      const bool press = chunk == c.second_press_after;
      ASSERT_EQ(ts.Suppress(data.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, press), 0);
    }
    EXPECT_EQ(ts.suppression_enabled(), c.suppressing) << "second press " << c.second_press_after;
    // Still on even without a second press: 200 chunks is two seconds, half the four-second
    // timeout.
    EXPECT_TRUE(ts.detection_enabled());
    // Four seconds after the last press both are off.
    for (int chunk = 0; chunk < 400; ++chunk)
      ts.Suppress(data.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, false);
    // Every case ends at least 400 chunks after its last press, e.g. a press at 150 leaves 50 +
    // 400 = 450 quiet chunks.
    EXPECT_FALSE(ts.detection_enabled()) << c.second_press_after;
    EXPECT_FALSE(ts.suppression_enabled()) << c.second_press_after;
  }
}

TEST(TransientSuppressorTest, BadArgumentsAreRefused) {
  TransientSuppressor ts;
  // 44.1 kHz is refused both as signal rate and as detection rate.
  EXPECT_EQ(ts.Initialize(44100, 16000, 1), -1);
  EXPECT_EQ(ts.Initialize(16000, 22050, 1), -1);
  EXPECT_EQ(ts.Initialize(16000, 16000, 0), -1);
  std::vector<float> data(320, 0.f);
  // Before a successful Initialize the expected length is zero, so this 160-sample chunk is
  // refused.
  EXPECT_EQ(ts.Suppress(data.data(), 160, 1, nullptr, 0, nullptr, 0, 0.f, false), -1);
  ASSERT_EQ(ts.Initialize(16000, 16000, 2), 0);
  // Each case breaks one argument of an otherwise valid two-channel, 160-sample call, with
  // detection at 16 kHz expecting 160 samples.
  struct Case {
    float* data;
    size_t length;
    int channels;
    size_t detection_length;
    float voice;
  } const kCases[] = {{nullptr, 160, 2, 160, 0.f},    {data.data(), 161, 2, 160, 0.f},
                      {data.data(), 160, 1, 160, 0.f}, {data.data(), 160, 2, 80, 0.f},
                      {data.data(), 160, 2, 160, 1.5f}, {data.data(), 160, 2, 160, -0.1f},
                      {data.data(), 160, 2, 160, NAN}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ts.Suppress(c.data, c.length, c.channels, data.data(), c.detection_length, nullptr,
                          0, c.voice, true),
              -1);
  }
  // Every refused call carried key_pressed true; had one been counted, detection would now be on.
  EXPECT_FALSE(ts.detection_enabled());  // refused calls change nothing
}

// Typing for 3 s at `rate` (a press and a click every 100 ms): returns the
// energy of the clicks in the input and in the output (aligned by the
// suppressor's delay), over the last second.
void ClickEnergies(int rate, int detection_rate, float voice_probability, bool audible,
                   double* in_energy, double* out_energy) {
  TransientSuppressor ts;
  ASSERT_EQ(ts.Initialize(rate, detection_rate, 1), 0);
  // A click and a reported press every 10 chunks, i.e. every 100 ms.
  TypingSignal signal(rate, 10, audible);
  const size_t n = rate / 100;
  const size_t detection_n = detection_rate / 100;
  std::vector<float> in, out;
  for (int chunk = 0; chunk < 300; ++chunk) {
    bool click = false;
    std::vector<float> data = signal.Next(&click);
    in.insert(in.end(), data.begin(), data.end());
    // Detection data at the detection rate: every (rate / detection_rate)th
    // sample is enough for a click.
    std::vector<float> detection(detection_n);
    for (size_t i = 0; i < detection_n; ++i)
      detection[i] = data[i * n / detection_n];
    ASSERT_EQ(ts.Suppress(data.data(), n, 1, detection.data(), detection_n, nullptr, 0,
                          voice_probability, click),
              0);
    out.insert(out.end(), data.begin(), data.end());
  }
  // Without suppression the energies below would only compare the input with its delayed copy.
  ASSERT_TRUE(ts.suppression_enabled());
  *in_energy = *out_energy = 0;
  const size_t delay = ts.buffer_delay();
  // Covers the last 100 chunks, except the final `delay` samples, whose output has not come out
  // yet; out[i + delay] is the output of input sample i.
  for (size_t i = in.size() - 100 * n; i < in.size() - delay; ++i) {
    *in_energy += static_cast<double>(in[i]) * in[i];
    *out_energy += static_cast<double>(out[i + delay]) * out[i + delay];
  }
}

TEST(TransientSuppressorTest, SuppressionTakesTheClicksDown) {
  struct Case {
    int rate;
    int detection_rate;
    float voice_probability;  // 0: hard restoration, 1: soft
    double min_reduction_db;
  } const kCases[] = {{16000, 16000, 0.f, 10.0},
                      {16000, 16000, 1.f, 3.0},
                      {48000, 16000, 0.f, 10.0},
                      {32000, 32000, 0.f, 10.0}};
  for (const Case& c : kCases) {
    double in_energy = 0, out_energy = 0;
    ClickEnergies(c.rate, c.detection_rate, c.voice_probability, true, &in_energy, &out_energy);
    // 10 dB means the output keeps at most a tenth of the input energy; 3 dB, for soft
    // restoration, about half.
    EXPECT_GE(10 * std::log10(in_energy / out_energy), c.min_reduction_db)
        << c.rate << " Hz, voice " << c.voice_probability;
  }
}

TEST(TransientSuppressorTest, SuppressionLeavesAudioWithoutClicksAlone) {
  // Key presses the microphone did not hear: the windows overlap-add to
  // one, so the repaired path passes the noise near its level. Near, not
  // at: without voice even a faint detector value (d = 1 - (1 - r)^50)
  // replaces the bins above the running mean by the mean, about 2 dB here.
  for (int rate : {16000, 48000}) {
    double in_energy = 0, out_energy = 0;
    ClickEnergies(rate, 16000, 0.f, false, &in_energy, &out_energy);
    // Within 3 dB either way: the output energy lies between about half and twice the input's.
    EXPECT_NEAR(10 * std::log10(in_energy / out_energy), 0.0, 3.0) << rate;
  }
}

TEST(TransientDetectorTest, FirstThreeChunksReportNoTransient) {
  TransientDetector detector(16000);
  TypingSignal signal(16000, 1);  // a click every chunk
  for (int chunk = 0; chunk < 3; ++chunk) {
    bool click = false;
    const std::vector<float> data = signal.Next(&click);
    EXPECT_EQ(detector.Detect(data.data(), 160, nullptr, 0), 0.f) << chunk;
  }
  TransientDetector fresh(16000);
  // Clicks at chunks 10 and 30 of 40, each after quiet chunks; the strongest of all 40 results
  // must exceed 0.9.
  TypingSignal sparse(16000, 20);
  float strongest = 0.f;
  for (int chunk = 0; chunk < 40; ++chunk) {
    bool click = false;
    const std::vector<float> data = sparse.Next(&click);
    strongest = std::max(strongest, fresh.Detect(data.data(), 160, nullptr, 0));
  }
  EXPECT_GT(strongest, 0.9f);
  // -1 marks refused input: null data, or a length other than the detector's 160.
  EXPECT_EQ(fresh.Detect(nullptr, 160, nullptr, 0), -1.f);
  std::vector<float> wrong(100, 0.f);
  EXPECT_EQ(fresh.Detect(wrong.data(), 100, nullptr, 0), -1.f);
}

TEST(TransientDetectorTest, WaveletFiltersAreAnOrthonormalMirrorPair) {
  const float* lo = kDaubechies8LowPassCoefficients;
  const float* hi = kDaubechies8HighPassCoefficients;
  const size_t n = kDaubechies8CoefficientsLength;
  // The low-pass taps sum to its gain at DC, sqrt(2); the high-pass taps sum to zero, so DC is
  // blocked.
  EXPECT_NEAR(std::accumulate(lo, lo + n, 0.0), std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(std::accumulate(hi, hi + n, 0.0), 0.0, 1e-6);
  // Only even shifts matter after decimation by two: the low-pass filter must have unit norm, be
  // orthogonal to its own even shifts, and be orthogonal to every even shift of the high-pass
  // filter.
  for (size_t shift = 0; shift < n; shift += 2) {
    double lo_lo = 0, lo_hi = 0;
    for (size_t i = shift; i < n; ++i) {
      lo_lo += lo[i] * lo[i - shift];
      lo_hi += lo[i] * hi[i - shift];
    }
    EXPECT_NEAR(lo_lo, shift == 0 ? 1.0 : 0.0, 1e-6) << shift;
    EXPECT_NEAR(lo_hi, 0.0, 1e-6) << shift;
  }
}

TEST(TransientDetectorTest, TreeNodesAndMovingMoments) {
  WaveletPacketTree tree(160, kDaubechies8HighPassCoefficients, kDaubechies8LowPassCoefficients,
                         kDaubechies8CoefficientsLength, 3);
  // Three levels halve 160 three times, leaving 20 values in each leaf.
  EXPECT_EQ(tree.NodeAt(3, 7)->length(), 20u);
  EXPECT_EQ(tree.NodeAt(0, 0)->length(), 160u);
  // Level 3 has indices 0 to 7 and there is no level 4, so these and the negative arguments give
  // null.
  EXPECT_EQ(tree.NodeAt(3, 8), nullptr);
  EXPECT_EQ(tree.NodeAt(4, 0), nullptr);
  EXPECT_EQ(tree.NodeAt(-1, 0), nullptr);
  EXPECT_EQ(tree.NodeAt(1, -1), nullptr);
  std::vector<float> dc(160, 1.f);
  ASSERT_EQ(tree.Update(dc.data(), 160), 0);
  // The second update starts from filter history already filled with the constant.
  ASSERT_EQ(tree.Update(dc.data(), 160), 0);
  // A constant passes the low-pass path (gain sqrt(2) a level) and not the
  // high-pass one; values are absolute.
  EXPECT_NEAR(tree.NodeAt(3, 0)->data()[19], 2.f * std::sqrt(2.f), 1e-4);
  EXPECT_NEAR(tree.NodeAt(3, 1)->data()[19], 0.f, 1e-4);
  EXPECT_EQ(tree.Update(dc.data(), 159), -1);

  // A window of 4 with zero history: first[0] = (0 + 0 + 0 + 2) / 4 = 0.5; at index 4 the window
  // is 2, 2, 2, 4, for a mean of 2.5 and a mean square of (4 + 4 + 4 + 16) / 4 = 7.
  MovingMoments moments(4);
  const float in[] = {2.f, 2.f, 2.f, 2.f, 4.f};
  float first[5], second[5];
  moments.CalculateMoments(in, 5, first, second);
  EXPECT_FLOAT_EQ(first[0], 0.5f);
  EXPECT_FLOAT_EQ(first[3], 2.f);
  EXPECT_FLOAT_EQ(second[3], 4.f);
  EXPECT_FLOAT_EQ(first[4], 2.5f);
  EXPECT_FLOAT_EQ(second[4], 7.f);
}

}  // namespace
}  // namespace vrtc
