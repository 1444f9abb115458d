// The engine's echo canceller on spoken fixtures, beside the SDK's canceller
// on the same input: the kit's far-end talker (looped) through the kit's
// echo path (40 ms bulk delay, direct tap, 60 ms decaying tail, -6 dB), with
// and without the near-end talker talking over it once the canceller has had
// 3 s of far end alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "tools/audio_quality/echo_canceller3_component.h"
#include "tools/audio_quality/engine_echo_canceller3_component.h"

namespace audio_quality {
namespace {

constexpr int kRate = 16000;
constexpr size_t kBlock = kRate / 100;
constexpr size_t kConverged = 3 * kRate;

using Samples = std::vector<int16_t>;

double PowerOf(const Samples& x, size_t begin, size_t end) {
  double sum = 0;
  end = std::min(end, x.size());
  for (size_t i = begin; i < end; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return end > begin ? sum / static_cast<double>(end - begin) : 0;
}

double ToDb(double ratio) {
  return 10 * std::log10(std::max(ratio, 1e-20));
}

Samples RunComponent(QualityComponent* component, const Samples& far, const Samples& mic) {
  Samples out = mic;
  for (size_t at = 0; at + kBlock <= std::min(far.size(), mic.size()); at += kBlock)
    component->Process(&far[at], &out[at]);
  return out;
}

// What became of the near talker in `out` over [begin, end): the
// least-squares gain of the clean talker in the output at the best lag
// (0-20 ms), as a level change in dB, and the SDR at that fit.
struct NearTalkerFit {
  double level_change_db = -100;
  double sdr_db = -100;
};

NearTalkerFit FitNearTalker(const Samples& out, const Samples& near, size_t begin, size_t end) {
  NearTalkerFit best;
  // Raw pointers in the 321 passes over the talk: test code is built without
  // optimization, where an indexing operator is a call a sample.
  const int16_t* const near_data = near.data();
  const int16_t* const out_data = out.data();
  const size_t out_size = out.size();
  for (size_t lag = 0; lag <= kRate / 50; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = begin; i < end && i + lag < out_size; ++i) {
      const double x = near_data[i], y = out_data[i + lag];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx <= 0)
      continue;
    const double g = xy / xx;
    const double sdr = ToDb(g * g * xx / std::max(yy - 2 * g * xy + g * g * xx, 1e-9));
    if (sdr > best.sdr_db)
      best = {ToDb(g * g), sdr};
  }
  return best;
}

class EngineEchoCancellerSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new test::SpokenFixtureKit(
        "engine_aec_fixtures", test::SpokenFixtureKit::Contents::kWithoutNoisyTalkers);
    // The far-end talker twice in a row, then through the kit's echo path
    // (level, tail, bulk delay: as make_fixtures.py makes echo_only).
    kit_->Run("sox -R -D " + test::ShellQuoted(Path("far_16000.wav")) + " " +
              test::ShellQuoted(Path("far_16000.wav")) + " " + test::ShellQuoted(Path("far2.wav")));
    kit_->Run("sox -R -D " + test::ShellQuoted(Path("far2.wav")) + " " +
              test::ShellQuoted(Path("echo2.wav")) + " vol 0.5 fir " +
              test::ShellQuoted(Path("echo_fir_taps_16000.txt")) + " pad 640s");
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  void SetUp() override {
    if (!kit_->missing_tool().empty())
      TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
    far_ = test::ReadWavSamples(Path("far2.wav"));
    echo_ = test::ReadWavSamples(Path("echo2.wav"));
    ASSERT_GT(far_.size(), 2 * kConverged);
    echo_.resize(far_.size());
  }

  static std::string Path(const std::string& name) { return kit_->Path(name); }

