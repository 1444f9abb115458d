/*
 * Tests the concealment stage against hand-worked numbers and against numpy models, plus the
 * background noise and the expand-rate logger it feeds. Most tests fill a SignalStageChain's sync
 * buffer with a sine and call Process one or more times. They then read the chosen lags, the mute
 * factor and slope, the lag index or the expansion vectors through the Expand accessors. The
 * reference tests write the history and each call's output or energy as text and run a Python
 * script that prints one "ok" line per case. RunPeriod feeds each output back into the sync
 * buffer, so later calls continue from their own concealment.
 */
#include "modules/audio_coding/neteq/expand.h"

#include <math.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/expand_rate_logger.h"
#include "modules/audio_coding/neteq/internal/expand_parameters.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "system_wrappers/include/metrics.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

using test::SignalStageChain;

// Taken from the same engine options the chains use, so the VoiceMixFactor checks run with the
// threshold that Process applies.
const int kOveloVoicedThreshold = EngineExpandOptions().voiced_threshold_q14;

// Runs `calls` concealment calls, each appended to the history, and records
// the mute factor and slope of channel 0 after each.
struct PeriodTrace {
  // Entry k holds the value read after call k + 1.
  std::vector<int> mute_factor;
  std::vector<int32_t> mute_slope;
  // The samples of channel 0 only, one vector per call; the reference models read these.
  std::vector<std::vector<int16_t>> outputs;
};

// Each output is pushed back as history, as playout would do; without that every call would see
// the same sync buffer end.
PeriodTrace RunPeriod(SignalStageChain* chain, int calls) {
  PeriodTrace trace;
  AudioMultiVector output(chain->sync_buffer.Channels());
  for (int k = 0; k < calls; ++k) {
    // Process is specified to return 0, so any other value fails here instead of being ignored.
    EXPECT_EQ(0, chain->expand->Process(&output));
    chain->sync_buffer.PushBack(output);
    trace.mute_factor.push_back(chain->expand->MuteFactor(0));
    trace.mute_slope.push_back(chain->expand->mute_slope(0));
    trace.outputs.push_back(test::Channel(output, 0));
  }
  return trace;
}

// Table check of the three lags and the maximum lag. In every row max_lag is 1.5 times the larger
// of the two input lags, truncated (100 and 80 give 150, 80 and 100 also 150, 41 gives 61, 720
// gives 1080). Lag 1 is their truncated midpoint (90, and 40 for 41 and 40). Swapping the inputs
// changes only lag 2 (89 against 90).
TEST(OveloExpandParametersTest, LagsFromDistortionAndCorrelationLags) {
  const struct {
    size_t distortion_lag, correlation_lag;
    int fs;
    size_t max_lag, lag0, lag1, lag2;
  } cases[] = {
      {100, 80, 8000, 150, 100, 90, 89},  // the third rounds towards Lc
      {80, 100, 8000, 150, 80, 90, 90},
      {40, 40, 8000, 60, 40, 40, 40},
      {41, 40, 8000, 61, 41, 40, 40},
      {720, 700, 48000, 1080, 720, 710, 709},
  };
  for (const auto& c : cases) {
    // The distortion lags in the table are all different, so the trace names the failing row.
    SCOPED_TRACE(c.distortion_lag);
    const expand_internal::Lags lags =
        expand_internal::ExpansionLags(c.distortion_lag, c.correlation_lag, c.fs,
                                       EngineExpandOptions().half_again_max_lag);
    EXPECT_EQ(c.max_lag, lags.max_lag);
    EXPECT_EQ(c.lag0, lags.lag[0]);
    EXPECT_EQ(c.lag1, lags.lag[1]);
    EXPECT_EQ(c.lag2, lags.lag[2]);
  }
}

