/*
 * Tests Merge, which joins a freshly decoded block onto a concealment period held in the sync
 * buffer. Each test builds a SignalStageChain (sync buffer plus expand), plays concealment into
 * the history with Conceal, then hands the chain's expand and sync buffer to a Merge and calls
 * Process on a decoded block. The checks cover the output length and last samples, the
 * zero-padding of an over-long unplayed tail, empty input, the gain ramp after a faded
 * concealment, and a bit-exact comparison against an integer Python model run on every case.
 */
#include "modules/audio_coding/neteq/merge.h"

#include <math.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

using test::SignalStageChain;

// A concealment period of `expands` calls played into the history, with
// `future` samples left unplayed.
void Conceal(SignalStageChain* chain, int expands, size_t future) {
  // Sized to the sync buffer's channel count, so each Process call fills every channel the history
  // holds.
  AudioMultiVector out(chain->sync_buffer.Channels());
  for (int k = 0; k < expands; ++k) {
    // Each period is appended after the previous one, so the history ends with `expands`
    // consecutive concealment periods.
    chain->expand->Process(&out);
    chain->sync_buffer.PushBack(out);
  }
  // Moving the next index back marks only the last `future` samples as unplayed; with 0 the whole
  // concealment counts as played.
  chain->sync_buffer.set_next_index(chain->sync_buffer.Size() - future);
}

TEST(OveloMergeTest, ResultCoversTheBorrowedSamplesAndEndsWithTheDecodedBlock) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (size_t future_ms : {0, 3, 12}) {
      SCOPED_TRACE(::testing::Message() << fs << " Hz, " << future_ms << " ms unplayed");
      SignalStageChain chain(fs, 2, EngineExpandOptions());
      chain.FillWithSine(200.0, 10000.0, 0.5);
      // Milliseconds to samples: for example, 12 ms at 48 kHz is 12 * 48 = 576 samples.
      const size_t future = future_ms * static_cast<size_t>(fs / 1000);
      Conceal(&chain, 2, future);
      Merge merge(fs, 2, chain.expand.get(), &chain.sync_buffer);
      // The merge asks for 20 ms of unplayed samples: 80 * 2 = 160 at 8 kHz, 480 * 2 = 960 at 48
      // kHz.
      EXPECT_EQ(static_cast<size_t>(fs / 100) * 2, merge.RequiredFutureSamples());
      // A 20 ms block: 160 samples per channel at 8 kHz.
      const size_t length = static_cast<size_t>(fs / 50);
      const std::vector<int16_t> left = test::Sine(200.0, fs, length, 10000.0, 0.7);
      const std::vector<int16_t> right = test::Sine(200.0, fs, length, 7000.0, 1.2);
      // The two channels differ in amplitude and phase, so a swapped or mixed channel shows up in
      // the last samples.
      const std::vector<int16_t> decoded = test::Interleave({left, right});
      AudioMultiVector output(2);
      const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
      EXPECT_EQ(added, output.Size());
      // The output, together with what was left unplayed, must span at least 10 ms plus the
      // expand's overlap.
      EXPECT_GE(added + future, static_cast<size_t>(fs / 100) + chain.expand->OverlapLength());
      // The block's final samples come through unchanged, at full gain.
      EXPECT_EQ(left.back(), output[0][output.Size() - 1]);
      EXPECT_EQ(right.back(), output[1][output.Size() - 1]);
    }
  }
}

TEST(OveloMergeTest, MoreThan1260UnplayedSamplesAreCutWithZeros) {
  SignalStageChain chain(48000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 1, 2000);
  // Recorded before the merge, so the shift caused by the inserted zeros can be measured.
  const size_t next_before = chain.sync_buffer.next_index();
  Merge merge(48000, 1, chain.expand.get(), &chain.sync_buffer);
  const std::vector<int16_t> decoded = test::Sine(200.0, 48000, 960, 10000.0);
  AudioMultiVector output(1);
  merge.Process(decoded.data(), decoded.size(), &output);
  // 740 zeros went in at the next index, pushing the oldest 740 out; 1260
  // remain unplayed and were rewritten from the next index on.
  EXPECT_EQ(next_before + 740, chain.sync_buffer.next_index());
  EXPECT_EQ(1260u, chain.sync_buffer.FutureLength());
  // The first and the last of the 740 zero samples.
  EXPECT_EQ(0, chain.sync_buffer[0][next_before]);
  EXPECT_EQ(0, chain.sync_buffer[0][next_before + 739]);
}

