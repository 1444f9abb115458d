// The fixed-ratio resamplers: silence, saturation, seamless blocks and the
// pass-band of each chain measured with scipy.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"

namespace {

// Rounded samples of amplitude * sin(2 pi f i / rate). The amplitude must stay within the int16
// range.
std::vector<int16_t> Sine(double frequency, double rate, size_t n, double amplitude) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
  return v;
}

// One chain as a function of a frame, with its state hidden.
struct ChainUnderTest {
  // name labels failures, and the two rates feed the pass-band check. in and out are frame sizes
  // in samples, and run processes one frame with that chain's static state.
  const char* name;
  int in_rate, out_rate;
  size_t in, out;
  std::function<void(const int16_t*, int16_t*)> run;
};

// Every call resets the same static states, so each test that calls this starts all seven chains
// fresh. All chains share the scratch array t, whose 600 values exceed the largest scratch size of
// 496.
std::vector<ChainUnderTest> MakeChains() {
  // Shared states, reset by each test through Reset().
  static VrtcSplState48khzTo16khz s1;
  static VrtcSplState16khzTo48khz s2;
  static VrtcSplState48khzTo8khz s3;
  static VrtcSplState22khzTo16khz s4;
  static VrtcSplState16khzTo22khz s5;
  static VrtcSplState22khzTo8khz s6;
  static VrtcSplState8khzTo22khz s7;
  static int32_t t[600];
  VrtcSpl_ResetResample48khzTo16khz(&s1);
  VrtcSpl_ResetResample16khzTo48khz(&s2);
  VrtcSpl_ResetResample48khzTo8khz(&s3);
  VrtcSpl_ResetResample22khzTo16khz(&s4);
  VrtcSpl_ResetResample16khzTo22khz(&s5);
  VrtcSpl_ResetResample22khzTo8khz(&s6);
  VrtcSpl_ResetResample8khzTo22khz(&s7);
  return {
      {"48to16", 48000, 16000, 480, 160,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample48khzTo16khz(i, o, &s1, t); }},
      {"16to48", 16000, 48000, 160, 480,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample16khzTo48khz(i, o, &s2, t); }},
      {"48to8", 48000, 8000, 480, 80,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample48khzTo8khz(i, o, &s3, t); }},
      {"22to16", 22000, 16000, 220, 160,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample22khzTo16khz(i, o, &s4, t); }},
      {"16to22", 16000, 22000, 160, 220,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample16khzTo22khz(i, o, &s5, t); }},
      {"22to8", 22000, 8000, 220, 80,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample22khzTo8khz(i, o, &s6, t); }},
      {"8to22", 8000, 22000, 80, 220,
       [](const int16_t* i, int16_t* o) { VrtcSpl_Resample8khzTo22khz(i, o, &s7, t); }},
  };
}

TEST(VrtcSplResampleTest, SilenceStaysSilentAfterReset) {
  for (const ChainUnderTest& chain : MakeChains()) {
    // out is filled with 1, so any sample a chain leaves unwritten fails the comparison.
    std::vector<int16_t> in(chain.in, 0), out(chain.out, 1);
    // Three frames also check that silence stays zero in the history carried from one frame to the
    // next.
    for (int frame = 0; frame < 3; ++frame) {
      chain.run(in.data(), out.data());
      EXPECT_EQ(std::vector<int16_t>(chain.out, 0), out) << chain.name;
    }
  }
  // The halving and doubling routines each use eight state values, starting from zero.
  int32_t state[8] = {0};
  std::vector<int16_t> zeros(160, 0), half(80, 5), twice(320, 5);
  VrtcSpl_DownsampleBy2(zeros.data(), 160, half.data(), state);
  EXPECT_EQ(std::vector<int16_t>(80, 0), half);
  memset(state, 0, sizeof(state));
  VrtcSpl_UpsampleBy2(zeros.data(), 160, twice.data(), state);
  EXPECT_EQ(std::vector<int16_t>(320, 0), twice);
}

TEST(VrtcSplResampleTest, FullScaleSquareWaveSaturates) {
  // A square wave at a quarter of the input rate rings past full scale in
  // the half-band filter: the output clamps instead of wrapping.
  std::vector<int16_t> square(640);
  for (size_t i = 0; i < square.size(); ++i)
    square[i] = (i / 8) % 2 ? -32768 : 32767;
  int32_t state[8] = {0};
  std::vector<int16_t> out(320);
  VrtcSpl_DownsampleBy2(square.data(), 640, out.data(), state);
  int16_t largest = 0, smallest = 0;
  // The loop starts at 1 so that each output can be compared with the one before it.
  for (size_t i = 1; i < out.size(); ++i) {
    largest = std::max(largest, out[i]);
    smallest = std::min(smallest, out[i]);
    // No wrap: a sign flip between neighbours would need a jump over zero
    // larger than the square's own steps.
    EXPECT_LT(std::abs(out[i] - out[i - 1]), 40000) << i;
  }
  // Hitting both extremes exactly shows that the clamp acted on each side.
  EXPECT_EQ(32767, largest);
  EXPECT_EQ(-32768, smallest);
}

