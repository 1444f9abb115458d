/*
 * Tests of the two time stretchers, accelerate (which shortens) and preemptive expand (which
 * lengthens). Each is built through its factory with a background-noise object and fed synthetic
 * tones or silence. Every test checks the return code, the reported change in samples and the
 * output length, and some also compare output samples with the input on both sides of the splice.
 * The last test writes every splice out as text and runs an integer Python model over it, which
 * must print ok for each case in order.
 */
#include "modules/audio_coding/neteq/time_stretch.h"

#include <math.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

// Overlap given to preemptive expand at 8 kHz; the other rates pass 5 times fs / 8000.
constexpr size_t kOverlap8kHz = 5;

// Interleaved copy of all channels, so an output can be compared with an input vector.
std::vector<int16_t> Flatten(const AudioMultiVector& audio) {
  std::vector<int16_t> out(audio.Size() * audio.Channels());
  audio.ReadInterleaved(audio.Size(), out.data());
  return out;
}

// 238 samples per 8 kHz is two short of the 240-sample block: both stretchers must fail, report no
// change and pass the input through unchanged.
TEST(OveloTimeStretchTest, JustUnder30MsIsCopiedWithAnError) {
  BackgroundNoise noise(1);
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    const size_t fs_mult = static_cast<size_t>(fs / 8000);
    const std::vector<int16_t> input = test::Sine(200.0, fs, 238 * fs_mult, 8000.0);
    // Starts at a value neither stretcher reports here, so a missing write of change fails the
    // check.
    size_t change = 99;
    AudioMultiVector out(1);
    EXPECT_EQ(TimeStretch::kError, AccelerateFactory().Create(fs, 1, noise)->Process(
                                       input.data(), input.size(), false, &out, &change));
    EXPECT_EQ(0u, change);
    EXPECT_EQ(input, Flatten(out));

    AudioMultiVector out2(1);
    change = 99;
    EXPECT_EQ(TimeStretch::kError,
              PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                  .Create(fs, 1, noise, 5 * fs_mult)
                  ->Process(input.data(), input.size(), 0, &out2, &change));
    EXPECT_EQ(0u, change);
    EXPECT_EQ(input, Flatten(out2));
  }
}

TEST(OveloTimeStretchTest, PreemptiveExpandRefusesWhenNearlyAllWasPlayed) {
  BackgroundNoise noise(1);
  const std::vector<int16_t> input = test::Sine(200.0, 8000, 240, 8000.0);
  AudioMultiVector out(1);
  size_t change = 0;
  // 240 - 5 = 235 played: no new data beyond the overlap.
  EXPECT_EQ(TimeStretch::kError,
            PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                .Create(8000, 1, noise, kOverlap8kHz)
                ->Process(input.data(), input.size(), 235, &out, &change));
  // A refused stretch still hands back the input unchanged.
  EXPECT_EQ(input, Flatten(out));
}

TEST(OveloTimeStretchTest, FastAccelerateRemovesWholePeriodsThatFitIn15Ms) {
  BackgroundNoise noise(1);
  // 160 Hz at 8 kHz: a 50-sample period; two fit in 15 ms (120 samples).
  const std::vector<int16_t> input = test::Sine(160.0, 8000, 240, 10000.0);
  size_t change = 0;
  AudioMultiVector out(1);
  EXPECT_EQ(TimeStretch::kSuccess, AccelerateFactory().Create(8000, 1, noise)->Process(
                                       input.data(), input.size(), true, &out, &change));
  // Fast mode takes both 50-sample periods, so 100 are removed and 240 - 100 = 140 remain; the
  // normal mode below removes only one period.
  EXPECT_EQ(100u, change);
  EXPECT_EQ(140u, out.Size());
  AudioMultiVector slow(1);
  EXPECT_EQ(TimeStretch::kSuccess, AccelerateFactory().Create(8000, 1, noise)->Process(
                                       input.data(), input.size(), false, &slow, &change));
  EXPECT_EQ(50u, change);
}

TEST(OveloTimeStretchTest, SilenceAlwaysStretchesAtLowEnergy) {
  BackgroundNoise noise(1);  // no model: the fixed level decides
  for (int fs : {8000, 16000, 48000}) {
    SCOPED_TRACE(fs);
    const size_t fs_mult = static_cast<size_t>(fs / 8000);
    const std::vector<int16_t> input(240 * fs_mult, 0);
    const size_t played = 200 * fs_mult;  // only 40 / 8 kHz unplayed
    size_t change = 0;
    AudioMultiVector out(1);
    EXPECT_EQ(TimeStretch::kSuccessLowEnergy,
              PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                  .Create(fs, 1, noise, 5 * fs_mult)
                  ->Process(input.data(), input.size(), played, &out, &change));
    EXPECT_GT(change, 0u);
    EXPECT_LE(change, input.size() - played);  // from the new data only
    EXPECT_EQ(input.size() + change, out.Size());

    // Accelerate on the same silence also reports low energy and shortens the block by its change.
    AudioMultiVector shortened(1);
    EXPECT_EQ(TimeStretch::kSuccessLowEnergy,
              AccelerateFactory().Create(fs, 1, noise)->Process(input.data(), input.size(),
                                                                false, &shortened, &change));
    EXPECT_EQ(input.size() - change, shortened.Size());
  }
}

