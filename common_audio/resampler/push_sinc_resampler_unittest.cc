/*
 * Exercises PushSincResampler block by block. A constant input checks the zero-history start and
 * the seamless continuation, and a copy delayed by silent blocks checks that block borders leave
 * the stream unchanged. The 16-bit overload is compared with the float overload fed the same
 * rounded samples, and size mismatches must abort. Tones are scored against scipy's resample_poly
 * by an embedded Python script that prints one signal-to-noise figure per tone. ResampleBlocks
 * drives every case by cutting the input into whole source blocks and placing each output block at
 * its matching offset.
 */
#include "common_audio/resampler/push_sinc_resampler.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Tone(size_t n, double frequency, double rate, double amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * i / rate));
  return x;
}

std::vector<float> ResampleBlocks(PushSincResampler& resampler, const std::vector<float>& in,
                                  size_t source_frames, size_t destination_frames) {
  // Only whole source blocks are resampled, so a trailing partial block is dropped; for example,
  // 1920 inputs at 480 -> 160 give 4 blocks and 640 outputs.
  std::vector<float> out(in.size() / source_frames * destination_frames);
  for (size_t b = 0; b < in.size() / source_frames; ++b) {
    EXPECT_EQ(resampler.Resample(in.data() + b * source_frames, source_frames,
                                 out.data() + b * destination_frames, destination_frames),
              destination_frames);
  }
  return out;
}

TEST(PushSincResamplerTest, FirstBlockStartsFromZeroHistoryLaterBlocksContinue) {
  PushSincResampler resampler(480, 160);
  // Four blocks of a constant 10000, so after the first block every output should sit at that
  // level.
  const std::vector<float> dc(480 * 4, 10000.0f);
  const std::vector<float> out = ResampleBlocks(resampler, dc, 480, 160);
  // The first output rises from the zero history...
  EXPECT_NEAR(out[0], 0.0f, 1.0f);
  EXPECT_GT(out[159], 9000.0f);
  // ...and later blocks continue the steady signal without a seam.
  for (size_t i = 160; i < out.size(); ++i)
    EXPECT_NEAR(out[i], 10000.0f, 30.0f) << i;
}

TEST(PushSincResamplerTest, BlocksEqualOneContinuousStream) {
  // The same signal pushed in blocks through two resamplers must give the
  // same stream whatever happens at block borders: compare against a
  // resampler fed the signal shifted by whole blocks of silence.
  const std::vector<float> tone = Tone(480 * 6, 997.0, 48000.0, 8000.0);
  // Two silent blocks (960 samples) make b start from the same zero history as a and shift b's
  // output by exactly 2 * 441 frames, because each source block yields 441 destination frames.
  std::vector<float> delayed(480 * 2, 0.0f);
  delayed.insert(delayed.end(), tone.begin(), tone.end());
  PushSincResampler a(480, 441);
  PushSincResampler b(480, 441);
  const std::vector<float> out_a = ResampleBlocks(a, tone, 480, 441);
  const std::vector<float> out_b = ResampleBlocks(b, delayed, 480, 441);
  // out_b has 8 blocks and out_a has 6, so i + 882 stays inside out_b up to the last index, 2645 +
  // 882 = 3527.
  for (size_t i = 0; i < out_a.size(); ++i)
    ASSERT_NEAR(out_a[i], out_b[i + 2 * 441], 0.05f) << i;
}

TEST(PushSincResamplerTest, Int16PathRoundsTheFloatPath) {
  // An amplitude of 40000 exceeds the 16-bit range, so the clamping on input and on output both
  // take effect.
  const std::vector<float> tone = Tone(160 * 5, 440.0, 16000.0, 40000.0);  // clips
  std::vector<int16_t> tone16(tone.size());
  std::vector<float> tone_rounded(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    // Rounded, then clamped into int16; tone_rounded holds the same values as floats, so both
    // resamplers see identical input.
    tone16[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, std::round(tone[i]))));
    tone_rounded[i] = tone16[i];
  }
  PushSincResampler float_resampler(160, 480);
  PushSincResampler int_resampler(160, 480);
  const std::vector<float> expected = ResampleBlocks(float_resampler, tone_rounded, 160, 480);
  std::vector<int16_t> out(480);
  for (size_t b = 0; b < 5; ++b) {
    ASSERT_EQ(int_resampler.Resample(tone16.data() + b * 160, 160, out.data(), 480), 480u);
    for (size_t i = 0; i < 480; ++i) {
      // Clamping and then std::lround, which rounds half away from zero, mirrors what the 16-bit
      // path does to the float output.
      const float want = std::max(-32768.0f, std::min(32767.0f, expected[b * 480 + i]));
      EXPECT_EQ(out[i], static_cast<int16_t>(std::lround(want))) << b << ":" << i;
    }
  }
}

