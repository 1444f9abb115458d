/*
 * Checks the fixed-point suppressor through its C interface and its two kernel pairs. It covers
 * refused rates and policies, how all-zero frames affect the block counter and the output, and the
 * 96-sample delay and single shared gain of the upper bands at 48 kHz. It also checks white-noise
 * attenuation at 8 and 16 kHz for every policy, that intermittent tone bursts survive, and that
 * the SSE2 and plain kernels give bit-identical results. Nsx gives each test a freshly created,
 * initialised instance, and RunSignal feeds a whole buffer through it one frame at a time.
 */
#include "modules/audio_processing/ns/noise_suppression_x.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/ns/internal/nsx_kernels.h"

namespace vrtc {
namespace {

// Owns one instance for a test's lifetime; EXPECT_EQ records a failed Init or set_policy without
// stopping construction.
class Nsx {
 public:
  explicit Nsx(uint32_t rate, int policy = 0) : handle_(VrtcNsx_Create()) {
    EXPECT_EQ(0, VrtcNsx_Init(handle_, rate));
    EXPECT_EQ(0, VrtcNsx_set_policy(handle_, policy));
  }
  ~Nsx() { VrtcNsx_Free(handle_); }
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// Sums squares in double so a long buffer cannot overflow; for example {3, -4} gives 25.
double Energy(const std::vector<int16_t>& x, size_t from = 0) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
  return e;
}

// Gaussian samples with standard deviation `amplitude`, clamped to the int16 range before the cast
// and repeatable for a given seed.
std::vector<int16_t> WhiteNoise(size_t n, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, amplitude);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
  return out;
}

// Runs a single-band signal through in 10 ms frames; the output comes back
// delayed by the analysis overlap.
std::vector<int16_t> RunSignal(void* ns, const std::vector<int16_t>& in, size_t frame) {
  std::vector<int16_t> out(in.size());
  // Stops when fewer than `frame` samples remain, so a partial tail of `out` stays zero; 1000
  // samples at 160 per frame run 6 frames and leave the last 40 zero.
  for (size_t pos = 0; pos + frame <= in.size(); pos += frame) {
    const int16_t* bands_in[] = {&in[pos]};
    int16_t* bands_out[] = {&out[pos]};
    VrtcNsx_Process(ns, bands_in, 1, bands_out);
  }
  return out;
}

TEST(FixedNoiseSuppressorTest, RefusesBadRatesAndPoliciesKeepingThePolicy) {
  void* ns = VrtcNsx_Create();
  // 44100 is not one of the four accepted rates, so the instance stays uninitialised and the next
  // call is refused too.
  EXPECT_EQ(-1, VrtcNsx_Init(ns, 44100));
  EXPECT_EQ(-1, VrtcNsx_set_policy(ns, 1));  // not initialised
  ASSERT_EQ(0, VrtcNsx_Init(ns, 16000));
  ASSERT_EQ(0, VrtcNsx_set_policy(ns, 2));
  // Both 4 and -1 fall outside 0..3; the check below confirms that policy 2 survives them.
  EXPECT_EQ(-1, VrtcNsx_set_policy(ns, 4));
  EXPECT_EQ(-1, VrtcNsx_set_policy(ns, -1));
  EXPECT_EQ(2, VrtcNsx_policy(ns));
  EXPECT_EQ(-1, VrtcNsx_Init(nullptr, 16000));
  VrtcNsx_Free(ns);
}

TEST(FixedNoiseSuppressorTest, ZeroFramePlaysOutTheOverlapAndKeepsTheBlockIndex) {
  Nsx ns(16000);
  std::vector<int16_t> frame = WhiteNoise(160, 2000, 1);
  std::vector<int16_t> out(160);
  const int16_t* in_bands[] = {frame.data()};
  int16_t* out_bands[] = {out.data()};
  for (int f = 0; f < 5; ++f) VrtcNsx_Process(ns.get(), in_bands, 1, out_bands);
  // Five frames give index 4, because the counter reads -1 before the first frame.
  EXPECT_EQ(4, VrtcNsx_block_index(ns.get()));
  // The windowed analysis spans 256 samples: two zero frames still carry the
  // overlap of the last noise frame, a third is silent.
  std::vector<int16_t> zeros(160, 0);
  const int16_t* zero_bands[] = {zeros.data()};
  VrtcNsx_Process(ns.get(), zero_bands, 1, out_bands);
  EXPECT_EQ(5, VrtcNsx_block_index(ns.get()));  // not all zero yet in the window
  std::vector<int16_t> last;
  for (int f = 0; f < 3; ++f) {
    VrtcNsx_Process(ns.get(), zero_bands, 1, out_bands);
    last = out;
  }
  // By now the window holds only zeros, so one more zero frame must leave the counter unchanged
  // and produce exactly zero output.
  const int index = VrtcNsx_block_index(ns.get());
  VrtcNsx_Process(ns.get(), zero_bands, 1, out_bands);
  EXPECT_EQ(index, VrtcNsx_block_index(ns.get()));
  EXPECT_EQ(0.0, Energy(out));
}

TEST(FixedNoiseSuppressorTest, UpperBandsComeOut96SamplesLateWithOneGain) {
  Nsx ns(48000, 2);
  std::vector<int16_t> low(160), b1(160), b2(160);
  std::vector<int16_t> o0(160), o1(160), o2(160);
  std::mt19937 rng(3);
  std::normal_distribution<double> dist(0.0, 1500.0);
  std::vector<std::vector<int16_t>> out1, out2;
  std::vector<std::vector<int16_t>> in1;
  for (int f = 0; f < 80; ++f) {
    for (size_t i = 0; i < 160; ++i) {
      low[i] = static_cast<int16_t>(dist(rng));
      b1[i] = static_cast<int16_t>(dist(rng));
      // Identical upper-band inputs mean that any difference between their outputs would come from
      // the bands being scaled differently.
      b2[i] = b1[i];
    }
    const int16_t* in[] = {low.data(), b1.data(), b2.data()};
    int16_t* out[] = {o0.data(), o1.data(), o2.data()};
    VrtcNsx_Process(ns.get(), in, 3, out);
    in1.push_back(b1);
    out1.push_back(o1);
    out2.push_back(o2);
  }
  // Equal input bands get equal outputs (one gain for both).
  EXPECT_EQ(out1, out2);
  // Output sample i of frame f is input sample i + 64 of frame f - 1 (96 late).
  const int f = 60;
  double ratio_sum = 0;
  int count = 0;
  // Samples with |x| <= 500 are skipped because int16 rounding makes small ratios unreliable; at x
  // = 100 one unit of rounding moves the ratio by 0.01.
  for (int i = 0; i < 96; ++i) {
    const int16_t x = in1[f - 1][i + 64];
    if (std::abs(x) > 500) {
      const double r = double(out1[f][i]) / x;
      if (count > 0) {
        // Each ratio within 0.01 of the running mean shows a single gain across the compared
        // samples.
        EXPECT_NEAR(ratio_sum / count, r, 0.01) << i;
      }
      ratio_sum += r;
      ++count;
    }
  }
  EXPECT_GT(count, 10);
  // A mean ratio below one shows that the shared gain attenuated the upper band.
  EXPECT_LT(ratio_sum / count, 1.0);
}

TEST(FixedNoiseSuppressorTest, StationaryNoiseIsAttenuatedFromTheFirstFrames) {
  for (uint32_t rate : {8000u, 16000u}) {
    for (int policy : {0, 1, 2, 3}) {
      Nsx ns(rate, policy);
      // 80 samples at 8 kHz, 160 at 16 kHz.
      const size_t frame = rate / 100;
      const std::vector<int16_t> noise = WhiteNoise(frame * 600, 1000, 7 + policy);
      const std::vector<int16_t> out = RunSignal(ns.get(), noise, frame);
      // Frames 1..10 and the settled end.
      const double early_in = Energy(std::vector<int16_t>(noise.begin(), noise.begin() + frame * 10));
      // Output frames 1..10 are paired with input frames 0..9 because the output comes back
      // delayed.
      const double early_out = Energy(std::vector<int16_t>(out.begin() + frame, out.begin() + frame * 11));
      const double late_in = Energy(std::vector<int16_t>(noise.end() - frame * 100, noise.end()));
      const double late_out = Energy(std::vector<int16_t>(out.end() - frame * 100, out.end()));
      EXPECT_LT(10 * std::log10(early_out / early_in), -2.0) << rate << " policy " << policy;
      EXPECT_LT(10 * std::log10(late_out / late_in), -3.0) << rate << " policy " << policy;
    }
  }
}

TEST(FixedNoiseSuppressorTest, ToneBurstsAboveTheNoiseSurvive) {
  // A stationary tone is noise to a quantile estimator; bursts that stop
  // half the time, like speech, are not.
  Nsx ns(16000, 2);
  std::vector<int16_t> noise = WhiteNoise(160 * 800, 300, 11);
  std::vector<int16_t> signal(noise.size());
  std::vector<bool> on(noise.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    // Bursts alternate on and off every 3200 samples (200 ms), starting at sample 48000 (frame
    // 300), so the estimator first sees 300 frames of noise alone.
    on[i] = i >= 160 * 300 && (i / 3200) % 2 == 1;
    // A 500 Hz tone of amplitude 6000 over noise with standard deviation 300.
    const double tone = on[i] ? 6000 * std::sin(2 * M_PI * 500 * i / 16000.0) : 0.0;
    signal[i] = static_cast<int16_t>(std::clamp(noise[i] + tone, -32768.0, 32767.0));
  }
  const std::vector<int16_t> out = RunSignal(ns.get(), signal, 160);
  double in_e = 0, out_e = 0;
  const size_t delay = 96;
  // Measures from frame 500 on, pairing input i with output i + 96, and skips the first 400
  // samples of each burst so that onsets are excluded.
  for (size_t i = 160 * 500; i + delay < signal.size(); ++i) {
    if (on[i] && on[i + delay] && i % 3200 > 400) {
      in_e += double(signal[i]) * signal[i];
      out_e += double(out[i + delay]) * out[i + delay];
    }
  }
  // The bursts must come through within 3 dB of their input energy.
  EXPECT_NEAR(10 * std::log10(out_e / in_e), 0.0, 3.0);
}

TEST(FixedNoiseSuppressorKernelsTest, Sse2AndPlainFormsAgree) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_int_distribution<int> weight(0, 16384);
  for (int round = 0; round < 20; ++round) {
    // Lengths run from 256 down to 237, so most of them are not multiples of the eight int16 lanes
    // of an SSE2 register.
    const int n = 256 - round;  // covers the scalar tail
    std::vector<int16_t> w(n), x(n), a(n), b(n);
    for (int i = 0; i < n; ++i) {
      // Round 0 uses extreme values: a Q14 weight of one times the most negative sample.
      w[i] = static_cast<int16_t>(round == 0 ? 16384 : weight(rng));
      x[i] = static_cast<int16_t>(round == 0 ? -32768 : sample(rng));
    }
    nsx::WindowQ14Plain(w.data(), x.data(), n, a.data());
    nsx::WindowQ14Sse2(w.data(), x.data(), n, b.data());
    EXPECT_EQ(a, b);
    std::vector<int16_t> s1(n), s2(n);
    for (int i = 0; i < n; ++i) s1[i] = s2[i] = static_cast<int16_t>(sample(rng));
    // Gains step from 7000 up to 9850 across the rounds.
    const int32_t gain = 7000 + round * 150;
    nsx::OverlapAddPlain(x.data(), n, gain, s1.data());
    nsx::OverlapAddSse2(x.data(), n, gain, s2.data());
    EXPECT_EQ(s1, s2);
  }
}

}  // namespace
}  // namespace vrtc