TEST(OveloExpandParametersTest, VoicingStartsAboveCoefficient6144) {
  // (-5179·16384 + 19931x − 16422x² + 5776x³) / 4096 with x² = x·x >> 14
  // and x³ = x·x² >> 14, worked by hand for 6145: 4777435 / 4096.
  EXPECT_EQ(0, expand_internal::VoiceMixFactor(0, kOveloVoicedThreshold));
  // Expected 0 at 6144 and nonzero at 6145, so the voicing switch lies between these two inputs.
  EXPECT_EQ(0, expand_internal::VoiceMixFactor(6144, kOveloVoicedThreshold));
  EXPECT_EQ(1166, expand_internal::VoiceMixFactor(6145, kOveloVoicedThreshold));
  // Full correlation saturates at 1.0.
  EXPECT_EQ(16384, expand_internal::VoiceMixFactor(16384, kOveloVoicedThreshold));
  // The polynomial rises monotonically over the voiced range.
  int previous = 0;
  // Steps of 64 from 6145 end at 6321 + 64·156 = 16321, so 16384 is only covered by the separate
  // check above.
  for (int x = 6145; x <= 16384; x += 64) {
    const int v = expand_internal::VoiceMixFactor(x, kOveloVoicedThreshold);
    EXPECT_GE(v, previous) << x;
    previous = v;
  }
}

// A 200 Hz tone at 8 kHz repeats every 8000 / 200 = 40 samples, which both lag estimates must find
// exactly.
TEST(OveloExpandTest, CleanToneGivesItsPeriodAsLags) {
  SignalStageChain chain(8000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);  // 40 samples per period
  AudioMultiVector output(1);
  EXPECT_EQ(0, chain.expand->Process(&output));
  EXPECT_EQ(40u, chain.expand->distortion_lag());
  EXPECT_EQ(40u, chain.expand->correlation_lag());
  EXPECT_EQ(60u, chain.expand->max_lag());  // 1.5 lags
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(40u, chain.expand->expand_lag(i));
  // One call emits one period of lag 0, here 40 samples.
  EXPECT_EQ(40u, output.Size());
  // The expansion vectors cover the maximum lag plus the overlap.
  EXPECT_EQ(60u + 5u, chain.expand->expand_vector0(0).Size());
}

// Runs at all four rates because the slope floors are divided by fs / 8000. At 48 kHz, for
// example, 1049 / 6 = 174 and 2097 / 6 = 349 in integer division.
TEST(OveloExpandTest, MuteSlopeFloorsAtTheTenthAndThirtiethCount) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    SignalStageChain chain(fs, 1, EngineExpandOptions());
    // A steady tone: fully voiced, equal periods, so the analysis leaves
    // the slope at 0 and only the floors raise it.
    chain.FillWithSine(200.0, 12000.0);
    const PeriodTrace trace = RunPeriod(&chain, 40);
    const int fs_mult = fs / 8000;
    // trace[k] is after the call that found k consecutive expands before.
    for (int k = 0; k < 10; ++k) EXPECT_LT(trace.mute_slope[k], 1049 / fs_mult) << k;
    EXPECT_GE(trace.mute_slope[10], 1049 / fs_mult);
    EXPECT_LT(trace.mute_slope[29], 2097 / fs_mult);
    EXPECT_GE(trace.mute_slope[30], 2097 / fs_mult);
    // From the fifth call on the factor falls every call or drops to 0.
    for (size_t k = 4; k < trace.mute_factor.size(); ++k) {
      EXPECT_TRUE(trace.mute_factor[k] == 0 || trace.mute_factor[k] < trace.mute_factor[k - 1])
          << "call " << k + 1;
    }
  }
}

// At 8 kHz a 200 Hz tone gives 40-sample calls. The count saturates at kMaxConsecutiveExpands, and
// the duration stops with it at 400 × 40 = 16000 samples even though 450 calls run.
TEST(OveloExpandTest, CountStopsAt400WithTheTooManyExpandsFlag) {
  SignalStageChain chain(8000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector output(1);
  for (int k = 0; k < 399; ++k) chain.expand->Process(&output);
  EXPECT_EQ(399, chain.expand->consecutive_expands());
  EXPECT_FALSE(chain.expand->TooManyExpands());
  chain.expand->Process(&output);
  EXPECT_TRUE(chain.expand->TooManyExpands());
  for (int k = 0; k < 50; ++k) chain.expand->Process(&output);
  EXPECT_EQ(400, chain.expand->consecutive_expands());
  EXPECT_EQ(16000u, chain.expand->expand_duration_samples());  // 2 s
}

// At 16 kHz the tone's period is 80 samples. The expected index sequence 0, 1, 2, 1, 0, 1 shows
// the index turning at both ends of the three lags rather than wrapping.
TEST(OveloExpandTest, LagIndexWalksAndRestartsAfterPrepareForMerge) {
  SignalStageChain chain(16000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector output(1);
  std::vector<int> indexes;
  for (int k = 0; k < 6; ++k) {
    chain.expand->Process(&output);
    indexes.push_back(chain.expand->current_lag_index());
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0, 1}), indexes);
  chain.expand->SetParametersForMergeAfterExpand();
  chain.expand->Process(&output);
  EXPECT_EQ(0, chain.expand->current_lag_index());  // -1 + 1
  // Process emits one period of the lag it uses, so after the restart the output length equals lag
  // 0.
  EXPECT_EQ(chain.expand->expand_lag(0), output.Size());
  // After the switch to normal the index stays at 0.
  chain.expand->SetParametersForNormalAfterExpand();
  chain.expand->Process(&output);
  EXPECT_EQ(0, chain.expand->current_lag_index());
}

