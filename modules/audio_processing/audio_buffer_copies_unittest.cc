// The audio buffer's copies as the audio engine uses them: interleaved
// 16-bit audio described by a stream format, the full unit scale on float
// copy-out, NaN input, and the three-band bank against a model of its
// ten-filter description.
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/three_band_filter_bank.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Integer frames are averaged with truncation toward zero and stay on the 16-bit scale: (-3, 0)
// gives -1, (3, 0) gives 1 and (7, -2) gives 2.
TEST(AudioBufferCopiesTest, InterleavedStereoIntoMonoTruncatesTheMean) {
  AudioBuffer buffer(16000, 2, 16000, 1, 16000, 1);
  std::vector<int16_t> stereo(2 * 160, 0);
  stereo[0] = -3;  // frame 0: (-3, 0)
  stereo[2] = 3;   // frame 1: (3, 0)
  stereo[4] = 7;
  stereo[5] = -2;  // frame 2: (7, -2)
  buffer.CopyFromInterleaved(stereo.data(), StreamConfig(16000, 2));
  EXPECT_EQ(buffer.channels()[0][0], -1.0f);
  EXPECT_EQ(buffer.channels()[0][1], 1.0f);
  EXPECT_EQ(buffer.channels()[0][2], 2.0f);

  // A channel past the input's last picks the last.
  buffer.set_downmixing_to_specific_channel(5);
  buffer.CopyFromInterleaved(stereo.data(), StreamConfig(16000, 2));
  EXPECT_EQ(buffer.channels()[0][2], -2.0f);
}

TEST(AudioBufferCopiesTest, FloatDownmixOfThreeChannelsScalesByAThird) {
  AudioBuffer buffer(16000, 3, 16000, 1, 16000, 1);
  std::vector<float> a(160, 0.1f), b(160, 0.2f), c(160, 0.4f);
  const float* input[3] = {a.data(), b.data(), c.data()};
  buffer.CopyFromFloat(input, StreamConfig(16000, 3));
  // The expected value repeats the code's order, a channel-by-channel sum times the reciprocal,
  // because EXPECT_EQ needs the exact float rounding. 32768 is the 16-bit scale.
  EXPECT_EQ(buffer.channels()[0][0], ((0.1f + 0.2f) + 0.4f) * (1.0f / 3) * 32768.0f);
}

TEST(AudioBufferCopiesTest, InterleavedCopyOutFillsTheStreamsChannels) {
  // One channel in use: every output channel of a frame gets its value.
  AudioBuffer mono(16000, 1, 16000, 1, 16000, 1);
  std::vector<int16_t> in(160);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 100 - 8000);
  mono.CopyFromInterleaved(in.data(), StreamConfig(16000, 1));
  // The stereo target starts at 1s, so any slot the copy misses would show.
  std::vector<int16_t> stereo(2 * 160, 1);
  mono.CopyToInterleaved(StreamConfig(16000, 2), stereo.data());
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(stereo[2 * i], in[i]);
    ASSERT_EQ(stereo[2 * i + 1], in[i]);
  }

  // Two in use, four out: channels 2 and 3 copy channel 0 in every frame.
  AudioBuffer two(16000, 2, 16000, 2, 16000, 2);
  std::vector<int16_t> interleaved(2 * 160);
  // Channel 0 gets the even indices as they are and channel 1 their negation, so a copy from the
  // wrong channel shows.
  for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<int16_t>(i % 2 ? -i : i);
  two.CopyFromInterleaved(interleaved.data(), StreamConfig(16000, 2));
  std::vector<int16_t> four(4 * 160, 1);
  two.CopyToInterleaved(StreamConfig(16000, 4), four.data());
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(four[4 * i], interleaved[2 * i]);
    ASSERT_EQ(four[4 * i + 1], interleaved[2 * i + 1]);
    ASSERT_EQ(four[4 * i + 2], interleaved[2 * i]);
    ASSERT_EQ(four[4 * i + 3], interleaved[2 * i]);
  }
}

