/*
 * Checks the voice detector against fixed expectations and against numpy models run as Python
 * scripts. Each model test writes its inputs one case per line, runs the script, and reads the
 * printed results back in the same order. The pitch tests cover an all-zero buffer, whole-pipeline
 * periods of synthetic voiced signals, and the 12 kHz coarse search step by step. The rest cover
 * the tanh table, the analyzer's silence handling and levels, every input rate, and the spectral
 * features and network on random weights.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "modules/audio_processing/agc2/rnn_vad/pitch_search.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"
#include "modules/audio_processing/agc2/vad_level_analyzer.h"
#include "test/run_command.h"

namespace vrtc {
namespace rnn_vad {
namespace {

// The LPC coefficients and the residual start at 1 so the checks show that each call overwrites
// all of its outputs; an all-zero buffer must then give period 766 at 48 kHz and zero gain.
TEST(RnnVadPitchTest, ZeroBufferGivesPeriod766AndNoGain) {
  std::vector<float> zeros(kBufSize24kHz, 0.0f), residual(kBufSize24kHz, 1.0f);
  float lpc[kNumLpcCoefficients] = {1, 1, 1, 1, 1};
  ComputeAndPostProcessLpcCoefficients(zeros.data(), lpc);
  for (float c : lpc) EXPECT_EQ(0.0f, c);
  ComputeLpResidual(lpc, zeros.data(), residual.data());
  for (float r : residual) EXPECT_EQ(0.0f, r);
  PitchEstimator estimator;
  const PitchInfo info = estimator.Estimate(residual.data());
  EXPECT_EQ(766, info.period);
  EXPECT_EQ(0.0f, info.gain);
}

// A pulse train: strong harmonics with a clear period.
std::vector<float> Voiced(double period_24k, int frames, uint32_t seed) {
  // Seeded, so each case produces the same signal on every run.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  std::vector<float> x(frames * kFrameSize10ms24kHz);
  for (size_t n = 0; n < x.size(); ++n) {
    // Harmonics falling as 1/k: a glottal-like spectrum.
    double v = 0;
    // The eight-harmonic sum repeats every period_24k samples, even when the period is fractional
    // (97.5 below); its amplitude of 3000 sits on noise with standard deviation 30.
    for (int k = 1; k <= 8; ++k) v += std::sin(2 * M_PI * k * n / period_24k + 0.7 * k) / k;
    x[n] = static_cast<float>(3000.0 * v) + noise(rng);
  }
  return x;
}

PitchInfo PitchOf(const std::vector<float>& signal) {
  FeaturesExtractor extractor;
  std::array<float, kFeatureVectorSize> features;
  // Feeds only whole 10 ms frames, dropping any tail shorter than 240 samples; the pitch returned
  // is the one left by the last frame.
  for (size_t pos = 0; pos + kFrameSize10ms24kHz <= signal.size(); pos += kFrameSize10ms24kHz) {
    extractor.CheckSilenceComputeFeatures(&signal[pos], features.data());
  }
  return extractor.pitch_info();
}

// The period of the last 36 ms by the plain normalised autocorrelation.
constexpr char kAutocorrelationPitch[] = R"PY(
import sys
import numpy as np
for line in open(sys.argv[1]):
    x = np.array(list(map(float, line.split())))
    ref = x[384:]
    corr = {}
    for lag in range(30, 385):
        seg = x[384 - lag:864 - lag]
        corr[lag] = float(np.dot(ref, seg)) / np.sqrt(float(np.dot(seg, seg)) * float(np.dot(ref, ref)) + 1.0)
    top = max(corr.values())
    # The shortest lag close to the best: multiples of the period score alike.
    best_lag = min(l for l, c in corr.items() if c >= 0.95 * top)
    # Refine around it.
    best_lag = max(range(max(30, best_lag - 3), min(384, best_lag + 3) + 1), key=lambda l: corr[l])
    print(2 * best_lag)
)PY";

TEST(RnnVadPitchTest, PeriodAgreesWithAnAutocorrelationModel) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::string cases;
  std::vector<int> ours;
  // Periods are in 24 kHz samples, from 45 to 200; each case runs 12 frames (2880 samples) and is
  // seeded by its own period.
  for (double period : {45.0, 60.0, 97.5, 120.0, 160.0, 200.0}) {
    const std::vector<float> x = Voiced(period, 12, static_cast<uint32_t>(period));
    ours.push_back(PitchOf(x).period);
    std::ostringstream line;
    // Only the last 864 samples go to the model, the 36 ms history the pitch search works on.
    for (size_t i = x.size() - kBufSize24kHz; i < x.size(); ++i) line << x[i] << " ";
    cases += line.str() + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kAutocorrelationPitch, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  // Results come back in the order the cases were written, one integer per line.
  for (int period : ours) {
    int reference = 0;
    ASSERT_TRUE(lines >> reference);
    // The model prints twice its best lag, so both sides are 48 kHz periods; for period 120 the
    // reference is about 240 and the tolerance about 4.8 samples.
    EXPECT_NEAR(reference, period, 0.02 * reference);
  }
}

// The 12 kHz coarse search in numpy: the auto-correlation of the last 240
// decimated samples with the buffer shifted by k = 0..146, then the two
// strongest positive lags by ac[k]^2 / d, where d starts as 1 + the energy of
// samples 0..240 (241 terms) and slides one sample per lag. Prints per case
// the 147 coefficients, the two lags and the strengths of all lags.
constexpr char kCoarsePitchSearchModel[] = R"PY(
import sys
import numpy as np
for line in open(sys.argv[1]):
    y = np.array(list(map(float, line.split())), dtype=np.float64)
    ref = y[192:432]
    ac = np.array([np.dot(ref, y[k:k + 240]) for k in range(147)])
    d = 1.0 + float(np.dot(y[:241], y[:241]))
    strength = []
    for k in range(147):
        strength.append(ac[k] * ac[k] / d if ac[k] > 0 and d > 0 else (float('inf') if ac[k] > 0 else -1.0))
        d = max(0.0, d - y[k] ** 2 + y[k + 240] ** 2)
    order = sorted(range(147), key=lambda k: (-strength[k], k))
    best, second = order[0], order[1]
    if strength[best] < 0: best = 0
    if strength[second] < 0: second = 1 if best != 1 else 0
    print(' '.join('%.9g' % v for v in ac))
    print(best, second)
    print(' '.join('%.17g' % v for v in strength))
)PY";

TEST(RnnVadPitchTest, CoarseCandidatesAgreeWithANumpyModel) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  // Voiced buffers at several periods, noise, and buffers whose sample 240
  // (the one the first energy reaches past the frame) is a large spike: the
  // spike is in every lag's energy, and a 240-sample first energy leaves it
  // out of lag 0's alone.
  std::mt19937 rng(21);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<std::vector<float>> buffers;
  // Each period adds a clean buffer and, after push_back has copied it, a version with sample 240
  // set to 60000; the noise loop below adds six more buffers with the odd ones spiked, 16 in all.
  for (double period : {23.0, 31.5, 48.0, 70.0, 95.0}) {
    std::vector<float> y(kBufSize12kHz);
    for (int n = 0; n < kBufSize12kHz; ++n)
      y[n] = static_cast<float>(1000.0 * std::sin(2 * M_PI * n / period) +
                                400.0 * std::sin(4 * M_PI * n / period + 1.0)) + 50.0f * noise(rng);
    buffers.push_back(y);
    y[240] = 60000.0f;
    buffers.push_back(y);
  }
  for (int c = 0; c < 6; ++c) {
    std::vector<float> y(kBufSize12kHz);
    for (float& v : y) v = 800.0f * noise(rng);
    if (c % 2) y[240] = 40000.0f;
    buffers.push_back(y);
  }
  std::string cases;
  for (const auto& y : buffers) {
    std::ostringstream line;
    // Nine significant digits make each float read back unchanged, so the model sees exactly the
    // samples the C++ code uses.
    line.precision(9);
    for (float v : y) line << v << " ";
    cases += line.str() + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kCoarsePitchSearchModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  AutoCorrelationCalculator calculator;
  for (size_t b = 0; b < buffers.size(); ++b) {
    SCOPED_TRACE(b);
    std::array<float, kNumInvertedLags12kHz> ac;
    // Coefficient index k here lines up with the model's lag k, 147 values per buffer.
    calculator.ComputeOnPitchBuffer(buffers[b].data(), ac.data());
    std::array<double, kNumInvertedLags12kHz> model_ac, strength;
    for (double& v : model_ac) ASSERT_TRUE(lines >> v);
    int model_best = 0, model_second = 0;
    ASSERT_TRUE(lines >> model_best >> model_second);
    for (double& v : strength) ASSERT_TRUE(lines >> v);
    // The tolerance is 2e-5 of the largest coefficient magnitude, or of 1 if that is smaller.
    double scale = 1.0;
    for (double v : model_ac) scale = std::max(scale, std::fabs(v));
    for (int k = 0; k < kNumInvertedLags12kHz; ++k) EXPECT_NEAR(model_ac[k], ac[k], 2e-5 * scale) << k;
    // The search itself on the model's coefficients, so that only the
    // energies can differ.
    std::array<float, kNumInvertedLags12kHz> model_ac_float;
    for (int k = 0; k < kNumInvertedLags12kHz; ++k) model_ac_float[k] = static_cast<float>(model_ac[k]);
    // The returned values are then used as k indices into the model's 147 strengths.
    const internal::PitchCandidates ours = internal::FindBestPitchPeriods(
        model_ac_float.data(), kNumInvertedLags12kHz, buffers[b].data(), kBufSize12kHz, kMaxPitch12kHz);
    // A near tie may go either way in float.
    EXPECT_GE(strength[ours.best], strength[model_best] * (1 - 1e-5));
    EXPECT_GE(strength[ours.second_best], strength[model_second] * (1 - 1e-5));
    // The two candidates must differ even when several lags tie.
    EXPECT_NE(ours.best, ours.second_best);
  }
}

TEST(RnnVadTest, TansigMatchesTanh) {
  // Sweeps past ±8, where the approximation returns exactly ±1, in steps of 0.013 that do not line
  // up with the 0.04 table spacing.
  for (float x = -9.0f; x <= 9.0f; x += 0.013f) EXPECT_NEAR(std::tanh(x), TansigApproximated(x), 2e-4) << x;
  // A NaN fails the x < 8 test, so it takes the first branch.
  EXPECT_EQ(1.0f, TansigApproximated(std::nanf("")));
}

TEST(RnnVadTest, SilentFrameGivesZeroProbabilityFloorLevelsAndClearsTheState) {
  VadLevelAnalyzer vad;
  std::vector<float> speech(480);
  for (int f = 0; f < 20; ++f) {
    // Twenty 10 ms frames at 48 kHz (480 samples each) of a tone under a slow envelope; the phase
    // runs on across frames through n + f·480.
    for (size_t n = 0; n < speech.size(); ++n) speech[n] = 5000.0f * std::sin(0.07f * (n + f * 480)) * std::sin(0.003f * n);
    const float* ptr = speech.data();
    vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, speech.size()));
  }
  std::vector<float> silence(480, 0.0f);
  const float* ptr = silence.data();
  // The pitch buffer needs 864 samples of silence before the frame is silent.
  VadLevelAnalyzer::Result r;
  // Four 480-sample frames at 48 kHz become 4·240 = 960 samples at 24 kHz, more than 864, so the
  // last frame is judged silent.
  for (int f = 0; f < 4; ++f) r = vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, silence.size()));
  EXPECT_EQ(0.0f, r.speech_probability);
  // An all-zero frame reads -90.309 dBFS for both RMS and peak.
  EXPECT_NEAR(-90.309f, r.speech_rms_dbfs, 1e-3);
  EXPECT_NEAR(-90.309f, r.speech_peak_dbfs, 1e-3);
  // The silent path calls Reset, so the hidden state must be all zero afterwards.
  for (float s : vad.rnn().hidden_state()) EXPECT_EQ(0.0f, s);
}

TEST(RnnVadTest, EveryRateGives240SamplesAt24kHz) {
  for (int rate : {8000, 16000, 24000, 32000, 44100, 48000}) {
    VadLevelAnalyzer vad;
    // One 10 ms block per call, from 80 to 480 samples (441 at 44.1 kHz); the analyzer derives the
    // rate from this length.
    const size_t n = rate / 100;
    std::vector<float> tone(n);
    for (int f = 0; f < 30; ++f) {
      // Writing the phase as f·n + i keeps the 200 Hz tone unbroken across blocks.
      for (size_t i = 0; i < n; ++i) tone[i] = 3000.0f * std::sin(2 * M_PI * 200.0 * (f * n + i) / rate);
      const float* ptr = tone.data();
      const VadLevelAnalyzer::Result r = vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, n));
      EXPECT_GE(r.speech_probability, 0.0f);
      EXPECT_LE(r.speech_probability, 1.0f);
      // A sine of amplitude 3000 has RMS 3000/√2 ≈ 2121.3, and 20·log10 of that is about 66.53, so
      // every rate must read about -23.78 dBFS within 0.2 dB.
      EXPECT_NEAR(20 * std::log10(3000.0 / std::sqrt(2.0)) - 90.309, r.speech_rms_dbfs, 0.2);
    }
  }
}

}  // namespace
}  // namespace rnn_vad
}  // namespace vrtc

namespace vrtc {
namespace rnn_vad {
namespace {

// The spectral features (over a run of frames, for the cepstral ring) and
// the network (with random weights) transcribed in numpy.
constexpr char kFeaturesAndNetworkModel[] = R"PY(
import sys
import numpy as np
lines = open(sys.argv[1]).read().split("\n")
widths = [4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 24, 24, 32, 48]
weights = np.concatenate([np.arange(w) / w for w in widths])
i = np.arange(240)
half = (1.0 / 480) * np.sin(0.5 * np.pi * np.sin((i + 0.5) * np.pi / 480) ** 2)
window = np.concatenate([half, half[::-1]])
dct = np.array([[np.cos((a + 0.5) * b * np.pi / 22) * (0.7071067811865476 if b == 0 else 1.0)
                 for b in range(22)] for a in range(22)])
def spectrum(frame):
    s = np.fft.rfft(frame * window)
    s[240] = 0
    return s[:240]
def corr(x, y):
    v = x.real * y.real + x.imag * y.imag
    out = np.zeros(20)
    k = 0
    for j, w in enumerate(widths):
        for m in range(w):
            out[j] += v[k] - weights[k] * v[k]
            out[j + 1] += weights[k] * v[k]
            k += 1
    out[0] *= 2
    return out
def tansig(x):
    return np.tanh(x)
def sigmoid(x):
    return 1 / (1 + np.exp(-x))
ring = [np.zeros(22) for _ in range(8)]
out = []
pos = 0
mode = lines[pos]; pos += 1
frames = int(lines[pos]); pos += 1
for f in range(frames):
    ref = np.array(list(map(float, lines[pos].split()))); pos += 1
    lag = np.array(list(map(float, lines[pos].split()))); pos += 1
    X, Y = spectrum(ref), spectrum(lag)
    ex, ey = corr(X, X), corr(Y, Y)
    if ex.sum() < 0.04:
        out.append("silence")
        continue
    logs = []
    log_max = follow = -2.0
    for b in range(22):
        x = np.log10(0.01 + ex[b]) if b < 20 else -2.0
        x = max(log_max - 7, follow - 1.5, x)
        log_max = max(log_max, x)
        follow = max(follow - 1.5, x)
        logs.append(x)
    c = 0.30151135 * (np.array(logs) @ dct)
    c[0] -= 12
    c[1] -= 4
    ring = [c] + ring[:7]
    feats = np.zeros(42)
    feats[6:22] = c[6:22]
    for k in range(6):
        feats[k] = ring[0][k] + ring[1][k] + ring[2][k]
        feats[22 + k] = ring[0][k] - ring[2][k]
        feats[28 + k] = ring[0][k] - 2 * ring[1][k] + ring[2][k]
    xc = corr(X, Y) / np.sqrt(0.001 + ex * ey)
    feats[34:40] = 0.30151135 * (xc @ dct[:20, :6])
    feats[34] -= 1.3
    feats[35] -= 0.9
    dist = np.array([[np.sum((ring[a] - ring[b]) ** 2) for b in range(8)] for a in range(8)])
    # Only distances between frames that both were seen count as computed;
    # the run below is long enough that all eight are.
    feats[41] = np.mean([min(dist[a][b] for b in range(8) if b != a) for a in range(8)]) - 2.1
    out.append(" ".join("%.6g" % v for v in np.concatenate([feats[:40], feats[41:]])))
# The network with random weights on the last features.
wi = np.array(list(map(float, lines[pos].split()))).reshape(42, 24); pos += 1
bi = np.array(list(map(float, lines[pos].split()))); pos += 1
wh = np.array(list(map(float, lines[pos].split()))).reshape(24, 72); pos += 1
rh = np.array(list(map(float, lines[pos].split()))).reshape(24, 72); pos += 1
bh = np.array(list(map(float, lines[pos].split()))); pos += 1
wo = np.array(list(map(float, lines[pos].split()))); pos += 1
bo = float(lines[pos]); pos += 1
steps = int(lines[pos]); pos += 1
s = np.zeros(24)
for t in range(steps):
    x = np.array(list(map(float, lines[pos].split()))); pos += 1
    h1 = tansig((bi + x @ wi) / 256)
    u = sigmoid((bh[:24] + h1 @ wh[:, :24] + s @ rh[:, :24]) / 256)
    r = sigmoid((bh[24:48] + h1 @ wh[:, 24:48] + s @ rh[:, 24:48]) / 256)
    h = np.maximum((bh[48:] + h1 @ wh[:, 48:] + (s * r) @ rh[:, 48:]) / 256, 0)
    s = u * s + (1 - u) * h
    out.append("p %.6g" % sigmoid((bo + s @ wo) / 256))
print("\n".join(out))
)PY";

template <typename T>
std::string JoinValues(const T* v, size_t n) {
  std::ostringstream out;
  out.precision(9);
  for (size_t i = 0; i < n; ++i) out << (i ? " " : "") << static_cast<double>(v[i]);
  return out.str();
}

// Runs 14 frame pairs through the spectral features and 10 random vectors through a network with
// random int8 weights, then compares both with the numpy transcription.
TEST(RnnVadReferenceTest, FeaturesAndNetworkEqualANumpyTranscription) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  SpectralFeaturesExtractor extractor;
  std::string cases = "features\n";
  const int kFrames = 14;
  cases += std::to_string(kFrames) + "\n";
  std::vector<std::vector<float>> ours;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<float> ref(480), lag(480);
    // Frame 3 has scale 0, so both sides must report it silent; the other frames cycle through
    // scales 500 to 2000, with the lagged frame shifted 0.4 rad in phase.
    const float scale = f == 3 ? 0.0f : 500.0f * (1 + f % 4);
    for (int i = 0; i < 480; ++i) {
      ref[i] = scale * (std::sin(0.05f * (i + 37 * f)) + 0.3f * noise(rng));
      lag[i] = scale * (std::sin(0.05f * (i + 37 * f) - 0.4f) + 0.3f * noise(rng));
    }
    std::array<float, kFeatureVectorSize> features{};
    const bool silent = extractor.CheckSilenceComputeFeatures(ref.data(), lag.data(), features.data());
    // Every frame's two lines are written, silent or not, because the script reads two lines per
    // frame and decides silence itself.
    cases += JoinValues(ref.data(), ref.size()) + "\n" + JoinValues(lag.data(), lag.size()) + "\n";
    if (silent) {
      ours.push_back({});
    } else {
      // Feature 40 is left out because the model does not print it, so row index 40 holds feature
      // 41.
      std::vector<float> row(features.begin(), features.begin() + 40);
      row.push_back(features[41]);
      ours.push_back(row);
    }
  }
  // A random network.
  static RnnWeights weights;
  std::uniform_int_distribution<int> w8(-128, 127);
  auto fill = [&](auto& table) {
    for (auto& v : table) v = static_cast<int8_t>(w8(rng));
  };
  fill(weights.input_weights);
  fill(weights.input_bias);
  fill(weights.hidden_weights);
  fill(weights.hidden_recurrent_weights);
  fill(weights.hidden_bias);
  fill(weights.output_weights);
  fill(weights.output_bias);
  // Written in the order the script reads them: input weights as 42×24 (index i·24 + o), input
  // bias, hidden and recurrent weights as 24×72 (index i·72 + o), hidden bias, output weights,
  // output bias.
  cases += JoinValues(weights.input_weights.data(), weights.input_weights.size()) + "\n";
  cases += JoinValues(weights.input_bias.data(), weights.input_bias.size()) + "\n";
  cases += JoinValues(weights.hidden_weights.data(), weights.hidden_weights.size()) + "\n";
  cases += JoinValues(weights.hidden_recurrent_weights.data(), weights.hidden_recurrent_weights.size()) + "\n";
  cases += JoinValues(weights.hidden_bias.data(), weights.hidden_bias.size()) + "\n";
  cases += JoinValues(weights.output_weights.data(), weights.output_weights.size()) + "\n";
  // The int8 bias is promoted to int, so to_string prints a number.
  cases += std::to_string(weights.output_bias[0]) + "\n";
  RnnBasedVad rnn(weights);
  const int kSteps = 10;
  cases += std::to_string(kSteps) + "\n";
  std::vector<float> probabilities;
  for (int t = 0; t < kSteps; ++t) {
    std::array<float, kFeatureVectorSize> x;
    // Draws 42 inputs per step from the same generator after the weights; the network's state
    // carries over across the 10 steps, as in the script.
    for (float& v : x) v = noise(rng);
    probabilities.push_back(rnn.ComputeVadProbability(x.data(), false));
    cases += JoinValues(x.data(), x.size()) + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kFeaturesAndNetworkModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  for (int f = 0; f < kFrames; ++f) {
    std::string line;
    // The script prints one line per frame, either "silence" or the 41 values.
    ASSERT_TRUE(std::getline(lines, line));
    if (ours[f].empty()) {
      EXPECT_EQ("silence", line) << "frame " << f;
      continue;
    }
    std::istringstream values(line);
    for (size_t k = 0; k < ours[f].size(); ++k) {
      double v = 0;
      ASSERT_TRUE(values >> v) << "frame " << f;
      // Frames before the ring is full compare only the parts it already holds.
      if (k == 40 && f < 9) continue;
      // The tolerance is 2e-3 of |v| when |v| exceeds 1, and 2e-3 absolute otherwise.
      EXPECT_NEAR(v, ours[f][k], 2e-3 * std::max(1.0, std::fabs(v))) << "frame " << f << " feature " << k;
    }
  }
  for (int t = 0; t < kSteps; ++t) {
    std::string tag;
    double p = 0;
    // Each step's line holds the tag "p" followed by the probability.
    ASSERT_TRUE(lines >> tag >> p);
    // The activations are table approximations of tanh and the logistic.
    EXPECT_NEAR(p, probabilities[t], 2e-3) << "step " << t;
  }
}

}  // namespace
}  // namespace rnn_vad
}  // namespace vrtc