TEST(OveloMergeTest, NoDecodedSamplesLeaveTheHistoryAlone) {
  SignalStageChain chain(16000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 2, 50);
  const std::vector<int16_t> before = test::Channel(chain.sync_buffer, 0);
  Merge merge(16000, 1, chain.expand.get(), &chain.sync_buffer);
  // A real buffer is passed, but its length is 0, so no sample of it may be read.
  const int16_t one[1] = {5};
  AudioMultiVector output(1);
  EXPECT_EQ(0u, merge.Process(one, 0, &output));
  EXPECT_EQ(before, test::Channel(chain.sync_buffer, 0));
}

TEST(OveloMergeTest, LouderBlockAfterFadedConcealmentStartsAtTheEnergyRatio) {
  for (int fs : {8000, 48000}) {
    SCOPED_TRACE(fs);
    SignalStageChain chain(fs, 1, EngineExpandOptions());
    chain.FillWithSine(200.0, 10000.0);
    // 40 periods leave the expand well faded, so its mute factor sits far below full scale.
    Conceal(&chain, 40, 0);  // the concealment has faded a good deal
    const int expand_mute = chain.expand->MuteFactor(0);
    // The factor is Q14, and anything under 8000 is below about half scale, so the louder block
    // must be scaled down on entry.
    ASSERT_LT(expand_mute, 8000);
    const size_t n = static_cast<size_t>(fs / 50);
    const std::vector<int16_t> decoded = test::Sine(200.0, fs, n, 9000.0, 0.2);
    Merge merge(fs, 1, chain.expand.get(), &chain.sync_buffer);
    AudioMultiVector output(1);
    const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
    // The concealment fills the first `best` output samples, and decoded sample j lands at output
    // index best + j.
    const size_t best = added - n;
    // The 8 kHz multiple: 6 at 48 kHz, and the fade then lasts at most 360 samples.
    const int fs_mult = fs / 8000;
    // Past the cross-fade (at most 60 samples per 8 kHz) the gain rises by
    // at least 4194 / fs_mult in Q20 per sample until full scale.
    const size_t after_fade = best + 60 * static_cast<size_t>(fs_mult);
    // Gains (Q14) read off samples where the block is loud enough.
    std::vector<std::pair<size_t, double>> gains;
    for (size_t i = after_fade; i < added; ++i) {
      const int16_t in = decoded[i - best];
      // Only loud input samples are used, so output rounding shifts the measured Q14 gain by only
      // a few units.
      if (std::abs(in) >= 6000) gains.emplace_back(i, 16384.0 * output[0][i] / in);
    }
    ASSERT_GT(gains.size(), 10u);
    // The start: well below full scale (the energy ratio), above the
    // concealment's own fading.
    EXPECT_LT(gains.front().second, 12000);
    EXPECT_GT(gains.front().second, expand_mute);
    // At 8 kHz, 4194 / 1 / 64 is about 65.5 Q14 per sample; at 48 kHz it is about 10.9.
    const double min_step = 4194.0 / fs_mult / 64.0;  // Q20 to Q14
    for (size_t k = 1; k < gains.size(); ++k) {
      // The ramp is clamped at 16384, so its steps are only checked up to full scale.
      if (gains[k].second >= 16380) break;
      EXPECT_GE(gains[k].second - gains[k - 1].second,
                min_step * static_cast<double>(gains[k].first - gains[k - 1].first) - 3.0)
          << gains[k].first;
    }
    EXPECT_GT(gains.back().second, 16384 * 0.95);
  }
}

// Bit-exact integer model of merge's scaling and ramps: the start gain
// from the energies of the concealment and the block (their square-root
// ratio, Q14), the Q20 ramp over the interpolation and beyond, and the
// linear cross-fade from the concealment into the block.
const char kMergeModel[] = R"PY(
import math
import sys

def norm_w32(a):
    if a == 0:
        return 0
    if a < 0:
        a = ~a
    return 31 - a.bit_length()

def sat32(v):
    return max(-2**31, min(2**31 - 1, v))

def energy(x, length):
    mx = min(32767, max(abs(v) for v in x[:length]))
    factor = (mx * mx) // ((2**31 - 1) // length)
    shift = 0 if factor == 0 else 31 - norm_w32(factor)
    return sat32(sum((v * v) >> shift for v in x[:length])), shift