TEST(AudioBufferCopiesTest, InterleavedCopiesResample) {
  // There are 480 frames in, 160 inside and 320 out, so both the input and the output resampler
  // run on the integer path.
  AudioBuffer buffer(48000, 1, 16000, 1, 32000, 1);
  std::vector<int16_t> tone(480);
  std::vector<int16_t> out(320);
  // Each chunk continues the 500 Hz tone's phase. Because out is overwritten each time, only the
  // fifth chunk's peak is checked.
  for (int chunk = 0; chunk < 5; ++chunk) {
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 500 * (chunk * 480 + i) / 48000.0));
    buffer.CopyFromInterleaved(tone.data(), StreamConfig(48000, 1));
    EXPECT_EQ(buffer.num_frames(), 160u);
    buffer.CopyToInterleaved(StreamConfig(32000, 1), out.data());
  }
  int peak = 0;
  for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 10000, 300);
}

// Both ceilings take 1.0 in as 32768 and -1.0 as -32768. Only the float copy-out's top differs;
// the integer copy-out saturates 32768 to 32767 under either.
TEST(AudioBufferCopiesTest, FullScaleOnTheUnitScale) {
  const struct {
    AudioBuffer::UnitScaleCeiling ceiling;
    float top;
  } kCases[] = {{AudioBuffer::UnitScaleCeiling::k32767, 32767.0f / 32768.0f},
                {AudioBuffer::UnitScaleCeiling::k32768, 1.0f}};
  for (const auto& c : kCases) {
    AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
    buffer.set_unit_scale_ceiling(c.ceiling);
    std::vector<float> in(160, 1.0f);
    in[1] = -1.0f;
    const float* input[1] = {in.data()};
    buffer.CopyFromFloat(input, StreamConfig(16000, 1));
    EXPECT_EQ(buffer.channels()[0][0], 32768.0f);
    std::vector<float> out(160);
    float* output[1] = {out.data()};
    buffer.CopyToFloat(StreamConfig(16000, 1), output);
    EXPECT_EQ(out[0], c.top);
    EXPECT_EQ(out[1], -1.0f);
    buffer.CopyFromFloat(input, StreamConfig(16000, 1));
    std::vector<int16_t> integers(160);
    buffer.CopyToInterleaved(StreamConfig(16000, 1), integers.data());
    EXPECT_EQ(integers[0], 32767);
    EXPECT_EQ(integers[1], -32768);
  }
}

// With a 48 kHz output the float copy-out converts channel 0 in place before resampling, so the
// 16384 held before the copy reads 0.5 after it.
TEST(AudioBufferCopiesTest, ResampledFloatCopyOutLeavesTheBufferOnTheUnitScale) {
  AudioBuffer buffer(16000, 1, 16000, 1, 48000, 1);
  std::vector<float> in(160, 0.5f);
  const float* input[1] = {in.data()};
  buffer.CopyFromFloat(input, StreamConfig(16000, 1));
  EXPECT_EQ(buffer.channels()[0][10], 16384.0f);
  std::vector<float> out(480);
  float* output[1] = {out.data()};
  buffer.CopyToFloat(StreamConfig(48000, 1), output);
  EXPECT_EQ(buffer.channels()[0][10], 0.5f);
}

// A NaN from the caller becomes 0 and never reaches a resampler's or a
// band filter's state.
TEST(AudioBufferCopiesTest, NanInputBecomesZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A 48 kHz input takes the resampling path, which clears NaNs before the resampler, while 32 kHz
  // takes the direct conversion. Both buffers split into two bands, and three chunks let a NaN
  // held in a filter's state reach later output.
  for (int input_rate : {48000, 32000}) {
    SCOPED_TRACE(input_rate);
    AudioBuffer buffer(input_rate, 2, 32000, 2, 32000, 2);
    const size_t frames = static_cast<size_t>(input_rate / 100);
    std::vector<float> left(frames, 0.25f), right(frames, nan);
    left[7] = nan;
    const float* input[2] = {left.data(), right.data()};
    for (int chunk = 0; chunk < 3; ++chunk) {
      buffer.CopyFromFloat(input, StreamConfig(input_rate, 2));
      buffer.SplitIntoBands();
      buffer.MergeBands();
      for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < buffer.num_frames(); ++i) ASSERT_TRUE(std::isfinite(buffer.channels()[c][i]));
      }
    }
    // Exact zeros are checked only without resampling, where each sample keeps its own position.
    if (input_rate == 32000) {
      buffer.CopyFromFloat(input, StreamConfig(input_rate, 2));
      EXPECT_EQ(buffer.channels()[0][7], 0.0f);
      EXPECT_EQ(buffer.channels()[1][0], 0.0f);
    }
  }
  // Averaged into mono as well.
  AudioBuffer mono(16000, 2, 16000, 1, 16000, 1);
  std::vector<float> left(160, 0.5f), right(160, nan);
  const float* input[2] = {left.data(), right.data()};
  // The sum of 0.5 and a NaN is NaN, so the whole averaged frame becomes 0, not 0.25.
  mono.CopyFromFloat(input, StreamConfig(16000, 2));
  EXPECT_EQ(mono.channels()[0][0], 0.0f);
}

