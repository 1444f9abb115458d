/*
 * Tests PushResampler on generated tones. The cases cover copying at equal rates and before
 * initialisation, channel separation when upsampling, 44.1 kHz block sizes, and rejection of bad
 * formats and bad block lengths. Further cases cover keeping history across unchanged
 * initialisations, agreement between the float and int16 forms, and fidelity measured against
 * scipy.
 */
#include "common_audio/resampler/push_resampler.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// `frames` interleaved frames; channel c carries a tone of frequencies[c]
// (0 = silence), continuing from frame `start`.
std::vector<int16_t> Tones(size_t frames, int rate, const std::vector<double>& frequencies,
                           size_t start = 0, double amplitude = 12000.0) {
  std::vector<int16_t> out(frames * frequencies.size());
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < frequencies.size(); ++c) {
      // The phase is taken at the absolute frame i + start, so blocks generated with start
      // advanced by the block length join without a phase jump.
      out[i * frequencies.size() + c] = static_cast<int16_t>(std::lround(
          amplitude * std::sin(2 * kPi * frequencies[c] * double(i + start) / rate)));
    }
  }
  return out;
}

TEST(PushResamplerTest, EqualRatesCopyTheBlock) {
  PushResampler<int16_t> resampler;
  // Equal rates take the copy path, so the 960-sample stereo block comes back unchanged.
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 48000, 2), 0);
  const std::vector<int16_t> in = Tones(480, 48000, {440, 1000});
  std::vector<int16_t> out(960, 0);
  EXPECT_EQ(resampler.Resample(in.data(), 960, out.data(), 960), 960);
  EXPECT_EQ(out, in);
}

TEST(PushResamplerTest, BeforeInitialisationTheSourceIsCopied) {
  PushResampler<int16_t> resampler;
  const std::vector<int16_t> in = Tones(160, 16000, {440});
  std::vector<int16_t> out(160, 0);
  // A fresh resampler has both rates at 0, which count as equal, so the block is copied.
  EXPECT_EQ(resampler.Resample(in.data(), 160, out.data(), 160), 160);
  EXPECT_EQ(out, in);
}

TEST(PushResamplerTest, StereoUpsamplingKeepsChannelsInterleaved) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(16000, 48000, 2), 0);
  // Left carries a tone, right stays silent: after resampling the right
  // samples must still be (near) zero and the left ones must not.
  std::vector<int16_t> out(960);
  int64_t left_energy = 0, right_peak = 0;
  for (size_t block = 0; block < 4; ++block) {
    const std::vector<int16_t> in = Tones(160, 16000, {500, 0}, block * 160);
    // 160 stereo frames go in and 480 come out, so 320 samples become 960.
    ASSERT_EQ(resampler.Resample(in.data(), 320, out.data(), 960), 960);
    if (block == 0) continue;  // the first block starts from a zero history
    for (size_t i = 0; i < 480; ++i) {
      left_energy += int64_t{out[2 * i]} * out[2 * i];
      // Odd indices are the right channel, so any leak from the left would make this peak nonzero.
      right_peak = std::max<int64_t>(right_peak, std::abs(out[2 * i + 1]));
    }
  }
  // The silent channel must come out exactly zero, and the left energy is averaged over the 3
  // measured blocks of 480 frames.
  EXPECT_EQ(right_peak, 0);
  // A 12000-amplitude tone has a mean square of 72e6 per sample.
  EXPECT_NEAR(double(left_energy) / (3 * 480), 72e6, 72e6 * 0.05);
}

TEST(PushResamplerTest, FortyFourOneBlocksBecomeFortyEightBlocks) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(44100, 48000, 1), 0);
  // 441 frames is one 10 ms block at 44.1 kHz, and it becomes 480 at 48 kHz.
  const std::vector<int16_t> in = Tones(441, 44100, {1000});
  std::vector<int16_t> out(480);
  EXPECT_EQ(resampler.Resample(in.data(), 441, out.data(), 480), 480);
}

