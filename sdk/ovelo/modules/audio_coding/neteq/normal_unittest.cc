/*
 * Tests Normal::Process, which appends a decoded block to the output. The tests cover a block
 * whose length is not a multiple of the channel count, the fade-in from the background level after
 * a muted expand, the 1 ms cross-fade from comfort noise, and the closing of the concealment event
 * after codec concealment. NormalFixture supplies a decoder database built on a fake factory.
 * SignalStageChain supplies the sync buffer, expand, background noise and statistics that Normal
 * reads. A bit-exact Python model replays 36 fade-in cases, spanning four rates, three concealment
 * lengths and three amplitudes, and must answer "ok" for each.
 */
#include "modules/audio_coding/neteq/normal.h"

#include <math.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/types/span.h"
#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

using test::SignalStageChain;

// The factory is declared before the database, so it is constructed first and is alive when the
// database is given it.
class NormalFixture {
 public:
  NormalFixture()
      : factory_(rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>()),
        database_(factory_, absl::nullopt) {}
  DecoderDatabase* database() { return &database_; }

 private:
  rtc::ovelo::scoped_refptr<test::FakeDecoderFactory> factory_;
  DecoderDatabase database_;
};

// Conceals `calls` periods, so that the expand's mute factor has fallen.
void Conceal(SignalStageChain* chain, int calls) {
  // One period buffer is reused, and each concealed period is appended to the sync buffer once it
  // is made.
  AudioMultiVector out(chain->sync_buffer.Channels());
  for (int k = 0; k < calls; ++k) {
    chain->expand->Process(&out);
    chain->sync_buffer.PushBack(out);
  }
}

// 321 samples on 2 channels leave one over, so Process returns 0 and writes nothing. 320 samples
// give 160 per channel.
TEST(OveloNormalTest, LengthNotAMultipleOfTheChannelsGivesNothing) {
  NormalFixture fixture;
  SignalStageChain chain(16000, 2, EngineExpandOptions());
  Normal normal(16000, fixture.database(), chain.background_noise, chain.expand.get(),
                &chain.statistics);
  const std::vector<int16_t> decoded(321, 100);
  AudioMultiVector output(2);
  EXPECT_EQ(0, normal.Process(decoded.data(), decoded.size(),
                              static_cast<int>(Mode::kNormal), &output));
  EXPECT_TRUE(output.Empty());
  EXPECT_EQ(0, normal.Process(decoded.data(), 0, static_cast<int>(Mode::kNormal), &output));
  EXPECT_EQ(320, normal.Process(decoded.data(), 320, static_cast<int>(Mode::kNormal), &output));
  EXPECT_EQ(160u, output.Size());
}

// After 150 concealed periods the mute factor is 0, so the gain starts from the background energy
// ratio.
TEST(OveloNormalTest, AfterAMutedExpandAt48kHzStartsAtTheBackgroundLevelAndRamps) {
  NormalFixture fixture;
  SignalStageChain chain(48000, 1, EngineExpandOptions());
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 150);
  ASSERT_EQ(0, chain.expand->MuteFactor(0));
  // No model was learned: the background energy is its initial 2500, a
  // little below the decoded block's (amplitude 90, about 4050).
  const std::vector<int16_t> decoded = test::Sine(200.0, 48000, 480, 90.0, 0.3);
  // At 48 kHz the energy window is 64 * 6 = 384 samples. About 4050 there gives a start gain of
  // 16384 * sqrt(2500 / 4050), about 12873 in Q14.
  double energy = 0;
  for (size_t i = 0; i < 384; ++i) energy += decoded[i] * decoded[i];
  energy /= 384;
  const double start_gain = 16384.0 * sqrt(2500.0 / energy);
  Normal normal(48000, fixture.database(), chain.background_noise, chain.expand.get(),
                &chain.statistics);
  AudioMultiVector output(1);
  ASSERT_EQ(480, normal.Process(decoded.data(), decoded.size(),
                                static_cast<int>(Mode::kExpand), &output));
  // From the background level up by 64 / 6 = 10 per sample (Q14), after
  // the 1 ms cross-fade.
  for (size_t i = 48; i < 480; ++i) {
    // The step is max(64 / 6, (16384 - 12873) / 480), which is 10. The gain reaches 16384 after
    // about 351 samples. Samples below 48 are skipped because the cross-fade changes them.
    const double gain = std::min(16384.0, start_gain + 10.0 * i);
    ASSERT_NEAR(gain * decoded[i] / 16384.0, output[0][i], 1.01) << i;
  }
}