// Stages that take any even length: one 960-sample call equals two calls
// of 480 with the state carried over.
TEST(VrtcSplResampleTest, StagesAreSeamlessAcrossCalls) {
  std::vector<int16_t> x = Sine(997.0, 48000.0, 960, 20000.0);
  for (size_t i = 0; i < x.size(); i += 7)
    x[i] = static_cast<int16_t>(-x[i]);  // some broadband content

  using Stage = std::function<std::vector<int32_t>(const int16_t*, size_t, int32_t*)>;
  // Each stage is wrapped to take n samples and return int32, so that int16 and int32 outputs
  // compare in the same way.
  const Stage stages[] = {
      [](const int16_t* in, size_t n, int32_t* s) {
        std::vector<int16_t> o(n / 2);
        VrtcSpl_DownsampleBy2(in, n, o.data(), s);
        return std::vector<int32_t>(o.begin(), o.end());
      },
      [](const int16_t* in, size_t n, int32_t* s) {
        std::vector<int16_t> o(2 * n);
        VrtcSpl_UpsampleBy2(in, n, o.data(), s);
        return std::vector<int32_t>(o.begin(), o.end());
      },
      [](const int16_t* in, size_t n, int32_t* s) {
        std::vector<int32_t> o(n / 2);
        VrtcSpl_DownBy2ShortToInt(in, n, o.data(), s);
        return o;
      },
      [](const int16_t* in, size_t n, int32_t* s) {
        std::vector<int32_t> o(2 * n);
        VrtcSpl_UpBy2ShortToInt(in, n, o.data(), s);
        return o;
      },
      [](const int16_t* in, size_t n, int32_t* s) {
        std::vector<int32_t> o(n);
        VrtcSpl_LPBy2ShortToInt(in, n, o.data(), s);
        return o;
      },
  };
  int index = 0;
  for (const Stage& stage : stages) {
    // 16 values cover the low-pass state, the largest one. The stages that use 8 leave the rest at
    // zero.
    int32_t whole_state[16] = {0}, split_state[16] = {0};
    const std::vector<int32_t> whole = stage(x.data(), 960, whole_state);
    std::vector<int32_t> split = stage(x.data(), 480, split_state);
    // The second half reuses split_state, so it continues from the exact point where the first
    // call stopped.
    const std::vector<int32_t> second = stage(x.data() + 480, 480, split_state);
    split.insert(split.end(), second.begin(), second.end());
    EXPECT_EQ(whole, split) << "stage " << index;
    ++index;
  }
}

// Pass-band flatness of every chain: the response to a unit impulse,
// measured by scipy.signal.freqz up to 80 % of the lower rate's Nyquist
// frequency.
TEST(VrtcSplResampleTest, ChainPassBandIsFlat) {
  // Without scipy the test is skipped or failed, depending on the helper's policy.
  if (!test::ToolAvailable("python3:scipy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3-scipy");
  std::ostringstream input;
  for (const ChainUnderTest& chain : MakeChains()) {
    const int frames = 6;
    std::vector<int16_t> in(chain.in * frames, 0);
    // A 16384 impulse at the start of the third frame leaves two silent frames before it and four
    // frames to catch its tail.
    in[chain.in * 2] = 16384;
    std::vector<int16_t> out(chain.out * frames);
    for (int f = 0; f < frames; ++f)
      chain.run(&in[f * chain.in], &out[f * chain.out]);
    const double lower = std::min(chain.in_rate, chain.out_rate);
    // The response in output samples, scaled back to unit gain.
    const double gain =
        16384.0 * std::min(1.0, static_cast<double>(chain.out_rate) / chain.in_rate);
    // Each line holds the name, the output rate, the band edge and the gain, followed by the
    // samples. Example: 48to16 has an edge of 0.8 * 16000 / 2 = 6400 Hz.
    input << chain.name << " " << chain.out_rate << " " << 0.8 * lower / 2 << " " << gain;
    for (int16_t v : out)
      input << " " << v;
    input << "\n";
  }
  // The script reads the chain lines from the file named by its first argument and normalises each
  // response by its gain. It prints the spread between the largest and smallest dB magnitude up to
  // the edge.
  static const char kScript[] = R"(
import sys
import numpy as np
from scipy import signal
for line in open(sys.argv[1]):
    f = line.split()
    name, rate, edge, gain = f[0], float(f[1]), float(f[2]), float(f[3])
    h = np.array([float(v) for v in f[4:]]) / gain
    w, resp = signal.freqz(h, worN=4096, fs=rate)
    band = np.abs(resp[w <= edge])
    db = 20 * np.log10(band)
    print(name, "%.3f" % (db.max() - db.min()))
)";
  const test::CommandResult result = test::RunPythonScript(kScript, input.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string name;
  double ripple_db = 0;
  int count = 0;
  // Each output line pairs a name with a ripple in dB, and anything under 1 dB passes.
  while (lines >> name >> ripple_db) {
    EXPECT_LT(ripple_db, 1.0) << name;
    ++count;
  }
  // All seven chains must report, so a script that stops early fails here.
  EXPECT_EQ(7, count) << result.output;
}

}  // namespace