def ramp(x, factor, increment):
    q20 = (factor << 6) + 32
    out = []
    for v in x:
        out.append((factor * v + 8192) >> 14)
        q20 = max(q20 + increment, 0)
        factor = min(q20 >> 6, 16384)
    return out, factor

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 3 < len(lines) and lines[i]:
    fs, expand_mute = (int(v) for v in lines[i].split())
    x = [int(v) for v in lines[i + 1].split()]
    e = [int(v) for v in lines[i + 2].split()]
    y = [int(v) for v in lines[i + 3].split()]
    i += 4
    m = fs // 8000
    n = len(x)
    best = len(y) - n
    length = min(64 * m, n)
    ee, es = energy(e, length)
    ei, ins = energy(x, length)
    if ins > es:
        ee >>= ins - es
    else:
        ei >>= es - ins
    new_mute = 16384
    if ei > ee:
        ts = norm_w32(ei) - 17
        ei = ei << ts if ts >= 0 else ei >> -ts
        ets = ts + 14
        ee = ee << ets if ets >= 0 else ee >> -ets
        ratio = ee // max(ei, 1)
        new_mute = min(16384, math.isqrt(ratio << 14))
    k = min(60 * m, max(0, 202 * m - best), n)
    mute = max(expand_mute, new_mute)
    x = list(x)
    if mute < 16384:
        increment = max(4194 // m, ((16384 - mute) << 6) // n)
        head, mute = ramp(x[:k], mute, increment)
        tail, _ = ramp(x[k:], mute, increment)
        x = head + tail
    step = 16384 // (k + 1)
    factor = 16384 - step
    fade = []
    for j in range(k):
        fade.append((factor * e[best + j] + (16384 - factor) * x[j] + 8192) >> 14)
        factor -= step
    ideal = e[:best] + fade + x[k:]
    if ideal == y:
        print("ok")
    else:
        first = next((j for j in range(min(len(y), len(ideal))) if y[j] != ideal[j]), None)
        print("start %d, best %d: first difference at %s" % (mute, best, first))
)PY";

TEST(OveloMergeReferenceTest, RampsAndCrossFadeMatchTheIntegerModel) {
  if (!::test::ToolAvailable("python3")) TOOL_MISSING_SKIP_OR_FAIL("python3");
  std::ostringstream cases;
  size_t count = 0;
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int concealed : {1, 4, 12}) {
      for (double amplitude : {800.0, 6000.0, 20000.0}) {
        // The twin shows what the merge's own extra concealment period is:
        // with nothing unplayed, the concealment the block joins is that
        // period repeated.
        SignalStageChain chain(fs, 1, EngineExpandOptions());
        SignalStageChain twin(fs, 1, EngineExpandOptions());
        chain.FillWithSine(180.0, 10000.0);
        twin.FillWithSine(180.0, 10000.0);
        Conceal(&chain, concealed, 0);
        Conceal(&twin, concealed, 0);
        // The twin's expand is set up the way a merge sets it, then draws one period; that period,
        // repeated, is the concealment `e` the model fades from.
        twin.expand->SetParametersForMergeAfterExpand();
        AudioMultiVector period(1);
        twin.expand->Process(&period);
        std::vector<int16_t> expanded;
        // Repeated up to 60 ms, so the model can read e[best + j] across the whole cross-fade.
        while (expanded.size() < static_cast<size_t>(fs / 1000) * 60) {
          const std::vector<int16_t> p = test::Channel(period, 0);
          expanded.insert(expanded.end(), p.begin(), p.end());
        }

        const std::vector<int16_t> decoded =
            test::Sine(230.0, fs, static_cast<size_t>(fs / 50), amplitude, 0.9);
        Merge merge(fs, 1, chain.expand.get(), &chain.sync_buffer);
        AudioMultiVector output(1);
        merge.Process(decoded.data(), decoded.size(), &output);
        // Case header: the rate and the twin's mute factor after its period, which the model takes
        // as expand_mute.
        cases << fs << " " << twin.expand->MuteFactor(0) << "\n";
        // Three rows follow in the model's reading order, space-separated: the block x, the
        // concealment e, the merge output y.
        for (const std::vector<int16_t>& row : {decoded, expanded, test::Channel(output, 0)}) {
          for (size_t i = 0; i < row.size(); ++i) cases << (i ? " " : "") << row[i];
          cases << "\n";
        }
        ++count;
      }
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kMergeModel, cases.str());
  // A nonzero exit means the model itself failed, for example on malformed case text, so its
  // output is shown.
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    // Each line reads either "ok" or the start gain, best, and first differing index; `seen` names
    // the failing case.
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  // The model stops at an empty line or an incomplete case, so a short run would otherwise pass
  // with fewer lines.
  EXPECT_EQ(count, seen);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