TEST(AudioBufferCopiesTest, UnsplitRates) {
  // None of these rates splits, so split_bands(0) returns the full-band channel pointers
  // themselves.
  for (int rate : {16000, 44100, 8000}) {
    AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
    EXPECT_EQ(buffer.num_bands(), 1u);
    EXPECT_EQ(buffer.num_frames(), static_cast<size_t>(rate / 100));
    EXPECT_EQ(buffer.num_frames_per_band(), buffer.num_frames());
    EXPECT_FALSE(buffer.has_split_data());
    EXPECT_EQ(buffer.split_bands(0)[0], buffer.channels()[0]);
  }
}

// A model written from the bank's ten-filter description (the prototype's
// filters 3 and 9 meet a zero in every band's modulation) agrees with the
// twelve-filter bank on noise.
TEST(AudioBufferCopiesTest, ThreeBandBankMatchesItsTenFilterModel) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3 numpy");
  constexpr size_t kChunks = 4;
  std::mt19937 random(9);
  std::uniform_real_distribution<float> noise(-10000.0f, 10000.0f);
  std::vector<float> x(480 * kChunks);
  for (float& v : x) v = noise(random);
  // Analysis and synthesis use separate banks, since each keeps its own history across chunks.
  // Each chunk's bands are merged right after they are produced.
  ThreeBandFilterBank analysis(480), synthesis(480);
  std::vector<std::vector<float>> bands(3);
  std::vector<float> merged;
  for (size_t k = 0; k < kChunks; ++k) {
    float b0[160], b1[160], b2[160];
    float* out[3] = {b0, b1, b2};
    analysis.Analysis(&x[k * 480], 480, out);
    for (size_t b = 0; b < 3; ++b) bands[b].insert(bands[b].end(), out[b], out[b] + 160);
    const float* in[3] = {b0, b1, b2};
    float full[480];
    synthesis.Synthesis(in, 160, full);
    merged.insert(merged.end(), full, full + 480);
  }
  std::ostringstream input;
  // Nine significant digits reproduce any float exactly, so the model reads the very input the
  // bank filtered.
  input.precision(9);
  for (float v : x) input << v << " ";
  const test::CommandResult model =
      test::RunPythonScript(test::ReadWholeFile(THREE_BAND_REFERENCE), input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  // The model prints band 0, then bands 1 and 2, then the merged stream, as whitespace-separated
  // numbers read back in that order.
  std::istringstream lines(model.output);
  // Relative to the signal's full scale, 10000.
  constexpr double kTolerance = 1e-5 * 10000;
  double worst_band = 0, worst_merged = 0;
  for (size_t b = 0; b < 3; ++b) {
    for (float v : bands[b]) {
      double expected = 0;
      ASSERT_TRUE(static_cast<bool>(lines >> expected));
      worst_band = std::max(worst_band, std::fabs(expected - v));
    }
  }
  for (float v : merged) {
    double expected = 0;
    ASSERT_TRUE(static_cast<bool>(lines >> expected));
    worst_merged = std::max(worst_merged, std::fabs(expected - v));
  }
  EXPECT_LT(worst_band, kTolerance);
  EXPECT_LT(worst_merged, kTolerance);
}

}  // namespace
}  // namespace vrtc
