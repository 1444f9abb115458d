// The engine's suppression gain against a single-precision numpy
// transcription of its masks, audibility weighting, minimum gain with
// low-frequency smoothing, growth limit and frequency limits, on recorded
// random spectra and render over many blocks (the nearend detector's
// decision of each block is handed over, not modelled again).
#include <array>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_suppression_gain.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Single-precision numpy model of the gain, reading its token file: 16 configuration values, then
// the normal and nearend tunings (8 values each), the block count, and for each block the three
// flags, 64 render samples, each channel's nearend, residual and noise spectra, and the 65
// amplitude gains to check. Channel 0's noise masks every channel. Bins 0 and 1 take min(bin 1,
// bin 2). The high-frequency limits apply unless a nearend block has neither drift nor the
// conservative option. It prints the largest gap between the square root of its power gain and the
// recorded gain.
constexpr char kSuppressionGainModel[] = R"py(
import sys
import numpy as np
f = np.float32
tokens = open(sys.argv[1]).read().split()
pos = 0
def take(n):
    global pos
    v = np.array(tokens[pos:pos + n], dtype=np.float64).astype(f)
    pos += n
    return v
def one():
    return take(1)[0]
(channels, last_lf, first_hf, last_smooth, last_perm, smooth_initial, initial, floor_inc,
 conservative_hf, avg_blocks, floor_power, thr_lf, thr_mf, thr_hf, low_limit,
 normal_limit) = take(16)
channels = int(channels); last_lf = int(last_lf); first_hf = int(first_hf)
last_smooth = int(last_smooth); last_perm = int(last_perm); avg_blocks = int(avg_blocks)
def tuning():
    t = take(8)
    w = np.zeros(65, dtype=f)
    for k in range(65):
        if k >= first_hf:
            w[k] = f(1)
        elif k > last_lf:
            w[k] = f(k - last_lf) / f(first_hf - last_lf)
    masks = [(f(1) - w) * t[i] + w * t[3 + i] for i in range(3)]
    return dict(enr_tr=masks[0], enr_sup=masks[1], emr_tr=masks[2], inc=t[6], dec=t[7])
normal = tuning()
near = tuning()
blocks = int(one())
prev_gain = np.ones(65, dtype=f)
prev_near = np.zeros((channels, 65), dtype=f)
prev_echo = np.zeros((channels, 65), dtype=f)
history = [[np.zeros(65, dtype=f) for _ in range(avg_blocks - 1)] for _ in range(channels)]
render_avg = f(32768.0 * 32768.0)
worst = 0.0
def weigh(e):
    out = e.copy()
    for lo, hi, thr in ((0, 3, thr_lf), (3, 7, thr_mf), (7, 65, thr_hf)):
        t = floor_power * thr
        for k in range(lo, hi):
            if e[k] < t:
                d = (t - e[k]) / (t - floor_power)
                out[k] = e[k] * max(f(0), f(1) - d * d)
    return out
for b in range(blocks):
    nearend_flag, drift, saturated = take(3) > 0
    render = take(64)
    spectra = [(take(65), take(65), take(65)) for _ in range(channels)]
    expected = take(65)
    x2 = render * render
    low_render = render_avg < f(160000) and x2.max() < f(3) * render_avg
    render_avg = f(0.9) * render_avg + f(0.1) * x2.sum(dtype=f)
    p = near if nearend_flag else normal
    max_gain = np.minimum(np.maximum(prev_gain * p['inc'], floor_inc), f(1))
    out = np.ones(65, dtype=f)
    masker = spectra[0][2]
    for ch in range(channels):
        y2, r2, _ = spectra[ch]
        avg = (y2 + sum(history[ch], np.zeros(65, dtype=f))) * (f(1) / f(avg_blocks))
        if avg_blocks > 1:
            history[ch] = history[ch][1:] + [y2]
        we = weigh(r2)
        if saturated:
            min_gain = np.zeros(65, dtype=f)
        else:
            limit = low_limit if low_render else normal_limit
            safe = np.where(we > 0, we, f(1))
            min_gain = np.where(we > 0, np.minimum(limit / safe, f(1)), f(1)).astype(f)
            if not (initial and not smooth_initial):
                for k in range(last_smooth + 1):
                    if prev_near[ch][k] > prev_echo[ch][k] or k <= last_perm:
                        min_gain[k] = min(max(min_gain[k], prev_gain[k] * p['dec']), f(1))
        enr = we / (avg + f(1))
        emr = we / (masker + f(1))
        g = np.ones(65, dtype=f)
        on = (enr > p['enr_tr']) & (emr > p['emr_tr'])
        g[on] = np.maximum((p['enr_sup'][on] - enr[on]) / (p['enr_sup'][on] - p['enr_tr'][on]),
                           p['emr_tr'][on] / emr[on])
        out = np.minimum(out, np.maximum(np.minimum(g, max_gain), min_gain))
        prev_near[ch] = avg
        prev_echo[ch] = we
    out[0] = out[1] = min(out[1], out[2])
    if (not nearend_flag) or drift or conservative_hf:
        out[17:] = np.minimum(out[17:], out[16])
        out[64] = out[63]
        if conservative_hf:
            bound = out[20:29].sum(dtype=f) / f(9)
            out[29:] = np.minimum(out[29:], bound)
    prev_gain = out.copy()
    worst = max(worst, float(np.abs(np.sqrt(out) - expected).max()))
