// The engine's whole processing module with the production defaults (its
// echo canceller, noise suppression, transient suppression and both gain
// controllers) beside speexdsp's echo canceller + preprocessor, on the
// spoken fixture kit at 16 kHz: echo removed from the far-end talker, what
// noise suppression does to a noisy near-end talker, and the level the near
// talker leaves at. Prints the figures and keeps the outputs as WAV files
// (NORVANE_QUALITY_OUTPUT_DIR) for listening.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "tools/audio_quality/engine_processing_module_component.h"
#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

constexpr int kModuleRate = 16000;
constexpr size_t kModuleBlock = kModuleRate / 100;
// The gain controllers and the canceller settle within this.
constexpr size_t kSettled = 3 * kModuleRate;

using Samples = std::vector<int16_t>;

double MeanSquare(const Samples& x, size_t begin, size_t end) {
  double sum = 0;
  end = std::min(end, x.size());
  for (size_t i = begin; i < end; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return end > begin ? sum / static_cast<double>(end - begin) : 0;
}

double Decibels(double ratio) {
  return 10 * std::log10(std::max(ratio, 1e-20));
}

double Dbfs(const Samples& x, size_t begin, size_t end) {
  return Decibels(MeanSquare(x, begin, end) / (32768.0 * 32768.0));
}

Samples RunModule(QualityComponent* component, const Samples& far, const Samples& mic) {
  Samples out = mic;
  for (size_t at = 0; at + kModuleBlock <= std::min(far.size(), mic.size()); at += kModuleBlock)
    component->Process(&far[at], &out[at]);
  return out;
}

// The clean talker's least-squares gain in `out` at the best lag (0-20 ms):
// its level change in dB, and what is left besides it (SNR of the output).
struct TalkerFit {
  double level_change_db = -100;
  double snr_db = -100;
};

TalkerFit FitTalker(const Samples& out, const Samples& talker, size_t begin, size_t end) {
  TalkerFit best;
  for (size_t lag = 0; lag <= kModuleRate / 50; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = begin; i < end && i + lag < out.size(); ++i) {
      const double x = talker[i], y = out[i + lag];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx <= 0)
      continue;
    const double g = xy / xx;
    const double snr = Decibels(g * g * xx / std::max(yy - 2 * g * xy + g * g * xx, 1e-9));
    if (snr > best.snr_db)
      best = {Decibels(g * g), snr};
  }
  return best;
}

// The 10 ms frames (their first samples) where the clean talker speaks
// (power above -20 dB of its mean), and those where it is silent.
struct SpeechAndPause {
  std::vector<size_t> speech;
  std::vector<size_t> pauses;
};

SpeechAndPause SplitFrames(const Samples& talker, size_t begin_pauses, size_t end) {
  const double mean = MeanSquare(talker, kSettled, end);
  SpeechAndPause frames;
  for (size_t at = begin_pauses; at + kModuleBlock <= end; at += kModuleBlock) {
    const double p = MeanSquare(talker, at, at + kModuleBlock);
    if (at >= kSettled && p > 0.01 * mean)
      frames.speech.push_back(at);
    else if (p == 0)
      frames.pauses.push_back(at);
  }
  return frames;
}

double MeanOverFrames(const Samples& x, const std::vector<size_t>& frames) {
  double sum = 0;
  for (size_t at : frames)
    sum += MeanSquare(x, at, at + kModuleBlock);
  return frames.empty() ? 0 : sum / static_cast<double>(frames.size());
}

double SegmentSnrDb(const Samples& x, const SpeechAndPause& frames) {
  const double noise = MeanOverFrames(x, frames.pauses);
  const double speech = MeanOverFrames(x, frames.speech) - noise;
  return Decibels(speech / std::max(noise, 1e-9));
}

// 16-bit mono PCM WAV.
void WriteWav(const std::string& path, const Samples& x) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(x.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(kModuleRate);
  u32(kModuleRate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(x.data()), bytes);
}

class EngineProcessingModuleQualityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new test::SpokenFixtureKit("engine_module_fixtures");
    // The far-end talker twice in a row through the kit's echo path, as the
    // echo canceller's speech test makes it.
    kit_->Run("sox -R -D " + test::ShellQuoted(kit_->Path("far_16000.wav")) + " " +
              test::ShellQuoted(kit_->Path("far_16000.wav")) + " " +
              test::ShellQuoted(kit_->Path("far2.wav")));
    kit_->Run("sox -R -D " + test::ShellQuoted(kit_->Path("far2.wav")) + " " +
              test::ShellQuoted(kit_->Path("echo2.wav")) + " vol 0.5 fir " +
              test::ShellQuoted(kit_->Path("echo_fir_taps_16000.txt")) + " pad 640s");
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  void SetUp() override {
    if (!kit_->missing_tool().empty())
      TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
    far_ = test::ReadWavSamples(kit_->Path("far2.wav"));
    echo_ = test::ReadWavSamples(kit_->Path("echo2.wav"));
    talker_ = test::ReadWavSamples(kit_->Path("talker0_16000.wav"));
    ASSERT_GT(far_.size(), 2 * kSettled);
    ASSERT_FALSE(talker_.empty());
    echo_.resize(far_.size());
    mkdir(NORVANE_QUALITY_OUTPUT_DIR, 0755);
  }

  static void Keep(const std::string& name, const Samples& x) {
    WriteWav(std::string(NORVANE_QUALITY_OUTPUT_DIR) + "/" + name, x);
  }

  static test::SpokenFixtureKit* kit_;
  Samples far_;
  Samples echo_;
  Samples talker_;
};