// The database's CN decoder and a separate twin get the same SID, so the twin's noise is what
// Normal mixes with. At 16 kHz, 1 ms is 16 samples, so the slope is 16384 / 16 = 1024.
TEST(OveloNormalTest, AfterComfortNoiseAt16kHzFadesOver16SamplesWithSlope1024) {
  NormalFixture fixture;
  DecoderDatabase* database = fixture.database();
  database->SetCodecs({{13, {"CN", 16000, 1}}});
  ASSERT_EQ(DecoderDatabase::kOK, database->SetActiveCngDecoder(13));
  const uint8_t sid[] = {40, 130, 120, 127};
  database->GetActiveCngDecoder()->ApplySid(sid);
  ComfortNoiseDecoder twin;
  twin.ApplySid(sid);
  int16_t noise[48];
  // Only the first 16 noise samples enter the cross-fade.
  ASSERT_TRUE(twin.Generate(absl::MakeSpan(noise, 48), false));

  SignalStageChain chain(16000, 1, EngineExpandOptions());
  Normal normal(16000, database, chain.background_noise, chain.expand.get(), &chain.statistics);
  const std::vector<int16_t> decoded = test::Sine(300.0, 16000, 160, 9000.0);
  AudioMultiVector output(1);
  ASSERT_EQ(160, normal.Process(decoded.data(), decoded.size(),
                                static_cast<int>(Mode::kRfc3389Cng), &output));
  for (size_t i = 0; i < 16; ++i) {
    const int w = 1024 * static_cast<int>(i + 1);
    // Sample 15 has weight 16384, so the fade ends on pure decoded audio. Later samples must match
    // the decoded block exactly.
    ASSERT_EQ((w * decoded[i] + (16384 - w) * noise[i] + 8192) >> 14, output[0][i]) << i;
  }
  for (size_t i = 16; i < 160; ++i) ASSERT_EQ(decoded[i], output[0][i]) << i;
}

TEST(OveloNormalTest, AfterCodecConcealmentTheExpandEventEnds) {
  NormalFixture fixture;
  SignalStageChain chain(8000, 1, EngineExpandOptions());
  chain.statistics.DecodedOutputPlayed();
  // 1600 samples at 8 kHz are 200 ms of concealment, opened after decoded output has played.
  chain.statistics.ExpandedVoiceSamples(1600, true);  // 200 ms concealed
  Normal normal(8000, fixture.database(), chain.background_noise, chain.expand.get(),
                &chain.statistics);
  const std::vector<int16_t> decoded(80, 100);
  AudioMultiVector output(1);
  normal.Process(decoded.data(), decoded.size(), static_cast<int>(Mode::kNormal), &output);
  EXPECT_EQ(0, chain.statistics.GetLifetimeStatistics().interruption_count);
  // Process requires an empty output, so the first call's samples are cleared. kCodecPlc then
  // closes the event, which counts one interruption of 200 ms.
  output.Clear();
  normal.Process(decoded.data(), decoded.size(), static_cast<int>(Mode::kCodecPlc), &output);
  EXPECT_EQ(1, chain.statistics.GetLifetimeStatistics().interruption_count);
  EXPECT_EQ(200, chain.statistics.GetLifetimeStatistics().total_interruption_duration_ms);
}

// Bit-exact integer model of the fade-in after concealment: the start
// gain from the background-to-block energy ratio, the ramp and the 1 ms
// cross-fade from the last concealed period.
const char kNormalModel[] = R"PY(
import math
import sys

def norm_w32(a):
    if a == 0:
        return 0
    if a < 0:
        a = ~a
    return 31 - a.bit_length()

def norm_u32(a):
    return 0 if a == 0 else 32 - a.bit_length()

def sat32(v):
    return max(-2**31, min(2**31 - 1, v))

