/*
 * Checks the audio buffer's band layout per rate, downmixing, rounding and saturation, full-scale
 * copies, muted frames, channel counts and resampling, plus the splitting filters against numpy.
 * Most tests copy a chunk in and compare the channels or a copy-out with exact values worked from
 * the conversion rules. The numpy tests pass comma-joined samples to a Python script and read back
 * its printed numbers in the order the script writes them. The tests that split and merge feed
 * many consecutive chunks, so each filter's history carries across chunks as it would in a stream.
 */
#include "modules/audio_processing/audio_buffer.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/float_s16.h"
#include "modules/audio_processing/three_band_filter_bank.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

// Nine significant digits let each float come back exactly when the script parses it.
std::string Joined(const std::vector<float>& v) {
  std::ostringstream s;
  s.precision(9);
  for (size_t i = 0; i < v.size(); ++i)
    s << (i ? "," : "") << v[i];
  return s.str();
}

// Frames per band is the 10 ms count divided by the band count: 320 / 2 and 480 / 3 both give 160.
// The 8 and 44.1 kHz rates keep 80 and 441 frames in one band.
TEST(AudioBufferTest, BandLayoutFollowsTheProcessingRate) {
  struct Case {
    int rate;
    size_t bands;
    size_t frames_per_band;
    bool split;
  } const kCases[] = {{8000, 1, 80, false},   {16000, 1, 160, false}, {32000, 2, 160, true},
                      {44100, 1, 441, false}, {48000, 3, 160, true}};
  for (const Case& c : kCases) {
    AudioBuffer buffer(c.rate, 1, c.rate, 1, c.rate, 1);
    EXPECT_EQ(buffer.num_bands(), c.bands) << c.rate;
    EXPECT_EQ(buffer.num_frames_per_band(), c.frames_per_band) << c.rate;
    EXPECT_EQ(buffer.has_split_data(), c.split) << c.rate;
  }
}

TEST(AudioBufferTest, UnsplitBufferExportsItsFullBandAsBandZero) {
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  AudioFrame frame;
  std::vector<int16_t> samples(160);
  // The values run from -8000 to 7900 in steps of 100, all whole numbers, so the round trip
  // through the float store is exact.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(i * 100 - 8000);
  frame.UpdateFrame(0, samples.data(), 160, 16000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 1);
  buffer.CopyFromFrame(frame);
  std::vector<int16_t> band(160);
  int16_t* bands[1] = {band.data()};
  buffer.ExportSplitChannel(0, bands);
  EXPECT_EQ(band, samples);
}

// Halves round away from zero, so 1.5 gives 2 and -1.5 gives -2. Values under a half round to 0,
// values past the int16 range saturate, and full-scale 32768 becomes 32767.
TEST(AudioBufferTest, FloatS16ToS16RoundsHalvesAwayAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  } const kCases[] = {{1.5f, 2},         {-1.5f, -2},         {0.49f, 0},   {-0.49f, 0},
                      {40000.f, 32767},  {-40000.f, -32768},  {32768.f, 32767}};
  for (const Case& c : kCases)
    EXPECT_EQ(FloatS16ToS16(c.in), c.out) << c.in;
}

TEST(AudioBufferTest, StereoFloatIntoMonoAveragesOrTakesTheChosenChannel) {
  std::vector<float> left(160), right(160);
  for (size_t i = 0; i < 160; ++i) {
    left[i] = 0.25f + i * 0.001f;
    right[i] = -0.5f + i * 0.002f;
  }
  const float* input[2] = {left.data(), right.data()};
  AudioBuffer buffer(16000, 2, 16000, 1, 16000, 1);
  buffer.CopyFromFloat(input, StreamConfig(16000, 2));
  ASSERT_EQ(buffer.num_channels(), 1u);
  for (size_t i = 0; i < 160; ++i)
    EXPECT_FLOAT_EQ(buffer.channels()[0][i], (left[i] + right[i]) * 0.5f * 32768.f) << i;

  buffer.set_downmixing_to_specific_channel(1);
  buffer.CopyFromFloat(input, StreamConfig(16000, 2));
  for (size_t i = 0; i < 160; ++i)
    EXPECT_FLOAT_EQ(buffer.channels()[0][i], right[i] * 32768.f) << i;
}