TEST(OveloTimeStretchTest, HalfCorrelatedSpeechLengthensOnlyWithAtMost15MsPlayed) {
  BackgroundNoise noise(1);
  // Expected result by how much of the 30 ms block was already played: lengthening is allowed with
  // up to 15 ms played and refused at 20 ms.
  const struct {
    size_t played_ms;
    TimeStretch::ReturnCodes expected;
  } cases[] = {{0, TimeStretch::kSuccess},
               {15, TimeStretch::kSuccess},
               {20, TimeStretch::kNoStretch}};
  for (int fs : {8000, 16000}) {
    const size_t per_ms = static_cast<size_t>(fs / 1000);
    const std::vector<int16_t> input = test::HalfCorrelatedTone(fs, 200.0, 30 * per_ms);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << fs << " Hz, " << c.played_ms << " ms played");
      size_t change = 0;
      AudioMultiVector out(1);
      // The overlap is fs / 1600: 5 samples at 8 kHz, 10 at 16 kHz.
      EXPECT_EQ(c.expected, PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                                .Create(fs, 1, noise, static_cast<size_t>(fs / 1600))
                                ->Process(input.data(), input.size(), c.played_ms * per_ms,
                                          &out, &change));
      // Holds whatever the result.
      EXPECT_EQ(input.size() + change, out.Size());
    }
    // Shortening asks for far more likeness (0.9): the same block stays.
    size_t change = 0;
    AudioMultiVector out(1);
    EXPECT_EQ(TimeStretch::kNoStretch, AccelerateFactory().Create(fs, 1, noise)->Process(
                                           input.data(), input.size(), false, &out, &change));
    EXPECT_EQ(0u, change);
  }
}

TEST(OveloTimeStretchTest, StereoFollowsTheLeftChannelAndStretchesBothAlike) {
  BackgroundNoise noise(2);
  const int fs = 16000;
  // Left: a 200 Hz tone (80-sample period); right: a 310 Hz tone, whose
  // own period would differ.
  const std::vector<int16_t> left = test::Sine(200.0, fs, 480, 9000.0);
  const std::vector<int16_t> right = test::Sine(310.0, fs, 480, 9000.0, 0.4);
  const std::vector<int16_t> input = test::Interleave({left, right});
  size_t change = 0;
  AudioMultiVector out(2);
  // An overlap of 10 is the 16 kHz value of 5 per 8 kHz.
  ASSERT_EQ(TimeStretch::kSuccess,
            PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                .Create(fs, 2, noise, 10)
                ->Process(input.data(), input.size(), 0, &out, &change));
  // The change follows the left channel's period of 16000 / 200 = 80 samples, within 2, and not
  // the right channel's period of about 52.
  EXPECT_NEAR(80, static_cast<int>(change), 2);
  EXPECT_EQ(480 + change, out.Size());
  // The right channel was spliced at the left channel's period: its first
  // 15 ms are unchanged and its end is the input's end.
  for (size_t i = 0; i < 240; ++i) ASSERT_EQ(right[i], out[1][i]) << i;
  // The right channel's last 200 output samples are the input's last 200.
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(right[479 - i], out[1][out.Size() - 1 - i]) << i;

  AudioMultiVector shortened(2);
  ASSERT_EQ(TimeStretch::kSuccess, AccelerateFactory().Create(fs, 2, noise)->Process(
                                       input.data(), input.size(), false, &shortened, &change));
  // Accelerate on the same stereo input shortens both channels by one change.
  EXPECT_EQ(480 - change, shortened.Size());
  // Everything after 15 ms plus the removed period is the input's own.
  for (size_t i = 0; i < 480 - 240 - change; ++i) {
    ASSERT_EQ(right[479 - i], shortened[1][shortened.Size() - 1 - i]) << i;
  }
  // The first 240 - change samples come before the splice and match the input.
  for (size_t i = 0; i < 240 - change; ++i) ASSERT_EQ(right[i], shortened[1][i]) << i;
}

// Bit-exact integer model of the splices: accelerate fades the period
// after 15 ms into the one before it; preemptive expand repeats the period
// before the unmodified part, fading it in over at most 6 ms.
const char kSpliceModel[] = R"PY(
import sys