lines = open(sys.argv[1]).read().split("\n")
i = 0
while i + 3 < len(lines) and lines[i]:
    fs, mute, bg = (int(v) for v in lines[i].split())
    x = [int(v) for v in lines[i + 1].split()]
    e = [int(v) for v in lines[i + 2].split()]
    y = [int(v) for v in lines[i + 3].split()]
    i += 4
    m = fs // 8000
    n = len(x)
    dmax = min(32767, max(abs(v) for v in x))
    energy_length = min(64 * m, n)
    scaling = max(0, 37 - norm_u32(m) - norm_w32(dmax * dmax))
    energy = sat32(sum((v * v) >> scaling for v in x[:energy_length]))
    divisor = energy_length >> scaling
    energy = energy // divisor if divisor > 0 else 0
    local = 16384
    if energy != 0 and energy > bg:
        z = norm_u32(energy)
        e15 = energy << (z - 17) if z >= 17 else energy >> (17 - z)
        bgs = bg << (z - 3) if z > 2 else bg >> (3 - z)
        ratio = bgs // max(e15, 1)
        local = min(16384, math.isqrt(ratio << 14))
    gain = max(mute, local)
    inc = max(64 // m, (16384 - gain) // n)
    out = []
    for v in x:
        out.append((gain * v + 8192) >> 14)
        gain = min(16384, gain + inc)
    spm = fs // 1000
    window, slope = spm, 16384 // spm
    if n < spm:
        window, slope = n, 16384 // n
    window = min(window, len(e))
    w = 0
    for k in range(window):
        w += slope
        out[k] = (w * out[k] + (16384 - w) * e[k] + 8192) >> 14
    print("ok" if out == y else "differs at %d" % next(k for k in range(n) if out[k] != y[k]))
)PY";

// Each case is four lines: the rate, the mute factor and the background energy, then the decoded,
// expanded and output rows. The script prints one verdict per case.
TEST(OveloNormalReferenceTest, FadeInAfterExpandMatchesTheIntegerModel) {
  if (!::test::ToolAvailable("python3")) TOOL_MISSING_SKIP_OR_FAIL("python3");
  NormalFixture fixture;
  std::ostringstream cases;
  size_t count = 0;
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int concealed : {1, 6, 20}) {
      for (double amplitude : {30.0, 700.0, 12000.0}) {
        // Two identical chains: one gives Normal its input, the other shows
        // what the expand hands Normal.
        SignalStageChain chain(fs, 1, EngineExpandOptions());
        SignalStageChain twin(fs, 1, EngineExpandOptions());
        chain.FillWithSine(170.0, 9000.0);
        twin.FillWithSine(170.0, 9000.0);
        Conceal(&chain, concealed);
        Conceal(&twin, concealed);
        // Only the twin is put into the post-expand setting and asked for a period. The chain's
        // expand is left for Normal to use.
        twin.expand->SetParametersForNormalAfterExpand();
        AudioMultiVector expanded(1);
        twin.expand->Process(&expanded);

        const std::vector<int16_t> decoded =
            test::Sine(240.0, fs, static_cast<size_t>(fs / 100), amplitude, 0.5);
        Normal normal(fs, fixture.database(), chain.background_noise, chain.expand.get(),
                      &chain.statistics);
        AudioMultiVector output(1);
        ASSERT_EQ(static_cast<int>(decoded.size()),
                  normal.Process(decoded.data(), decoded.size(),
                                 static_cast<int>(Mode::kExpand), &output));
        // The mute factor, which is the model's gain floor, is read after both the twin's extra
        // period and Normal's run, and the two chains must agree.
        ASSERT_EQ(twin.expand->MuteFactor(0), chain.expand->MuteFactor(0));
        cases << fs << " " << twin.expand->MuteFactor(0) << " "
              << chain.background_noise.Energy(0) << "\n";
        // The row order must match the model's reading order: x, then e, then y.
        for (const std::vector<int16_t>& row :
             {decoded, test::Channel(expanded, 0), test::Channel(output, 0)}) {
          for (size_t i = 0; i < row.size(); ++i) cases << (i ? " " : "") << row[i];
          cases << "\n";
        }
        ++count;
      }
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kNormalModel, cases.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t seen = 0;
  while (std::getline(lines, line)) {
    // Each line is "ok" or "differs at k", where k is the first mismatching sample.
    EXPECT_EQ("ok", line) << "case " << seen;
    ++seen;
  }
  // The model stops at an empty line or when fewer than four lines remain, so a short verdict
  // count means cases were skipped.
  EXPECT_EQ(count, seen);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
