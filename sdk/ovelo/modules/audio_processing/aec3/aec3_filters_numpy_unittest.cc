// Independent checks of the engine's linear stage and reverb estimation
// against numpy: a float64 block-LMS model of one filter-and-adapt pass, an
// echo path made and applied by numpy that the refined filter must learn
// (with the wideband ERLE against the measured capture-to-error ratio), the
// reverb model's steady state and the decay estimate against numpy's
// least-squares fit of the tail.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/echo_subtractor_options.h"
#include "modules/audio_processing/aec3/erle_estimators.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::AlignedRenderRings;
using Block = std::array<float, kBlockSize>;

bool NumpyMissing() {
  return test::FindTool("/usr/bin/python3").empty();
}

// One Filter and one Adapt of a filter with `P` partitions and `C` render
// channels in float64: S = sum X * H over the ring slots from the read
// position, H += conj(X) * G, then partition 0 constrained to a causal
// 64-tap response. The stored imaginary parts carry the transform's sign,
// so numpy's spectrum is their conjugate.
constexpr char kBlockLmsModel[] = R"py(
import sys
import numpy as np
v = np.array(open(sys.argv[1]).read().split(), dtype=np.float64)
P, C, ring, read = int(v[0]), int(v[1]), int(v[2]), int(v[3])
vals = v[4:]
def take(n):
    global vals
    out = vals[:n]; vals = vals[n:]
    return out
X = take(ring * C * 130).reshape(ring, C, 2, 65)
H = take(P * C * 130).reshape(P, C, 2, 65)
G = take(130).reshape(2, 65)
Xc = X[:, :, 0, :] + 1j * X[:, :, 1, :]
Hc = H[:, :, 0, :] + 1j * H[:, :, 1, :]
Gc = G[0] + 1j * G[1]
S = np.zeros(65, dtype=complex)
for p in range(P):
    slot = (read + p) % ring
    for c in range(C):
        S += Xc[slot, c] * Hc[p, c]
for p in range(P):
    slot = (read + p) % ring
    for c in range(C):
        Hc[p, c] += np.conj(Xc[slot, c]) * Gc
for c in range(C):
    h = np.fft.irfft(np.conj(Hc[0, c]), 128)
    h[64:] = 0
    Hc[0, c] = np.conj(np.fft.rfft(h))
print(" ".join("%.12g" % t for t in np.concatenate([S.real, S.imag])))
print(" ".join("%.12g" % t for t in np.concatenate([Hc.real.ravel(), Hc.imag.ravel()])))
)py";