  static test::SpokenFixtureKit* kit_;
  Samples far_;
  Samples echo_;
};

test::SpokenFixtureKit* EngineEchoCancellerSpeechTest::kit_ = nullptr;

TEST_F(EngineEchoCancellerSpeechTest, RemovesFarEndSpeechAfterThreeSeconds) {
  auto engine = MakeEngineEchoCanceller3(kRate, 1);
  auto sdk = MakeEchoCanceller3(kRate);
  const Samples engine_out = RunComponent(engine.get(), far_, echo_);
  const Samples sdk_out = RunComponent(sdk.get(), far_, echo_);
  const double echo_power = PowerOf(echo_, kConverged, echo_.size());
  const double engine_erle = ToDb(echo_power / PowerOf(engine_out, kConverged, echo_.size()));
  const double sdk_erle = ToDb(echo_power / PowerOf(sdk_out, kConverged, echo_.size()));
  std::printf("far end only, ERLE from 3 s: engine %.1f dB, SDK %.1f dB; delay engine %.0f ms, "
              "SDK %.0f ms (true 40 ms)\n",
              engine_erle, sdk_erle, engine->ReportedDelayMs(), sdk->ReportedDelayMs());
  EXPECT_GE(engine_erle, 15.0);
}

// Without an injected factory the engine's processing module makes the
// engine's canceller itself: it removes the far end as the factory's does.
TEST_F(EngineEchoCancellerSpeechTest, ProcessingModuleWithoutAFactoryRemovesFarEndSpeech) {
  auto module = MakeEngineModuleOwnEchoCanceller(kRate);
  auto factory_made = MakeEngineEchoCanceller3(kRate, 1);
  const Samples module_out = RunComponent(module.get(), far_, echo_);
  const Samples factory_out = RunComponent(factory_made.get(), far_, echo_);
  const double echo_power = PowerOf(echo_, kConverged, echo_.size());
  const double module_erle = ToDb(echo_power / PowerOf(module_out, kConverged, echo_.size()));
  const double factory_erle = ToDb(echo_power / PowerOf(factory_out, kConverged, echo_.size()));
  std::printf("far end only, ERLE from 3 s: processing module's own canceller %.1f dB (delay %.0f "
              "ms), factory-made %.1f dB\n",
              module_erle, module->ReportedDelayMs(), factory_erle);
  EXPECT_GE(module_erle, 15.0);
  EXPECT_GE(module_erle, factory_erle - 3.0);
  // Its reported delay is that of the echo path (40 ms bulk delay plus the
  // tail), as the factory-made canceller's is.
  EXPECT_NEAR(module->ReportedDelayMs(), 40.0, 12.0);
  EXPECT_NEAR(module->ReportedDelayMs(), factory_made->ReportedDelayMs(), 8.0);
}

TEST_F(EngineEchoCancellerSpeechTest, NearTalkerKeepsItsLevelInDoubleTalk) {
  // The near talker from 3 s on, over the echo, to the end of the render.
  const Samples talker = test::ReadWavSamples(Path("talker0_16000.wav"));
  ASSERT_FALSE(talker.empty());
  Samples near(far_.size(), 0);
  const size_t talk_end = std::min(far_.size(), kConverged + talker.size());
  std::copy(talker.begin(), talker.begin() + (talk_end - kConverged), near.begin() + kConverged);
  Samples mic(far_.size());
  for (size_t i = 0; i < mic.size(); ++i)
    mic[i] = static_cast<int16_t>(std::clamp(echo_[i] + near[i], -32768, 32767));
  const double echo_to_near_db =
      ToDb(PowerOf(echo_, kConverged, talk_end) / PowerOf(near, kConverged, talk_end));

  auto engine = MakeEngineEchoCanceller3(kRate, 1);
  auto sdk = MakeEchoCanceller3(kRate);
  const NearTalkerFit engine_fit =
      FitNearTalker(RunComponent(engine.get(), far_, mic), near, kConverged, talk_end);
  const NearTalkerFit sdk_fit =
      FitNearTalker(RunComponent(sdk.get(), far_, mic), near, kConverged, talk_end);
  std::printf("double talk (echo %.1f dB against the near talker): near talker level engine "
              "%.1f dB (SDR %.1f dB), SDK %.1f dB (SDR %.1f dB)\n",
              echo_to_near_db, engine_fit.level_change_db, engine_fit.sdr_db,
              sdk_fit.level_change_db, sdk_fit.sdr_db);
  EXPECT_GE(engine_fit.level_change_db, -10.0);
}

}  // namespace
}  // namespace audio_quality