// The phase offset between the channels makes their histories differ. A vector copied from the
// wrong channel would then fail the comparison.
TEST(OveloExpandTest, EveryChannelIsAnalysedFromItsOwnHistory) {
  SignalStageChain chain(16000, 2, EngineExpandOptions());
  chain.FillWithSine(250.0, 8000.0, /*channel_phase=*/1.3);
  AudioMultiVector output(2);
  chain.expand->Process(&output);
  // Expansion vector 0 is the last max-lag-plus-overlap samples of the
  // channel's own history.
  for (size_t c = 0; c < 2; ++c) {
    const AudioVector& v0 = chain.expand->expand_vector0(c);
    const size_t offset = chain.sync_buffer.Size() - output.Size() - v0.Size();
    // Asserted first so that an empty vector cannot pass the sample loop below without checking
    // anything.
    ASSERT_GT(v0.Size(), 0u);
    for (size_t i = 0; i < v0.Size(); ++i) {
      ASSERT_EQ(chain.sync_buffer[c][offset + i], v0[i]) << "channel " << c << " at " << i;
    }
  }
  EXPECT_NE(chain.expand->expand_vector0(0)[0], chain.expand->expand_vector0(1)[0]);
}

// At 8 kHz, 150 calls of a 200 Hz tone run long enough for the factor to reach silence. The test
// shows Muted is false both before a period starts and after it ends, even with the faded factors.
TEST(OveloExpandTest, MutedOnlyWithinARunningPeriod) {
  SignalStageChain chain(8000, 1, EngineExpandOptions());
  EXPECT_FALSE(chain.expand->Muted());  // first expand pending
  chain.FillWithSine(200.0, 10000.0);
  RunPeriod(&chain, 150);
  EXPECT_TRUE(chain.expand->Muted());
  chain.expand->SetParametersForNormalAfterExpand();
  EXPECT_FALSE(chain.expand->Muted());
}

// The buffer is prefilled with 7 and all 88 entries are checked, the 8 in front of the 80
// requested samples included. So every entry must be written as 0 when no noise model exists.
TEST(OveloBackgroundNoiseTest, WithoutAModelTheNoiseIsSilence) {
  BackgroundNoise noise(2);
  std::vector<int16_t> excitation(80, 1000);
  std::vector<int16_t> buffer(88, 7);
  noise.GenerateBackgroundNoise(excitation.data(), 1, 0, false, 80, buffer.data());
  for (int16_t s : buffer) ASSERT_EQ(0, s);
  EXPECT_FALSE(noise.initialized());
}

// A fixed linear congruential generator gives repeatable noise in [-100, 99]. Its mean square is
// about 100² / 3 ≈ 3333, hence 3300 ± 800.
TEST(OveloBackgroundNoiseTest, LearnsQuietFlatNoiseFromTheHistoryAndRendersIt) {
  BackgroundNoise noise(1);
  std::vector<int16_t> white(512);
  uint32_t seed = 1;
  for (int16_t& s : white) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 200 - 100);
  }
  AudioMultiVector history(1);
  history.PushBackInterleaved(white.data(), white.size());
  EXPECT_TRUE(noise.Update(history));
  EXPECT_TRUE(noise.initialized());
  EXPECT_NEAR(3300, noise.Energy(0), 800);  // mean square of uniform ±100

  // 16384 is the value a fresh channel's mute factor starts at in Expand.
  noise.SetMuteFactor(0, 16384);
  RandomVector random;
  random.Reset();
  std::vector<int16_t> excitation(400);
  random.Generate(excitation.size(), excitation.data());
  std::vector<int16_t> buffer(8 + 400);
  noise.GenerateBackgroundNoise(excitation.data(), 0, 0, false, 400, buffer.data());
  double e = 0;
  // The first 8 entries are skipped because the rendered samples start after them, as in the
  // silence test above.
  for (size_t i = 8; i < buffer.size(); ++i) e += buffer[i] * buffer[i];
  e /= 400;
  EXPECT_GT(e, 3300 / 4.0);
  EXPECT_LT(e, 3300 * 4.0);
}