TEST(OveloFilterNumpyTest, FilterAndAdaptMatchAFloat64BlockLmsModel) {
  if (NumpyMissing()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  constexpr size_t kPartitions = 13;
  constexpr size_t kChannels = 2;
  AlignedRenderRings rings(20, kChannels);
  RenderFftRing& X = rings.fft_ring();
  X.read = 15;  // partitions wrap past the ring's end
  std::mt19937 rng(17);
  std::normal_distribution<float> unit(0.f, 1.f);
  auto random_spectrum = [&](float scale) {
    ComplexSpectrum s;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      s.re[k] = scale * unit(rng);
      s.im[k] = (k == 0 || k == kFftLengthBy2) ? 0.f : scale * unit(rng);
    }
    return s;
  };
  for (auto& slot : X.buffer) {
    for (auto& spectrum : slot)
      spectrum = random_spectrum(1000.f);
  }
  FilterCoefficients H(kPartitions, std::vector<ComplexSpectrum>(kChannels));
  for (auto& partition : H) {
    for (auto& h : partition)
      h = random_spectrum(0.01f);
  }
  const ComplexSpectrum G = random_spectrum(1e-6f);

  std::ostringstream input;
  input.precision(9);
  input << kPartitions << " " << kChannels << " " << X.size << " " << X.read << "\n";
  auto put = [&](const ComplexSpectrum& s) {
    for (float v : s.re)
      input << v << " ";
    for (float v : s.im)
      input << v << " ";
  };
  for (const auto& slot : X.buffer) {
    for (const auto& spectrum : slot)
      put(spectrum);
  }
  for (const auto& partition : H) {
    for (const auto& h : partition)
      put(h);
  }
  put(G);
  const test::CommandResult result = test::RunPythonScript(kBlockLmsModel, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream out(result.output);
  std::vector<double> S_model(2 * kFftLengthBy2Plus1);
  std::vector<double> H_model(2 * kPartitions * kChannels * kFftLengthBy2Plus1);
  for (double& v : S_model)
    out >> v;
  for (double& v : H_model)
    out >> v;
  ASSERT_TRUE(out) << result.output;
  const size_t half = H_model.size() / 2;

  std::vector<Aec3Optimization> variants = {Aec3Optimization::kNone};
#if defined(__SSE2__)
  variants.push_back(Aec3Optimization::kSse2);
#endif
  std::vector<ComplexSpectrum> outputs;
  std::vector<FilterCoefficients> adapted;
  for (Aec3Optimization variant : variants) {
    PartitionedFilter filter(kPartitions, kPartitions, 250, kChannels, variant);
    filter.SetFilter(kPartitions, H);
    ComplexSpectrum S;
    filter.Filter(rings.view(), &S);
    filter.Adapt(rings.view(), G);
    double S_scale = 0.0;
    for (double v : S_model)
      S_scale = std::max(S_scale, std::fabs(v));
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      ASSERT_NEAR(S.re[k], S_model[k], 1e-5 * S_scale) << k;
      ASSERT_NEAR(S.im[k], S_model[kFftLengthBy2Plus1 + k], 1e-5 * S_scale) << k;
    }
    for (size_t p = 0; p < kPartitions; ++p) {
      for (size_t c = 0; c < kChannels; ++c) {
        const ComplexSpectrum& h = filter.GetFilter()[p][c];
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          const size_t i = (p * kChannels + c) * kFftLengthBy2Plus1 + k;
          const double magnitude = std::hypot(H_model[i], H_model[half + i]);
          ASSERT_NEAR(h.re[k], H_model[i], 1e-5 * magnitude + 1e-9) << p << " " << c << " " << k;
          if (k != 0 && k != kFftLengthBy2) {
            ASSERT_NEAR(h.im[k], H_model[half + i], 1e-5 * magnitude + 1e-9)
                << p << " " << c << " " << k;
          }
        }
      }
    }
    outputs.push_back(S);
    adapted.push_back(filter.GetFilter());
  }
  // The vector path gives the plain path's sums, bin for bin.
  for (size_t v = 1; v < outputs.size(); ++v) {
    EXPECT_EQ(outputs[v].re, outputs[0].re);
    EXPECT_EQ(outputs[v].im, outputs[0].im);
    for (size_t p = 0; p < kPartitions; ++p) {
      for (size_t c = 0; c < kChannels; ++c) {
        EXPECT_EQ(adapted[v][p][c].re, adapted[0][p][c].re) << p << " " << c;
        EXPECT_EQ(adapted[v][p][c].im, adapted[0][p][c].im) << p << " " << c;
      }
    }
  }
}

