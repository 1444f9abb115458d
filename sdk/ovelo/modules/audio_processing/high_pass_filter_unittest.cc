// The SDK's high-pass filter and biquad cascade, built into the engine's
// namespace, with the coefficient rows of the engine's rates.
#include "modules/audio_processing/high_pass_filter.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/utility/biquad_cascade.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// This compiles only if HighPassFilter is a complete type in this namespace.
static_assert(sizeof(HighPassFilter) > 0, "the engine's copy of the filter");

// This gives uniform noise of ±10000 that is the same for the same seed, so a test can build the
// unfiltered input again.
std::vector<float> Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-10000.0f, 10000.0f);
  std::vector<float> x(n);
  for (float& v : x) v = value(random);
  return x;
}

struct RateRow {
  int rate;
  BiquadCoefficients expected;
};

// The rates 44100 and 8000 get the 16 kHz row.
TEST(OveloHighPassFilterTest, RowByRate) {
  const BiquadCoefficients k16 = {{0.97261f, -1.94523f, 0.97261f}, {-1.94448f, 0.94598f}};
  const RateRow kRows[] = {
      {16000, k16},
      {32000, {{0.98621f, -1.97242f, 0.98621f}, {-1.97223f, 0.97261f}}},
      {48000, {{0.99079f, -1.98157f, 0.99079f}, {-1.98149f, 0.98166f}}},
      {44100, k16},
      {8000, k16},
  };
  for (const RateRow& row : kRows) {
    SCOPED_TRACE(row.rate);
    const BiquadCoefficients c = HighPassFilter::CoefficientsForRate(row.rate);
    // Exact equality holds because the rows are constants that need no computing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.b[i], row.expected.b[i]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.a[i], row.expected.a[i]);
  }
}

// The section's sum in the order (b2 x2 + (b1 x1 + b0 x)) - a1 y1 - a2 y2;
// float addition commutes, so it equals the cascade's left-to-right sum bit
// for bit.
std::vector<float> DirectFormReference(const BiquadCoefficients& c, const std::vector<float>& x) {
  // Here `a` holds only the two feedback coefficients, without the leading 1, and they are
  // subtracted.
  std::vector<float> y(x.size());
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const float feed_forward = c.b[2] * x2 + (c.b[1] * x1 + c.b[0] * x[n]);
    y[n] = feed_forward - c.a[0] * y1 - c.a[1] * y2;
    // The two-sample delay lines shift after each output.
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = y[n];
  }
  return y;
}