TEST(AudioBufferTest, StereoFrameIntoMonoTruncatesTheIntegerMean) {
  const int16_t interleaved[] = {3, 4, -3, -4, 32767, 32767, -32768, -32767};
  std::vector<int16_t> samples;
  // Four stereo frames repeated 40 times give the 160 frames of a 16 kHz chunk.
  for (int repeat = 0; repeat < 40; ++repeat)
    samples.insert(samples.end(), interleaved, interleaved + 8);
  AudioFrame frame;
  frame.UpdateFrame(0, samples.data(), 160, 16000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 2);
  AudioBuffer buffer(16000, 2, 16000, 1, 16000, 1);
  buffer.CopyFromFrame(frame);
  const float* mono = buffer.channels()[0];
  // The means truncate toward zero: 7 / 2 = 3, -7 / 2 = -3 and 65534 / 2 = 32767, where the 32-bit
  // sum keeps 65534 from wrapping.
  EXPECT_EQ(mono[0], 3.f);
  EXPECT_EQ(mono[1], -3.f);
  EXPECT_EQ(mono[2], 32767.f);
  EXPECT_EQ(mono[3], -32767.f);  // -65535 / 2 truncates toward zero

  buffer.set_downmixing_to_specific_channel(1);
  buffer.CopyFromFrame(frame);
  EXPECT_EQ(buffer.channels()[0][0], 4.f);
  EXPECT_EQ(buffer.channels()[0][1], -4.f);
}

TEST(AudioBufferTest, FullScaleFloatRoundTrips) {
  std::vector<float> in(480, 1.0f);
  in[1] = -1.0f;
  in[2] = 2.0f;  // clamped on the way in
  const float* input[1] = {in.data()};
  AudioBuffer buffer(48000, 1, 48000, 1, 48000, 1);
  buffer.CopyFromFloat(input, StreamConfig(48000, 1));
  // The input 2.0 lands on 32768, the same as 1.0, so the copy-in clamps rather than going past
  // full scale.
  EXPECT_EQ(buffer.channels()[0][0], 32768.f);
  EXPECT_EQ(buffer.channels()[0][1], -32768.f);
  EXPECT_EQ(buffer.channels()[0][2], 32768.f);

  // out1 starts at 7 so that the extra channel's copy of channel 0 is seen to overwrite it.
  std::vector<float> out0(480), out1(480, 7.f);
  float* output[2] = {out0.data(), out1.data()};
  // Two output channels from one in use: channel 1 copies channel 0.
  buffer.CopyToFloat(StreamConfig(48000, 2), output);
  // The default k32767 ceiling maps 32768 to just under 1.0.
  EXPECT_EQ(out0[0], 32767.f / 32768.f);
  EXPECT_EQ(out0[1], -1.f);
  EXPECT_EQ(out1, out0);

  buffer.CopyFromFloat(input, StreamConfig(48000, 1));
  AudioFrame frame;
  // Null data leaves the frame muted. CopyToFrame must unmute it and write the mono value into
  // both interleaved channels, with 32768 saturating to 32767.
  frame.UpdateFrame(0, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                    2);
  ASSERT_TRUE(frame.muted());
  buffer.CopyToFrame(&frame);
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.data()[0], 32767);
  EXPECT_EQ(frame.data()[1], 32767);  // the mono value in both channels
  EXPECT_EQ(frame.data()[2], -32768);
  EXPECT_EQ(frame.data()[3], -32768);
}

TEST(AudioBufferTest, MutedFrameCopiesInAsSilence) {
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  // A loud frame goes in first, so the zeros after the muted copy-in show the old samples were
  // overwritten.
  std::vector<int16_t> loud(320, 1000);
  AudioFrame frame;
  frame.UpdateFrame(0, loud.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                    2);
  buffer.CopyFromFrame(frame);
  ASSERT_EQ(buffer.channels()[1][5], 1000.f);
  frame.UpdateFrame(0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  buffer.CopyFromFrame(frame);
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < 160; ++i)
      ASSERT_EQ(buffer.channels()[c][i], 0.f);
  }
}