// A rising 440 Hz tone is never accepted as noise. Each call only multiplies the update threshold
// by 1 + 229/65536, about 0.35 %, within ±2.
TEST(OveloBackgroundNoiseTest, LoudSignalOnlyRaisesTheThreshold) {
  BackgroundNoise noise(1);
  int32_t previous = noise.EnergyUpdateThreshold(0);
  for (int k = 0; k < 20; ++k) {
    const std::vector<int16_t> s = test::Sine(440.0, 8000, 256, 3000.0 + 100.0 * k);
    AudioMultiVector input(1);
    input.PushBackInterleaved(s.data(), s.size());
    EXPECT_FALSE(noise.Update(input));
    const int32_t threshold = noise.EnergyUpdateThreshold(0);
    EXPECT_NEAR(previous * (1.0 + 229.0 / 65536.0), threshold, 2.0) << k;
    previous = threshold;
  }
  EXPECT_FALSE(noise.initialized());
}

// TickTimer(10) gives 10 ms ticks, so 1000 ticks are 10 s. 160 samples every fourth tick at 16 kHz
// is 250 × 160 = 40000 of 160000 samples, which is 25 %.
TEST(OveloExpandRateLoggerTest, ReportsThePercentConcealedPerTenSeconds) {
  metrics::EnableForTesting();
  vrtc::TickTimer timer(10);
  const std::string name = "VRTC.Audio.ExpandRatePercentEngineTest";
  ExpandRateLogger logger(name, 10, &timer);
  const int fs = 16000;
  uint64_t concealed = 0;
  logger.UpdateSampleCounter(concealed, fs);  // the measurement starts at 0
  // 10 s of 10 ms outputs with one in four concealed: 25 %.
  for (int tick = 0; tick < 1000; ++tick) {
    if (tick % 4 == 0) concealed += 160;
    logger.UpdateSampleCounter(concealed, fs);
    timer.Increment();
  }
  // This update is the one that comes after the full 10 s and records the value.
  logger.UpdateSampleCounter(concealed, fs);
  // 101 enumeration buckets hold every whole percent from 0 to 100.
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 101);
  ASSERT_NE(nullptr, histogram);
  EXPECT_EQ((std::map<int, int>{{25, 1}}), histogram->Samples());
  // A counter that went down restarts the measurement instead of
  // reporting a huge share.
  for (int tick = 0; tick < 1000; ++tick) {
    // The counter first drops to 0 and then stays at 1600, which is 1600 of 160000 samples, or 1
    // %.
    logger.UpdateSampleCounter(tick == 0 ? 0 : 1600, fs);
    timer.Increment();
  }
  logger.UpdateSampleCounter(1600, fs);
  EXPECT_EQ((std::map<int, int>{{1, 1}, {25, 1}}), histogram->Samples());
}

// The pitch of a concealed tone by numpy's spectrum, and its level per
// call: the concealment must keep 440 Hz and never grow louder.
const char kConcealedToneModel[] = R"PY(
import sys
import numpy as np

lines = open(sys.argv[1]).read().split("\n")
fs = int(lines[0])
calls = [np.array(l.split(), dtype=np.float64) for l in lines[1:] if l]
x = np.concatenate(calls[:12])
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 16 * len(x)))
peak = np.argmax(spectrum) * fs / (16.0 * len(x))
rms = [np.sqrt(np.mean(c ** 2)) for c in calls]
problems = []
if abs(peak - 440.0) > 440.0 * 0.015:
    problems.append("pitch %.1f Hz" % peak)
rising = [k + 1 for k in range(4, len(rms)) if rms[k] > rms[k - 1] * 1.02 + 2]
if rising:
    problems.append("level rises at calls %s" % rising)
if rms[-1] > 0.05 * rms[0]:
    problems.append("still at %.0f of %.0f" % (rms[-1], rms[0]))
print("ok" if not problems else "; ".join(problems))
)PY";