test::SpokenFixtureKit* EngineProcessingModuleQualityTest::kit_ = nullptr;

TEST_F(EngineProcessingModuleQualityTest, RemovesEchoBesideSpeexdsp) {
  auto module = MakeEngineProcessingModule(kModuleRate);
  auto speex = MakeSpeexEchoCanceller(kModuleRate, 128);
  const Samples module_out = RunModule(module.get(), far_, echo_);
  const Samples speex_out = RunModule(speex.get(), far_, echo_);
  EXPECT_EQ(LostFrames(*module), 0);
  Keep("module_echo_in.wav", echo_);
  Keep("module_echo_out.wav", module_out);
  Keep("speexdsp_echo_out.wav", speex_out);

  const double echo = MeanSquare(echo_, kSettled, echo_.size());
  const double module_erle = Decibels(echo / MeanSquare(module_out, kSettled, echo_.size()));
  const double speex_erle = Decibels(echo / MeanSquare(speex_out, kSettled, echo_.size()));
  std::printf("far end only, ERLE from 3 s: engine module %.1f dB, speexdsp %.1f dB; output "
              "%.1f / %.1f dBFS (echo %.1f dBFS)\n",
              module_erle, speex_erle, Dbfs(module_out, kSettled, echo_.size()),
              Dbfs(speex_out, kSettled, echo_.size()), Dbfs(echo_, kSettled, echo_.size()));
  // The gain controllers amplify what is left, so the whole chain keeps less
  // of the canceller's ERLE; it must still clearly remove the echo.
  EXPECT_GE(module_erle, 15.0);
}

TEST_F(EngineProcessingModuleQualityTest, NoisyNearTalkerBesideSpeexdsp) {
  // The near talker alone (no far end) in white noise 10 dB below it.
  const size_t n = std::min(talker_.size() + kSettled, far_.size());
  Samples near(n, 0);
  std::copy(talker_.begin(), talker_.begin() + (n - kSettled), near.begin() + kSettled);
  const double talker_power = MeanSquare(near, kSettled, n);
  Samples mic(n);
  uint32_t seed = 12345;
  const double noise_rms = std::sqrt(talker_power / 10.0);
  for (size_t i = 0; i < n; ++i) {
    // Sum of uniforms: near-Gaussian, unit variance.
    double u = 0;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1664525u + 1013904223u;
      u += (seed >> 8) / 16777216.0;
    }
    mic[i] = static_cast<int16_t>(
        std::clamp(near[i] + noise_rms * (u - 6.0), -32768.0, 32767.0));
  }
  const Samples silent_far(n, 0);

  auto module = MakeEngineProcessingModule(kModuleRate);
  auto speex = MakeSpeexEchoCanceller(kModuleRate, 128);
  const Samples module_out = RunModule(module.get(), silent_far, mic);
  const Samples speex_out = RunModule(speex.get(), silent_far, mic);
  EXPECT_EQ(LostFrames(*module), 0);
  Keep("module_noisy_in.wav", mic);
  Keep("module_noisy_out.wav", module_out);
  Keep("speexdsp_noisy_out.wav", speex_out);

  // SNR from levels, so that gain changes do not count as noise: the
  // output's power over the talker's active 10 ms frames less its power over
  // the frames where the talker pauses (and the second before it starts).
  const SpeechAndPause frames = SplitFrames(near, kModuleRate, n);
  ASSERT_GT(frames.pauses.size(), 50u);
  ASSERT_GT(frames.speech.size(), 100u);
  const double snr_in = SegmentSnrDb(mic, frames);
  const double module_snr = SegmentSnrDb(module_out, frames);
  const double speex_snr = SegmentSnrDb(speex_out, frames);
  const TalkerFit module_fit = FitTalker(module_out, near, kSettled, n);
  const TalkerFit speex_fit = FitTalker(speex_out, near, kSettled, n);
  auto pause_dbfs = [&](const Samples& x) {
    return Decibels(MeanOverFrames(x, frames.pauses) / (32768.0 * 32768.0));
  };
  std::printf("noisy near talker (SNR in %.1f dB, talker %.1f dBFS, noise %.1f dBFS): engine "
              "module SNR gain %.1f dB, talker level %+.1f dB, output %.1f dBFS, noise in "
              "pauses %.1f dBFS; speexdsp SNR gain %.1f dB, talker level %+.1f dB, output "
              "%.1f dBFS, noise in pauses %.1f dBFS\n",
              snr_in, Dbfs(near, kSettled, n), pause_dbfs(mic), module_snr - snr_in,
              module_fit.level_change_db, Dbfs(module_out, kSettled, n), pause_dbfs(module_out),
              speex_snr - snr_in, speex_fit.level_change_db, Dbfs(speex_out, kSettled, n),
              pause_dbfs(speex_out));
  // Loose: the chain must not lower the SNR, and the talker must stay
  // audible (the gain controllers may raise or lower it). speexdsp's
  // preprocessor gains far more here; the figures above say by how much.
  EXPECT_GE(module_snr - snr_in, 0.0);
  EXPECT_GE(module_fit.level_change_db, -10.0);
}

}  // namespace
}  // namespace audio_quality