TEST(AudioBufferTest, CopyInRestoresTheChannelCountAndCopiesOutFillExtraChannels) {
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  std::vector<int16_t> samples(320);
  for (size_t i = 0; i < 160; ++i) {
    samples[2 * i] = static_cast<int16_t>(i);
    samples[2 * i + 1] = static_cast<int16_t>(-static_cast<int>(i));
  }
  AudioFrame frame;
  frame.UpdateFrame(0, samples.data(), 160, 16000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 2);
  buffer.CopyFromFrame(frame);
  // With one channel in use, each frame's odd slot gets channel 0's value i instead of -i. The
  // next copy-in must bring both channels back.
  buffer.SetChannelCount(1);
  buffer.CopyToFrame(&frame);
  for (size_t i = 0; i < 160; ++i)
    ASSERT_EQ(frame.data()[2 * i + 1], static_cast<int16_t>(i)) << i;
  buffer.CopyFromFrame(frame);
  EXPECT_EQ(buffer.num_channels(), 2u);
}

TEST(AudioBufferTest, ResamplesBetweenInputBufferAndOutputRates) {
  // 48 kHz in, 16 kHz inside, 48 kHz out: a 1 kHz tone survives both
  // resamplers with their combined delay.
  AudioBuffer buffer(48000, 1, 16000, 1, 48000, 1);
  ASSERT_EQ(buffer.num_frames(), 160u);
  std::vector<float> in(480), out(480);
  double energy_in = 0, energy_out = 0;
  // The energies are summed over the last ten chunks only. Comparing energies rather than samples
  // makes the check indifferent to the resamplers' delay.
  for (int chunk = 0; chunk < 20; ++chunk) {
    for (size_t i = 0; i < 480; ++i)
      in[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (chunk * 480 + i) / 48000));
    const float* input[1] = {in.data()};
    float* output[1] = {out.data()};
    buffer.CopyFromFloat(input, StreamConfig(48000, 1));
    buffer.CopyToFloat(StreamConfig(48000, 1), output);
    if (chunk >= 10) {
      for (size_t i = 0; i < 480; ++i) {
        energy_in += in[i] * in[i];
        energy_out += out[i] * out[i];
      }
    }
  }
  EXPECT_NEAR(energy_out / energy_in, 1.0, 0.02);
}

// Splits and merges 0.5 s of a tone at `rate`; returns the output stream.
std::vector<float> SplitMergeTone(int rate, double frequency) {
  AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
  // Fifty 10 ms chunks make 0.5 s, and the amplitude 0.3 is what the numpy fit must recover.
  const size_t n = rate / 100;
  std::vector<float> chunk(n), result(n), out;
  for (size_t k = 0; k < 50; ++k) {
    for (size_t i = 0; i < n; ++i)
      chunk[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * frequency * (k * n + i) / rate));
    const float* input[1] = {chunk.data()};
    float* output[1] = {result.data()};
    buffer.CopyFromFloat(input, StreamConfig(rate, 1));
    buffer.SplitIntoBands();
    buffer.MergeBands();
    buffer.CopyToFloat(StreamConfig(rate, 1), output);
    out.insert(out.end(), result.begin(), result.end());
  }
  return out;
}