print(worst)
)py";

// One configuration to compare: all fields but channels and initial_phase go into
// config.suppressor, and those two go to the constructor and SetInitialPhase.
struct NumpyGainCase {
  size_t channels;
  int last_lf_band;
  int first_hf_band;
  int last_permanent_lf_smoothing_band;
  bool lf_smoothing_during_initial_phase;
  bool initial_phase;
  bool conservative_hf;
  size_t nearend_average_blocks;
};

TEST(OveloEchoSuppressionGainNumpyTest, MatchesATranscriptionOnRecordedSpectra) {
  // Only the interpreter is looked for; if numpy cannot be imported, the script exits non-zero and
  // the ASSERT on the exit status fails.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  // The third case stays in the initial phase for all blocks with smoothing off there, so the
  // model's low-frequency smoothing step never runs; the first two smooth on every block, and an
  // averaging length of 1 leaves the model's nearend history empty.
  const NumpyGainCase cases[] = {
      {1, 5, 8, 0, true, false, false, 4},
      {2, 3, 9, 2, true, false, true, 2},
      {2, 5, 8, 0, false, true, false, 1},
  };
  // Four full cycles of the four 25-block phases below.
  constexpr int kBlocks = 400;
  for (const NumpyGainCase& c : cases) {
    EchoCanceller3Config config;
    config.suppressor.last_lf_band = c.last_lf_band;
    config.suppressor.first_hf_band = c.first_hf_band;
    config.suppressor.last_permanent_lf_smoothing_band = c.last_permanent_lf_smoothing_band;
    config.suppressor.lf_smoothing_during_initial_phase = c.lf_smoothing_during_initial_phase;
    config.suppressor.conservative_hf_suppression = c.conservative_hf;
    config.suppressor.nearend_average_blocks = c.nearend_average_blocks;
    EchoSuppressionGain gain(config, DetectAec3Optimization(), 48000, c.channels);
    gain.SetInitialPhase(c.initial_phase);

    std::ostringstream input;
    // Nine significant digits make every float written read back as the same float32 once the
    // model casts it.
    input << std::setprecision(9);
    const auto& s = config.suppressor;
    const auto& a = config.echo_audibility;
    // Same order as the model's take(16) unpacks; bools are written as 0 or 1.
    input << c.channels << " " << s.last_lf_band << " " << s.first_hf_band << " "
          << s.last_lf_smoothing_band << " " << s.last_permanent_lf_smoothing_band << " "
          << s.lf_smoothing_during_initial_phase << " " << c.initial_phase << " "
          << s.floor_first_increase << " " << s.conservative_hf_suppression << " "
          << s.nearend_average_blocks << " " << a.floor_power << " "
          << a.audibility_threshold_lf << " " << a.audibility_threshold_mf << " "
          << a.audibility_threshold_hf << " " << a.low_render_limit << " "
          << a.normal_render_limit << "\n";
    // Normal tuning first, then nearend, matching the model's two tuning() calls: low-frequency
    // mask, high-frequency mask, then the increase and decrease factors.
    for (const auto* t : {&s.normal_tuning, &s.nearend_tuning}) {
      input << t->mask_lf.enr_transparent << " " << t->mask_lf.enr_suppress << " "
            << t->mask_lf.emr_transparent << " " << t->mask_hf.enr_transparent << " "
            << t->mask_hf.enr_suppress << " " << t->mask_hf.emr_transparent << " "
            << t->max_inc_factor << " " << t->max_dec_factor_lf << "\n";
    }
    input << kBlocks << "\n";

    // The seed depends only on the channel count, so the two 2-channel cases draw the same inputs.
    std::mt19937 rng(11 + c.channels);
    std::lognormal_distribution<float> level(0.f, 2.f);
    std::uniform_int_distribution<int> phase(0, 3);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<EchoSuppressionGain::Spectrum> nearend(c.channels), echo(c.channels),
        residual(c.channels), noise(c.channels);
    Aec3Block render = MakeAec3Block(1, 1);
    // Counters for the checks that both tunings and both gain extremes occur.
    int nearend_blocks = 0;
    int suppressed_bins = 0;
    int open_bins = 0;
    for (int block = 0; block < kBlocks; ++block) {
      // Phases of loud echo, quiet echo and nearend talk; quiet render now
      // and then (the low render level rule).
      const int p = (block / 25) % 4;
      // With rms 20 the per-sample power is near 400, so the running average of block power
      // settles near 64 × 400 = 25600, under the model's 160000 low-render limit, while rms 1000
      // keeps it near 6.4e7.
      const float render_rms = p == 3 ? 20.f : 1000.f;
      std::normal_distribution<float> render_noise(0.f, render_rms);
      for (float& v : render[0][0])
        v = render_noise(rng);
      for (size_t ch = 0; ch < c.channels; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          // Phase 2 lifts the nearend 1000-fold, giving nearend talk.
          nearend[ch][k] = (p == 2 ? 1e8f : 1e5f) * level(rng);
          // Phase 0 lifts the residual 1e4-fold for loud echo; the (ch + 1) factor makes the
          // channels differ, so the smallest-gain rule has something to pick.
          const float r = (p == 0 ? 1e7f : 1e3f) * level(rng) * (ch + 1);
          // About 5 % of bins have no residual echo, which exercises the model's branch where zero
          // weighted echo gives a minimum gain of 1.
          residual[ch][k] = unit(rng) < 0.05f ? 0.f : r;
          // The model never reads this spectrum, so it is not written to the token file.
          echo[ch][k] = 4.f * residual[ch][k];
          noise[ch][k] = 1e4f * level(rng);
        }
      }
      // Drift on about 20 % of blocks and saturation on about 3 %, so both the drift condition of
      // the high-frequency limit and the zero minimum gain occur.
      const bool drift = unit(rng) < 0.2f;
      const bool saturated = unit(rng) < 0.03f;
      float high = 0.f;
      EchoSuppressionGain::Spectrum low;
      // The residual goes in both as the bounded and the unbounded residual, so the choice between
      // them cannot change the result; no strong peak band is given.
      gain.ComputeGain(nearend, echo, residual, residual, noise, absl::nullopt, saturated, render,
                       drift, &high, &low);
      nearend_blocks += gain.NearendDominates();
      // A gain under 0.1 counts as deep suppression and exactly 1 counts as none; the checks below
      // want each, on average, more than once per block.
      for (float g : low) {
        suppressed_bins += g < 0.1f;
        open_bins += g == 1.f;
      }
      // The detector's decision, in the order the model unpacks into nearend_flag, drift and
      // saturated.
      input << gain.NearendDominates() << " " << drift << " " << saturated << "\n";
      // Only band 0, channel 0 of the render feeds the model's low-render rule.
      for (float v : render[0][0])
        input << v << " ";
      input << "\n";
      for (size_t ch = 0; ch < c.channels; ++ch) {
        // Nearend, residual, noise: the model unpacks these as y2 and r2, reads the third only for
        // channel 0, and uses it as the masker.
        for (const auto* spectrum : {&nearend[ch], &residual[ch], &noise[ch]}) {
          for (float v : *spectrum)
            input << v << " ";
          input << "\n";
        }
      }
      // The engine's amplitude gains, which the model compares against the square roots of its
      // power gains.
      for (float v : low)
        input << v << " ";
      input << "\n";
    }
    // Both tunings are exercised.
    EXPECT_GT(nearend_blocks, 0);
    // With the check above, this makes the run mix both tunings, so the model's choice between
    // them is tested.
    EXPECT_LT(nearend_blocks, kBlocks);
    // Deep suppression and none both occur.
    EXPECT_GT(suppressed_bins, kBlocks);
    EXPECT_GT(open_bins, kBlocks);

    // The model reads this token text from the path given as its first argument.
    const test::CommandResult result = test::RunPythonScript(kSuppressionGainModel, input.str());
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const double worst = std::stod(result.output);
    // &c - cases gives the case index 0, 1 or 2 for the property name.
    RecordProperty("largest_difference_case_" + std::to_string(&c - cases), result.output);
    // The tolerance is in amplitude, against the square roots of the model's float32 power gains.
    EXPECT_LT(worst, 1e-5) << c.channels << " " << c.last_lf_band;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