// Each death pattern is the text of the RTC_CHECK that must fail: first a source length one short,
// then destination room one short.
TEST(PushSincResamplerDeathTest, SizeMismatchesAreFatal) {
  std::vector<float> in(480, 0.0f);
  std::vector<float> out(160, 0.0f);
  EXPECT_DEATH(
      {
        PushSincResampler resampler(480, 160);
        resampler.Resample(in.data(), 479, out.data(), 160);
      },
      "source_length == resampler_->request_frames\\(\\)");
  EXPECT_DEATH(
      {
        PushSincResampler resampler(480, 160);
        resampler.Resample(in.data(), 480, out.data(), 159);
      },
      "destination_capacity >= destination_frames_");
}

// Tones through the push resampler against scipy.signal.resample_poly: each
// output is fitted with its tone's sine and cosine (which aligns the delay,
// fractional included) and compared with the reference's fit; the residual and
// the amplitude difference count as noise.
constexpr char kSncScript[] = R"PY(
import sys
import numpy as np
from fractions import Fraction
from scipy.signal import resample_poly
for line in open(sys.argv[1]):
    f = line.split()
    rate_in, rate_out, freq = int(f[0]), int(f[1]), float(f[2])
    x = np.array([float(v) for v in f[3].split(",")])
    y = np.array([float(v) for v in f[4].split(",")])
    r = Fraction(rate_out, rate_in)
    ref = resample_poly(x, r.numerator, r.denominator)
    def fit(sig):
        sig = sig[len(sig) // 4: len(sig) * 3 // 4]
        n = np.arange(len(sig))
        w = 2 * np.pi * freq / rate_out
        basis = np.stack([np.sin(w * n), np.cos(w * n)], axis=1)
        coef, _, _, _ = np.linalg.lstsq(basis, sig, rcond=None)
        return np.hypot(*coef), sig - basis @ coef
    a_ref, _ = fit(ref)
    a_out, resid = fit(y)
    noise = np.mean(resid ** 2) + (a_out - a_ref) ** 2 / 2
    print("%.1f" % (10 * np.log10((a_ref ** 2 / 2) / noise)))
)PY";

// Comma-separated values as produced by std::to_string; the script splits these fields on commas.
std::string Joined(const std::vector<float>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

TEST(PushSincResamplerTest, TonesMatchScipyResamplePoly) {
  if (!test::ToolAvailable("python3:scipy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3 scipy");
  struct Pair {
    int in_rate;
    int out_rate;
  } const kPairs[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100}};
  std::string input;
  std::vector<std::string> labels;
  for (const Pair& p : kPairs) {
    // Frequencies scale with the lower rate's Nyquist frequency; for 48000 -> 16000 that is 8000
    // Hz, so the fraction 0.45 gives 3613 Hz.
    const double nyquist = std::min(p.in_rate, p.out_rate) / 2.0;
    // The kernel's cut-off (0.9 of the lower Nyquist frequency, 32 taps)
    // leaves a wide transition band: 3:1 down-sampling keeps 50 dB up to
    // 0.45 of the output's Nyquist frequency, not further.
    for (double fraction : {0.05, 0.3, 0.45}) {
      const double frequency = fraction * nyquist + 13.0;
      // 10 ms blocks, e.g. 480 -> 160 frames; 40 blocks give 400 ms of tone per case.
      const size_t source_frames = static_cast<size_t>(p.in_rate / 100);
      const size_t destination_frames = static_cast<size_t>(p.out_rate / 100);
      const std::vector<float> x = Tone(source_frames * 40, frequency, p.in_rate, 10000.0);
      PushSincResampler resampler(source_frames, destination_frames);
      const std::vector<float> y = ResampleBlocks(resampler, x, source_frames, destination_frames);
      // One line per case: input rate, output rate, frequency, input samples and output samples,
      // separated by spaces as the script expects.
      input += std::to_string(p.in_rate) + " " + std::to_string(p.out_rate) + " " +
               std::to_string(frequency) + " " + Joined(x) + " " + Joined(y) + "\n";
      labels.push_back(std::to_string(p.in_rate) + "->" + std::to_string(p.out_rate) + " at " +
                       std::to_string(frequency) + " Hz");
    }
  }
  // The script prints one figure per input line in order, so the figures pair up with labels by
  // position.
  const test::CommandResult result = test::RunPythonScript(kSncScript, input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  for (const std::string& label : labels) {
    double snr = 0;
    // Fewer printed figures than labels stops the test here, with the script's output attached.
    ASSERT_TRUE(lines >> snr) << result.output;
    EXPECT_GE(snr, 50.0) << label;
  }
}

}  // namespace
}  // namespace vrtc