TEST(PushResamplerTest, InvalidArgumentsKeepThePreviousFormat) {
  struct Case {
    int source, destination;
    size_t channels;
  };
  // The cases are zero rates, zero channels, a negative rate, and 99 Hz, just under the 100 Hz
  // floor.
  const Case cases[] = {{0, 48000, 1}, {48000, 0, 1}, {48000, 16000, 0}, {-8000, 16000, 1}, {99, 16000, 1}};
  for (const Case& c : cases) {
    PushResampler<int16_t> resampler;
    // Each case gets a fresh resampler set to 16 kHz to 8 kHz mono, and the rejected call must
    // leave that format in force.
    ASSERT_EQ(resampler.InitializeIfNeeded(16000, 8000, 1), 0);
    EXPECT_EQ(resampler.InitializeIfNeeded(c.source, c.destination, c.channels), -1)
        << c.source << " " << c.destination << " " << c.channels;
    EXPECT_EQ(resampler.source_rate_hz(), 16000);
    EXPECT_EQ(resampler.destination_rate_hz(), 8000);
    EXPECT_EQ(resampler.num_channels(), 1u);
    const std::vector<int16_t> in = Tones(160, 16000, {300});
    std::vector<int16_t> out(80);
    // It still resamples with the old format: 160 samples in, 80 out.
    EXPECT_EQ(resampler.Resample(in.data(), 160, out.data(), 80), 80);
  }
}

TEST(PushResamplerTest, WrongBlockOrShortDestinationIsRefusedWithoutWriting) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(16000, 48000, 2), 0);
  // 200 stereo frames make 400 samples, as many as any single call here reads.
  const std::vector<int16_t> in = Tones(200, 16000, {300, 300});
  // Filled with 7 so that any write by a refused call shows up in the final loop.
  std::vector<int16_t> out(2000, 7);
  EXPECT_EQ(resampler.Resample(in.data(), 318, out.data(), 2000), -1);   // not one block
  EXPECT_EQ(resampler.Resample(in.data(), 400, out.data(), 2000), -1);   // longer than one
  // The 320-sample block is right, but 959 is one short of 480 stereo frames.
  EXPECT_EQ(resampler.Resample(in.data(), 320, out.data(), 959), -1);    // no room
  PushResampler<int16_t> copier;
  ASSERT_EQ(copier.InitializeIfNeeded(16000, 16000, 1), 0);
  // The copy path also refuses a destination too small for the source.
  EXPECT_EQ(copier.Resample(in.data(), 160, out.data(), 159), -1);
  for (int16_t s : out) ASSERT_EQ(s, 7);
}

TEST(PushResamplerTest, UnchangedFormatKeepsHistoryAChangedOneRebuilds) {
  // Two resamplers fed the same blocks, one re-initialised with the same
  // format before every block, must agree sample for sample.
  PushResampler<int16_t> plain, reinitialised, rebuilt;
  ASSERT_EQ(plain.InitializeIfNeeded(32000, 48000, 1), 0);
  ASSERT_EQ(rebuilt.InitializeIfNeeded(32000, 48000, 1), 0);
  std::vector<int16_t> a(480), b(480), c(960);
  for (size_t block = 0; block < 3; ++block) {
    const std::vector<int16_t> in = Tones(320, 32000, {700}, block * 320);
    // Its first call in the loop initialises it; later calls find the format unchanged and keep
    // the history, so its output must match plain's.
    ASSERT_EQ(reinitialised.InitializeIfNeeded(32000, 48000, 1), 0);
    ASSERT_EQ(plain.Resample(in.data(), 320, a.data(), 480), 480);
    ASSERT_EQ(reinitialised.Resample(in.data(), 320, b.data(), 480), 480);
    EXPECT_EQ(a, b) << block;
  }
  // A channel-count change starts every channel from a zero history: the
  // first output sample of a fresh filter is (near) silent again.
  ASSERT_EQ(rebuilt.InitializeIfNeeded(32000, 48000, 2), 0);
  const std::vector<int16_t> stereo = Tones(320, 32000, {700, 700}, 5 * 320);
  ASSERT_EQ(rebuilt.Resample(stereo.data(), 640, c.data(), 960), 960);
  // c[0] and c[1] are the first frame's left and right samples.
  EXPECT_LT(std::abs(c[0]), 50);
  EXPECT_LT(std::abs(c[1]), 50);
}