// numpy: after the first 100 ms, the least-squares fit of a sinusoid of the
// tone's frequency (any phase: the splitters delay each frequency by its own
// amount) to the output; prints the fitted amplitude and the SNR of the fit
// against what is left (aliases, distortion).
constexpr char kToneFitScript[] = R"py(
import sys
import numpy as np
for line in open(sys.argv[1]):
    rate, frequency, values = line.split()
    y = np.array([float(v) for v in values.split(",")])[int(rate) // 10:]
    t = (np.arange(len(y)) + int(rate) // 10) / float(rate)
    basis = np.stack([np.sin(2 * np.pi * float(frequency) * t), np.cos(2 * np.pi * float(frequency) * t)], 1)
    coeffs, _, _, _ = np.linalg.lstsq(basis, y, rcond=None)
    fit = basis @ coeffs
    print(np.hypot(*coeffs), 10 * np.log10(np.sum(fit ** 2) / np.sum((y - fit) ** 2)))
)py";

TEST(AudioBufferTest, SplitThenMergeKeepsTonesPerNumpy) {
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3 numpy");
  // The quadrature mirror filters are all-pass pairs and the three-band
  // bank is a short polyphase design: neither delays every frequency
  // alike, so a tone is checked against a sinusoid of any phase rather than
  // against the input delayed. Near a band edge (8 kHz at 48 kHz) the
  // three-band bank leaves an alias about 22 dB down.
  struct Case {
    int rate;
    double frequency;
    double min_snr_db;
  } const kCases[] = {{32000, 300, 60},   {32000, 1000, 60},  {32000, 3100, 60},
                      {32000, 9000, 60},  {32000, 13000, 60}, {48000, 300, 45},
                      {48000, 1000, 45},  {48000, 3100, 45},  {48000, 9000, 18},
                      {48000, 13000, 40}, {48000, 20000, 40}};
  // All cases go to one script run, one line each of rate, frequency and the joined output. The
  // script drops the first rate / 10 samples, which is 100 ms.
  std::string input;
  for (const Case& c : kCases) {
    input += std::to_string(c.rate) + " " + std::to_string(c.frequency) + " " +
             Joined(SplitMergeTone(c.rate, c.frequency)) + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kToneFitScript, input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  // The amplitude must stay within 10% of 0.3. The SNR floor is 60 dB at 32 kHz and 40 to 45 dB at
  // 48 kHz, except 18 dB for 9 kHz, which lies next to the 8 kHz band edge.
  for (const Case& c : kCases) {
    double amplitude = 0, snr = 0;
    ASSERT_TRUE(lines >> amplitude >> snr) << result.output;
    EXPECT_NEAR(amplitude, 0.3, 0.03) << c.rate << " Hz, tone " << c.frequency;
    EXPECT_GE(snr, c.min_snr_db) << c.rate << " Hz, tone " << c.frequency;
  }
}

// A transcription of the three-band bank in numpy: the same polyphase
// prototype, phases, sparse filters (with history across chunks) and
// cosine modulation.
constexpr char kThreeBandScript[] = R"py(
import sys
import numpy as np
LP = np.array([
 [-0.00047749, -0.00496888, +0.16547118, +0.00425496],
 [-0.00173287, -0.01585778, +0.14989004, +0.00994113],
 [-0.00304815, -0.02536082, +0.12154542, +0.01157993],
 [-0.00383509, -0.02982767, +0.08543175, +0.00983212],
 [-0.00346946, -0.02587886, +0.04760441, +0.00607594],
 [-0.00154717, -0.01136076, +0.01387458, +0.00186353],
 [+0.00186353, +0.01387458, -0.01136076, -0.00154717],
 [+0.00607594, +0.04760441, -0.02587886, -0.00346946],
 [+0.00983212, +0.08543175, -0.02982767, -0.00383509],
 [+0.01157993, +0.12154542, -0.02536082, -0.00304815],
 [+0.00994113, +0.14989004, -0.01585778, -0.00173287],
 [+0.00425496, +0.16547118, -0.00496888, -0.00047749]])
M = np.array([[2 * np.cos(2 * np.pi * r * (2 * k + 1) / 12) for k in range(3)] for r in range(12)])

def sparse(coeffs, offset, x):
    # y[n] = sum_j c[j] x[n - 4 j - offset] over the whole stream.
    y = np.zeros(len(x))
    for j, c in enumerate(coeffs):
        d = 4 * j + offset
        y[d:] += c * x[:len(x) - d]
    return y

x = np.array([float(v) for v in open(sys.argv[1]).read().split(",")])
L = len(x) // 3
bands = np.zeros((3, L))
for i in range(3):
    phase = x[2 - i::3][:L]
    for j in range(4):
        r = i + 3 * j
        y = sparse(LP[r], j, phase)
        for k in range(3):
            bands[k] += M[r][k] * y
out = np.zeros(3 * L)
for i in range(3):
    for j in range(4):
        r = i + 3 * j
        s = sum(M[r][k] * bands[k] for k in range(3))
        out[i::3] += 3 * sparse(LP[r], j, s)
print(",".join("%.9g" % v for v in np.concatenate([bands.ravel(), out])))
)py";

TEST(ThreeBandFilterBankTest, MatchesANumpyTranscription) {
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3 numpy");
  constexpr size_t kChunks = 6;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-10000.f, 10000.f);
  std::vector<float> x(480 * kChunks);
  for (float& v : x)
    v = noise(rng);
  // One bank analyses all six chunks, and a second bank merges the stored bands afterwards. Each
  // bank carries its own history, as the script's sparse filters do over the whole stream.
  ThreeBandFilterBank bank(480);
  std::vector<std::vector<float>> bands(3);
  std::vector<float> merged;
  for (size_t k = 0; k < kChunks; ++k) {
    float b0[160], b1[160], b2[160];
    float* out[3] = {b0, b1, b2};
    bank.Analysis(&x[k * 480], 480, out);
    for (size_t b = 0; b < 3; ++b)
      bands[b].insert(bands[b].end(), out[b], out[b] + 160);
  }
  ThreeBandFilterBank synthesis_bank(480);
  for (size_t k = 0; k < kChunks; ++k) {
    const float* in[3] = {&bands[0][k * 160], &bands[1][k * 160], &bands[2][k * 160]};
    float full[480];
    synthesis_bank.Synthesis(in, 160, full);
    merged.insert(merged.end(), full, full + 480);
  }
  const test::CommandResult result = test::RunPythonScript(kThreeBandScript, Joined(x));
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::vector<double> expected;
  std::istringstream values(result.output);
  for (std::string v; std::getline(values, v, ',');)
    expected.push_back(std::stod(v));
  // The script prints the three bands in full and then the merged stream: 3 × 160 × 6 + 480 × 6 =
  // 5760 values.
  ASSERT_EQ(expected.size(), 3 * 160 * kChunks + 480 * kChunks);
  size_t at = 0;
  for (size_t b = 0; b < 3; ++b) {
    // Tolerances of 0.05 on the bands and 0.1 on the merged output are small against noise of up
    // to 10000.
    for (size_t i = 0; i < bands[b].size(); ++i, ++at)
      ASSERT_NEAR(bands[b][i], expected[at], 0.05) << "band " << b << " sample " << i;
  }
  for (size_t i = 0; i < merged.size(); ++i, ++at)
    ASSERT_NEAR(merged[i], expected[at], 0.1) << "merged sample " << i;
}