// The signal is filtered in five separate 10 ms calls, each rate / 100 samples long, for example
// 480 at 48 kHz. Exact equality with one continuous reference run shows that the state carries
// between calls.
TEST(OveloHighPassFilterTest, StateCarriesAcrossCallsBitExact) {
  for (int rate : {16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    const std::vector<float> x = Noise(frame * 5, 7);
    const std::vector<float> expected = DirectFormReference(HighPassFilter::CoefficientsForRate(rate), x);
    HighPassFilter filter(1, HighPassFilter::CoefficientsForRate(rate));
    std::vector<float> y = x;
    for (size_t start = 0; start < y.size(); start += frame)
      filter.Process(0, rtc::ArrayView<float>(y.data() + start, frame));
    EXPECT_EQ(y, expected);
  }
}

// The zero channel stays zero, so one channel's state never leaks into another.
TEST(OveloHighPassFilterTest, ChannelsAreFilteredApart) {
  HighPassFilter filter(2, HighPassFilter::CoefficientsForRate(48000));
  std::vector<std::vector<float>> channels = {Noise(480, 1), std::vector<float>(480, 0.0f)};
  filter.Process(&channels);
  EXPECT_EQ(channels[1], std::vector<float>(480, 0.0f));
  // Noise(480, 1) regenerates the input to show that channel 0 was changed.
  EXPECT_NE(channels[0], Noise(480, 1));
}

// The rows leave a small gain at DC (their zeros sit just off z = 1), but a
// constant comes out at least 24 dB down.
TEST(OveloHighPassFilterTest, ConstantIsAttenuated) {
  // Three hundred frames, three seconds, let the step response settle. -24 dB is a factor of about
  // 0.063, so the output may be at most about 631.
  for (int rate : {16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    HighPassFilter filter(1, HighPassFilter::CoefficientsForRate(rate));
    std::vector<float> x;
    for (int frame = 0; frame < 300; ++frame) {
      x.assign(static_cast<size_t>(rate / 100), 10000.0f);
      filter.Process(0, rtc::ArrayView<float>(x));
    }
    EXPECT_LE(std::fabs(x.back()), 10000.0f * std::pow(10.0f, -24.0f / 20.0f));
  }
}

// On the audio buffer: band 0 only when asked for the split bands, the
// whole 10 ms otherwise.
TEST(OveloHighPassFilterTest, FiltersBandZeroOrTheFullBand) {
  // Split at 48 kHz gives three bands of 160 samples at 16 kHz, which is why the band-0 filter
  // uses the 16 kHz row.
  for (bool split : {true, false}) {
    SCOPED_TRACE(split);
    AudioBuffer buffer(48000, 2, 48000, 2, 48000, 2);
    std::vector<float> left = Noise(480, 21), right = Noise(480, 22);
    // The samples are scaled to unit range because CopyFromFloat takes unit-scale floats.
    for (float& v : left) v /= 32768.0f;
    for (float& v : right) v /= 32768.0f;
    const float* input[2] = {left.data(), right.data()};
    buffer.CopyFromFloat(input, StreamConfig(48000, 2));
    if (split) buffer.SplitIntoBands();
    // Band b of channel c ends up at index 2b + c.
    std::vector<std::vector<float>> before;
    for (size_t b = 0; b < buffer.num_bands(); ++b) {
      for (size_t c = 0; c < 2; ++c) before.emplace_back(buffer.split_bands(b)[c], buffer.split_bands(b)[c] + 160);
    }
    const std::vector<float> full_before(buffer.channels()[1], buffer.channels()[1] + 480);

    const int rate = split ? 16000 : 48000;
    HighPassFilter filter(2, HighPassFilter::CoefficientsForRate(rate));
    filter.Process(&buffer, split);

    // A single-channel filter fed channel 1 alone gives what channel 1 must equal.
    HighPassFilter reference(1, HighPassFilter::CoefficientsForRate(rate));
    if (split) {
      std::vector<float> expected = before[1];  // band 0 of channel 1
      reference.Process(0, rtc::ArrayView<float>(expected));
      EXPECT_EQ(std::vector<float>(buffer.split_bands(0)[1], buffer.split_bands(0)[1] + 160), expected);
      // Bands 1 and 2 must come out untouched.
      for (size_t b = 1; b < 3; ++b) {
        for (size_t c = 0; c < 2; ++c) {
          EXPECT_EQ(std::vector<float>(buffer.split_bands(b)[c], buffer.split_bands(b)[c] + 160),
                    before[2 * b + c]);
        }
      }
    } else {
      std::vector<float> expected = full_before;
      reference.Process(0, rtc::ArrayView<float>(expected));
      EXPECT_EQ(std::vector<float>(buffer.channels()[1], buffer.channels()[1] + 480), expected);
    }
  }
}

// An empty cascade passes the input through unchanged.
TEST(OveloBiquadCascadeTest, EmptyCascadeCopiesAndMirrorZeros) {
  BiquadCascade empty(std::vector<BiquadPoleZero>{});
  const std::vector<float> x = Noise(64, 3);
  std::vector<float> y(64);
  empty.Process(x, rtc::ArrayView<float>(y));
  EXPECT_EQ(y, x);

  BiquadPoleZero mirrored;
  mirrored.zero = {1.0f, 0.0f};
  mirrored.pole = {0.5f, 0.5f};
  mirrored.gain = 0.75f;
  mirrored.mirror_zero = true;
  // With the zero at 1 and its mirror at -1, the numerator is 0.75(z² - 1), so b = (0.75, 0,
  // -0.75). The pole 0.5 ± 0.5j gives z² - z + 0.5, so a = (-1, 0.5).
  const BiquadCoefficients c = BiquadCascade::FromPoleZero(mirrored);
  EXPECT_EQ(c.b[0], 0.75f);
  EXPECT_EQ(c.b[1], 0.0f);
  EXPECT_EQ(c.b[2], -0.75f);
  EXPECT_EQ(c.a[0], -1.0f);
  EXPECT_EQ(c.a[1], 0.5f);
}

// scipy's frequency response of the rows: corners near 99, 100 and 106 Hz
// and DC at least 24 dB down; and scipy's double-precision filtering of noise
// matches the float filter.
TEST(OveloHighPassFilterTest, MatchesScipy) {
  // The test is skipped without python3 or without scipy.signal.
  if (test::FindTool("/usr/bin/python3").empty() ||
      test::RunCommand("/usr/bin/python3 -c 'import scipy.signal' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-scipy is not installed (scripts/install-deps.sh)");
  }
  const struct {
    int rate;
    double corner_hz;
  } kCorners[] = {{16000, 99.0}, {32000, 100.0}, {48000, 106.0}};
  std::ostringstream input;
  input.precision(9);
  std::vector<std::vector<float>> outputs;
  for (const auto& corner : kCorners) {
    const BiquadCoefficients c = HighPassFilter::CoefficientsForRate(corner.rate);
    // Each rate sends a "row" line with b0 b1 b2 a1 a2. It then sends a "signal" line of 30 ms of
    // noise, which the float filter also processes for comparison.
    input << "row " << corner.rate << " " << c.b[0] << " " << c.b[1] << " " << c.b[2] << " "
          << c.a[0] << " " << c.a[1] << "\n";
    const std::vector<float> x = Noise(static_cast<size_t>(corner.rate / 100) * 3, 11);
    input << "signal " << corner.rate;
    for (float v : x) input << " " << v;
    input << "\n";
    HighPassFilter filter(1, c);
    outputs.push_back(x);
    filter.Process(0, rtc::ArrayView<float>(outputs.back()));
  }
  // The reference script is read from the file that OVELO_HIGH_PASS_REFERENCE names.
  const test::CommandResult model = test::RunPythonScript(
      test::ReadWholeFile(OVELO_HIGH_PASS_REFERENCE), input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::istringstream lines(model.output);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kCorners[i].rate);
    std::string word;
    int rate = 0;
    double corner_hz = 0, dc_db = 0;
    // For each rate the script answers with "corner rate corner_hz dc_db" and then "filtered rate"
    // followed by the filtered samples.
    ASSERT_TRUE(static_cast<bool>(lines >> word >> rate >> corner_hz >> dc_db)) << model.output;
    EXPECT_EQ(word, "corner");
    // The corner may differ from the table by up to 1.5 Hz.
    EXPECT_NEAR(corner_hz, kCorners[i].corner_hz, 1.5);
    EXPECT_LE(dc_db, -24.0);
    ASSERT_TRUE(static_cast<bool>(lines >> word >> rate));
    EXPECT_EQ(word, "filtered");
    double worst = 0;
    for (float y : outputs[i]) {
      double reference = 0;
      ASSERT_TRUE(static_cast<bool>(lines >> reference));
      worst = std::max(worst, std::fabs(reference - y));
    }
    // Noise of ±10000: float rounding in the recursion (poles near z = 1 at
    // 48 kHz) stays within 1e-4 of the input's scale.
    EXPECT_LT(worst, 1.0);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