// numpy makes a 50 ms echo path (an exponentially decaying random FIR with
// a 2 ms bulk delay) and the capture: render through it plus near-end noise
// 30 dB below the echo.
constexpr char kEchoPathModel[] = R"py(
import sys
import numpy as np
v = np.array(open(sys.argv[1]).read().split(), dtype=np.float64)
n_taps = 800
rng = np.random.default_rng(5)
h = rng.standard_normal(n_taps) * np.exp(-np.arange(n_taps) / 150.0) * 0.3
h[:32] = 0
x = v[:len(v) // 2]
near = v[len(v) // 2:]
echo = np.convolve(x, h)[:len(x)]
near *= np.sqrt(np.mean(echo ** 2)) * 10 ** (-30 / 20) / np.sqrt(np.mean(near ** 2))
y = echo + near
print(" ".join("%.9g" % t for t in h))
print(" ".join("%.9g" % t for t in y))
)py";

TEST(OveloFilterNumpyTest, TheRefinedFilterLearnsANumpyEchoPathAndTheErleFollows) {
  if (NumpyMissing()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  // The filter is judged after 2 s; the ERLE, which smooths over about half
  // a second, after 3 s over the last half second.
  constexpr size_t kBlocks = 750;
  constexpr size_t kFilterJudgedBlock = 500;
  std::mt19937 rng(23);
  std::normal_distribution<float> unit(0.f, 1.f);
  std::vector<float> x(kBlocks * kBlockSize), near(kBlocks * kBlockSize);
  for (float& v : x)
    v = 3000.f * unit(rng);
  for (float& v : near)
    v = unit(rng);
  std::ostringstream input;
  input.precision(9);
  for (float v : x)
    input << v << " ";
  for (float v : near)
    input << v << " ";
  const test::CommandResult result = test::RunPythonScript(kEchoPathModel, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream out(result.output);
  std::vector<double> path(800);
  std::vector<float> y(x.size());
  for (double& v : path)
    out >> v;
  for (float& v : y)
    out >> v;
  ASSERT_TRUE(out) << result.output;

  const EchoCanceller3Config config;
  const Aec3Settings settings = ToAec3Settings(config);
  EchoSubtractor subtractor(settings, 1, 1, DetectAec3Optimization(),
                            EngineEchoSubtractorOptions(config));
  subtractor.ExitInitialState();  // the full 13 partitions hold the 50 ms
  NarrowBandDetector detector(settings);
  ErleCombinedEstimator erle(/*startup_blocks=*/0, config, 1);
  AlignedRenderRings rings(40, 1);
  std::vector<SubtractorResult> results(1);
  double y2_tail = 0.0, e2_tail = 0.0;
  std::vector<float> impulse_response_at_2s;
  for (size_t b = 0; b < kBlocks; ++b) {
    Block xb, yb;
    std::copy(x.begin() + b * kBlockSize, x.begin() + (b + 1) * kBlockSize, xb.begin());
    std::copy(y.begin() + b * kBlockSize, y.begin() + (b + 1) * kBlockSize, yb.begin());
    const RenderHistoryView& history = rings.Push({xb});
    detector.Update(history, size_t{0});
    subtractor.Process(history, std::vector<Block>{yb}, detector, false, &results);
    ErleSpectrum Y2;
    BlockFft fft;
    ComplexSpectrum Y;
    fft.ZeroPaddedFft(yb, BlockFft::Window::kHanning, &Y);
    Y.Spectrum(absl::MakeSpan(Y2));
    const RenderSpectra& X2 = history.Spectrum(0);
    erle.Update(history, subtractor.FilterFrequencyResponses(), X2[0], {Y2},
                {results[0].E2_refined}, {true});
    if (b + 1 == kFilterJudgedBlock)
      impulse_response_at_2s = subtractor.FilterImpulseResponses()[0];
    if (b >= kBlocks - 125) {
      y2_tail += results[0].y2;
      e2_tail += results[0].e2_refined;
    }
  }
  const std::vector<float>& h = impulse_response_at_2s;
  ASSERT_GE(h.size(), path.size());
  double error = 0.0, energy = 0.0;
  for (size_t i = 0; i < h.size(); ++i) {
    const double target = i < path.size() ? path[i] : 0.0;
    error += (h[i] - target) * (h[i] - target);
    energy += target * target;
  }
  const double misalignment_db = 10.0 * std::log10(error / energy);
  EXPECT_LT(misalignment_db, -25.0);

  const double measured_db = 10.0 * std::log10(y2_tail / e2_tail);
  const double estimated_db = 10.0 * std::log10(2.0) * erle.FullbandErleLog2PerChannel()[0];
  EXPECT_NEAR(estimated_db, measured_db, 1.0);
  RecordProperty("misalignment_db", std::to_string(misalignment_db));
  RecordProperty("erle_measured_db", std::to_string(measured_db));
  RecordProperty("erle_estimated_db", std::to_string(estimated_db));
}

TEST(OveloReverbNumpyTest, TailModelSettlesAtPTimesDecayOverOneMinusDecay) {
  for (float decay : {0.3f, 0.83f, 0.95f}) {
    ReverbTailModel model;
    std::array<float, kFftLengthBy2Plus1> power;
    power.fill(1000.f);
    for (int b = 0; b < 2000; ++b)
      model.UpdateReverbNoFreqShaping(power, /*scaling=*/0.5f, decay);
    EXPECT_NEAR(model.reverb()[7], 500.f * decay / (1.f - decay), 1e-3f * 500.f / (1.f - decay))
        << decay;
    // A decay of zero or less leaves the model as it is.
    const float before = model.reverb()[7];
    model.UpdateReverbNoFreqShaping(power, 1.f, 0.f);
    model.UpdateReverbNoFreqShaping(power, 1.f, -1.f);
    EXPECT_EQ(model.reverb()[7], before);
  }
}

// numpy makes a 13-partition filter with a direct path in partition 1, an
// exponentially decaying random tail and a weaker last partition, and fits log2 of its squared taps over
// the partitions the estimator reads (4 to 11) by least squares.
constexpr char kTailFitModel[] = R"py(
import sys
import numpy as np
decay = float(open(sys.argv[1]).read())
rng = np.random.default_rng(9)
n = np.arange(13 * 64)
h = 0.5 * rng.standard_normal(13 * 64) * decay ** (n / 128.0)
h[:64] = 0
h[64:128] *= 4
# The last partition lower still, so that slow tails are valid too.
h[12 * 64:] *= 0.3
seg = np.arange(4 * 64, 12 * 64)
z = np.log2(h[seg].astype(np.float32).astype(np.float64) ** 2 + 1e-10)
slope = np.polyfit(seg, z, 1)[0]
fit = min(max(2 ** (64 * slope), 0.02), 0.95)
print(" ".join("%.9g" % t for t in h))
print("%.9g" % fit)
)py";

TEST(OveloReverbNumpyTest, DecayEstimateFollowsANumpyFitOfTheTail) {
  if (NumpyMissing()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  for (float true_decay : {0.7f, 0.85f, 0.99f}) {
    const test::CommandResult result =
        test::RunPythonScript(kTailFitModel, std::to_string(true_decay));
    ASSERT_EQ(result.exit_status, 0) << result.output;
    std::istringstream out(result.output);
    std::vector<float> h(13 * kBlockSize);
    double fit = 0.0;
    for (float& v : h)
      out >> v;
    out >> fit;
    ASSERT_TRUE(out) << result.output;

    EchoCanceller3Config config;
    config.ep_strength.default_len = -0.83f;  // adaptive, starting at 0.83
    ReverbDecayTracker tracker(ToAec3Settings(config));
    float previous = tracker.Decay();
    bool first_change_checked = false;
    for (int b = 0; b < 3000; ++b) {
      tracker.Update(h, 1.f, /*peak_block=*/1, /*usable=*/true, /*stationary=*/false);
      if (!first_change_checked && tracker.Decay() != previous) {
        // A fall is limited to 3 % of the decay per pass, then smoothed by
        // 0.2; a rise is not limited.
        if (fit < 0.97 * previous) {
          EXPECT_FLOAT_EQ(tracker.Decay(), previous + 0.2f * (0.97f * previous - previous));
        }
        first_change_checked = true;
      }
      previous = tracker.Decay();
    }
    EXPECT_TRUE(first_change_checked);
    EXPECT_LE(tracker.Decay(), 0.95f);
    EXPECT_NEAR(tracker.Decay(), fit, 0.05 * fit) << true_decay;
    // The mild decay does not apply to an adaptive estimate.
    EXPECT_EQ(tracker.Decay(true), tracker.Decay());
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