// numpy: the first lag is the normalised autocorrelation's peak (within 2
// samples, among peaks of equal height), and from the fifth call on the
// concealment never grows louder.
const char kExpandLagModel[] = R"PY(
import sys
import numpy as np

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 2 < len(lines) and lines[i]:
    fs, lag = (int(v) for v in lines[i].split())
    x = np.array(lines[i + 1].split(), dtype=np.float64)
    energies = np.array(lines[i + 2].split(), dtype=np.float64)
    i += 3
    fm = fs // 8000
    # Normalised autocorrelation of the last 256 fs_mult samples; the peak
    # nearest the concealment's lag among lags of equal height.
    x = x[-256 * fm:]
    n = 60 * fm
    ref = x[-n:]
    scores = {}
    for l in range(20 * fm, 120 * fm):
        seg = x[-n - l:len(x) - l]
        scores[l] = np.dot(ref, seg) / np.sqrt(np.dot(ref, ref) * np.dot(seg, seg))
    top = max(scores.values())
    peaks = [l for l, c in scores.items() if c >= top - 2e-3 and
             c >= scores.get(l - 1, -2) and c >= scores.get(l + 1, -2)]
    near = min(peaks, key=lambda p: abs(p - lag))
    problems = []
    if abs(near - lag) > 2:
        problems.append("lag %d, numpy peaks %s" % (lag, peaks))
    rising = [k for k in range(4, len(energies)) if energies[k] > energies[k - 1] * 1.0001 + 1]
    if rising:
        problems.append("energy rises at calls %s" % [k + 1 for k in rising])
    print("ok" if not problems else "; ".join(problems))
)PY";

// Runs 24 cases (four rates, six tones). Each case writes three lines: the rate and lag 0, the
// history before concealment, and each call's mean energy truncated to an integer.
TEST(OveloExpandReferenceTest, LagsMatchTheAutocorrelationPeak) {
  if (!::test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::ostringstream cases;
  size_t count = 0;
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (double f : {100.0, 130.0, 170.0, 220.0, 300.0, 400.0}) {
      SignalStageChain chain(fs, 1, EngineExpandOptions());
      chain.FillWithSine(f, 9000.0);
      std::vector<int16_t> history(256 * static_cast<size_t>(chain.fs_mult));
      // Copied before RunPeriod, because RunPeriod appends the concealment to the same buffer.
      chain.sync_buffer[0].CopyTo(history.size(), chain.sync_buffer.Size() - history.size(),
                                  history.data());
      const PeriodTrace trace = RunPeriod(&chain, 20);
      cases << fs << " " << chain.expand->expand_lag(0) << "\n";
      for (size_t i = 0; i < history.size(); ++i) cases << (i ? " " : "") << history[i];
      cases << "\n";
      for (size_t k = 0; k < trace.outputs.size(); ++k) {
        double e = 0;
        for (int16_t v : trace.outputs[k]) e += static_cast<double>(v) * v;
        cases << (k ? " " : "") << static_cast<int64_t>(e / trace.outputs[k].size());
      }
      cases << "\n";
      ++count;
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kExpandLagModel, cases.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  // The script prints one line per case. A missing line would otherwise go unnoticed by the loop
  // above.
  EXPECT_EQ(count, seen);
}

// The model checks the pitch over the first 12 calls to within 1.5 %. It also rejects any rise
// after the fifth call and requires the last call's level to fall below 5 % of the first.
TEST(OveloExpandReferenceTest, ConcealedToneKeepsItsPitchWhileMuting) {
  if (!::test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  for (int fs : {8000, 16000, 48000}) {
    SCOPED_TRACE(fs);
    SignalStageChain chain(fs, 1, EngineExpandOptions());
    chain.FillWithSine(440.0, 10000.0);
    const PeriodTrace trace = RunPeriod(&chain, 150);
    std::ostringstream cases;
    cases << fs << "\n";
    for (const std::vector<int16_t>& call : trace.outputs) {
      for (size_t i = 0; i < call.size(); ++i) cases << (i ? " " : "") << call[i];
      cases << "\n";
    }
    const ::test::CommandResult result = ::test::RunPythonScript(kConcealedToneModel, cases.str());
    ASSERT_EQ(0, result.exit_status) << result.output;
    // The exact "ok\n" also fails if the script prints anything else before or after it.
    EXPECT_EQ("ok\n", result.output);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