def cross_fade(a, b):
    # a fades out, b in; the Q14 weights step by 16384 // (n + 1).
    n = len(a)
    step = 16384 // (n + 1)
    alpha = 16384
    out = []
    for i in range(n):
        alpha -= step
        out.append((alpha * a[i] + (16384 - alpha) * b[i] + 8192) >> 14)
    return out

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 2 < len(lines) and lines[i]:
    kind, fs, p, u = lines[i].split()
    fs, p, u = int(fs), int(p), int(u)
    x = [int(v) for v in lines[i + 1].split()]
    y = [int(v) for v in lines[i + 2].split()]
    i += 3
    fm = fs // 8000
    if kind == "acc":
        f = 120 * fm
        ideal = x[:f - p] + cross_fade(x[f - p:f], x[f:f + p]) + x[f + p:]
    else:
        f = min(p, 48 * fm)
        ideal = (x[:u] + cross_fade(x[u:u + f], x[u - p:u - p + f]) + x[u - p + f:u] + x[u:])
    if ideal == y:
        print("ok")
    else:
        first = next((k for k in range(min(len(y), len(ideal))) if y[k] != ideal[k]), None)
        print("%s p=%d: length %d vs %d, first difference at %s" % (kind, p, len(y), len(ideal), first))
)PY";

// Stretches sine waves at every rate, with periods on both sides of the 6 ms fade, and hands all
// splices to kSpliceModel. The model rebuilds each output from the input, the change p and the
// splice point u, and prints ok on a match. In its cross fade the Q14 weight falls by 16384 // (n
// + 1); for n = 3 it steps by 4096, giving weights 12288, 8192 and 4096 on the fading-out segment.
TEST(OveloTimeStretchReferenceTest, SplicesMatchTheIntegerModel) {
  // Needs python3 to run the model.
  if (!::test::ToolAvailable("python3")) TOOL_MISSING_SKIP_OR_FAIL("python3");
  BackgroundNoise noise(1);
  std::ostringstream cases;
  size_t count = 0;
  // Each case is three lines: the header kind fs p u, the input samples, then channel 0 of the
  // output, the layout the model's loop reads.
  auto add = [&](const char* kind, int fs, size_t p, size_t u, const std::vector<int16_t>& x,
                 const AudioMultiVector& y) {
    cases << kind << " " << fs << " " << p << " " << u << "\n";
    for (size_t i = 0; i < x.size(); ++i) cases << (i ? " " : "") << x[i];
    cases << "\n";
    const std::vector<int16_t> out = test::Channel(y, 0);
    for (size_t i = 0; i < out.size(); ++i) cases << (i ? " " : "") << out[i];
    cases << "\n";
    ++count;
  };
  for (int fs : {8000, 16000, 32000, 48000}) {
    const size_t fs_mult = static_cast<size_t>(fs / 8000);
    // Periods of 3.3 to 12.5 ms: shorter and longer than the 6 ms fade.
    for (double f : {80.0, 120.0, 170.0, 300.0}) {
      const std::vector<int16_t> x = test::Sine(f, fs, 240 * fs_mult, 9000.0);
      // 0 or 60 samples per 8 kHz (7.5 ms) already played.
      for (size_t played : {size_t{0}, 60 * fs_mult}) {
        size_t change = 0;
        AudioMultiVector out(1);
        const TimeStretch::ReturnCodes result =
            PreemptiveExpandFactory(EnginePreemptiveExpandOptions())
                .Create(fs, 1, noise, 5 * fs_mult)
                ->Process(x.data(), x.size(), played, &out, &change);
        ASSERT_EQ(TimeStretch::kSuccess, result) << fs << " " << f;
        EXPECT_EQ(x.size() + change, out.Size());
        // The splice point max(played, 120 * fs_mult) is 120 * fs_mult for both played values
        // here, e.g. 240 at 16 kHz; the model repeats the p samples before it.
        add("pre", fs, change, std::max(played, 120 * fs_mult), x, out);
      }
      size_t change = 0;
      AudioMultiVector out(1);
      ASSERT_EQ(TimeStretch::kSuccess, AccelerateFactory().Create(fs, 1, noise)->Process(
                                           x.data(), x.size(), false, &out, &change));
      // The model places accelerate's splice at 120 * fs_mult itself, so u is unused and 0.
      add("acc", fs, change, 0, x, out);
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kSpliceModel, cases.str());
  // A script error fails here and shows the script's output.
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  // The model prints one line per case in order, so any line other than ok names the failing
  // case's index.
  while (std::getline(lines, line)) {
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  // Equal counts catch a script that stopped early or printed extra lines.
  EXPECT_EQ(count, seen);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