TEST(ThreeBandFilterBankTest, SeparatesTonesIntoTheirBands) {
  // 4, 12 and 20 kHz tones each land mostly in their own 8 kHz band.
  for (int band = 0; band < 3; ++band) {
    // The 4, 12 and 20 kHz tones sit at the centres of the 0-8, 8-16 and 16-24 kHz bands of a 48
    // kHz stream.
    const double frequency = 4000.0 + 8000.0 * band;
    ThreeBandFilterBank bank(480);
    double energy[3] = {0, 0, 0};
    float in[480], b0[160], b1[160], b2[160];
    float* out[3] = {b0, b1, b2};
    for (int chunk = 0; chunk < 10; ++chunk) {
      for (size_t i = 0; i < 480; ++i)
        in[i] = 10000.f * static_cast<float>(std::sin(2 * M_PI * frequency * (chunk * 480 + i) / 48000));
      bank.Analysis(in, 480, out);
      // The first two chunks are left out, so the onset of the tone does not count toward the
      // energies.
      if (chunk < 2)
        continue;
      for (int k = 0; k < 3; ++k) {
        for (size_t i = 0; i < 160; ++i)
          energy[k] += out[k][i] * out[k][i];
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (k != band) {
        // A tone's own band must hold over 100 times, or 20 dB more than, each other band's
        // energy.
        EXPECT_GT(energy[band], 100 * energy[k]) << frequency << " Hz in band " << k;
      }
    }
  }
}

}  // namespace
}  // namespace vrtc