TEST(PushResamplerTest, FloatFormMatchesTheIntegerForm) {
  PushResampler<float> float_resampler;
  PushResampler<int16_t> int_resampler;
  ASSERT_EQ(float_resampler.InitializeIfNeeded(48000, 16000, 1), 0);
  ASSERT_EQ(int_resampler.InitializeIfNeeded(48000, 16000, 1), 0);
  for (size_t block = 0; block < 3; ++block) {
    const std::vector<int16_t> in = Tones(480, 48000, {440}, block * 480);
    // Both forms get the same sample values, so their outputs may differ only by up to 1.0.
    const std::vector<float> in_float(in.begin(), in.end());
    std::vector<float> out_float(160);
    std::vector<int16_t> out(160);
    ASSERT_EQ(float_resampler.Resample(in_float.data(), 480, out_float.data(), 160), 160);
    ASSERT_EQ(int_resampler.Resample(in.data(), 480, out.data(), 160), 160);
    for (size_t i = 0; i < 160; ++i) EXPECT_NEAR(out[i], out_float[i], 1.0) << i;
  }
}

// Independent check: scipy's polyphase resampler on the same signal.
TEST(PushResamplerTest, MatchesScipyResamplePolyWithin60Db) {
  // Runs the interpreter itself; a nonzero exit means scipy cannot be imported.
  if (test::RunCommand("/usr/bin/python3 -c 'import scipy.signal' 2>/dev/null").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-scipy is not installed (scripts/install-deps.sh)");
  }
  struct Case {
    int source, destination;
  };
  for (const Case& c : {Case{44100, 48000}, Case{16000, 48000}, Case{48000, 16000}}) {
    PushResampler<int16_t> resampler;
    ASSERT_EQ(resampler.InitializeIfNeeded(c.source, c.destination, 1), 0);
    // Blocks are 10 ms long: rate / 100 samples in and out.
    const size_t in_block = c.source / 100, out_block = c.destination / 100;
    const size_t blocks = 100;  // one second: integer-Hz tones are periodic
    std::vector<int16_t> signal(in_block * blocks);
    for (size_t i = 0; i < signal.size(); ++i) {
      const double t = double(i) / c.source;
      // The peaks add up to at most 17000, inside the int16 range.
      signal[i] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * kPi * 440 * t) +
                                                   5000 * std::sin(2 * kPi * 1500 * t) +
                                                   3000 * std::sin(2 * kPi * 3000 * t)));
    }
    std::vector<int16_t> out(out_block * blocks);
    for (size_t b = 0; b < blocks; ++b) {
      // Each 10 ms block is fed in order, so the output forms one continuous second.
      ASSERT_EQ(resampler.Resample(signal.data() + b * in_block, in_block,
                                   out.data() + b * out_block, out_block),
                static_cast<int>(out_block));
    }
    // The script's input is three lines: the rate pair, then the input samples, then the output
    // samples.
    std::string text = std::to_string(c.source) + " " + std::to_string(c.destination) + "\n";
    for (int16_t s : signal) text += std::to_string(s) + " ";
    text += "\n";
    for (int16_t s : out) text += std::to_string(s) + " ";
    text += "\n";
    const test::CommandResult r =
        test::RunPythonScript("exec(open('" NORVANE_PUSH_RESAMPLER_SNR_SCRIPT "').read())", text);
    ASSERT_EQ(r.exit_status, 0) << r.output;
    // The script's output is parsed as a single number, which must be at least 60.
    EXPECT_GE(std::stod(r.output), 60.0) << c.source << " -> " << c.destination;
  }
}

}  // namespace
}  // namespace vrtc
