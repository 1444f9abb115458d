// The production configuration on espeak-ng talkers in sox pink noise, at
// their own level and 20 dB down, beside speexdsp's preprocessor (denoise
// and AGC) in the same run: SNR gain (speech over pause energy, output
// against input) and the output speech level.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/test/production_config.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

class OveloProductionSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new ::test::SpokenFixtureKit("ovelo_apm_speech_fixtures");
    // Pink noise of the talkers' length about 30 dB under full scale, mixed
    // in at unit volume, once at the talkers' level and once 20 dB down.
    auto path = [](const char* name) { return ::test::ShellQuoted(kit_->Path(name)); };
    kit_->Run("sox -R -D " + path("talkers_16000.wav") + " " + path("noise_16000.wav") + " synth pinknoise vol 0.03");
    kit_->Run("sox -R -D -m -v 1 " + path("talkers_16000.wav") + " -v 1 " + path("noise_16000.wav") + " " +
              path("noisy_16000.wav"));
    kit_->Run("sox -R -D " + path("talkers_16000.wav") + " " + path("quiet_16000.wav") + " vol 0.1");
    kit_->Run("sox -R -D " + path("noise_16000.wav") + " " + path("quiet_noise_16000.wav") + " vol 0.1");
    kit_->Run("sox -R -D -m -v 1 " + path("quiet_16000.wav") + " -v 1 " + path("quiet_noise_16000.wav") + " " +
              path("noisy_quiet_16000.wav"));
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static ::test::SpokenFixtureKit* kit_;
};

::test::SpokenFixtureKit* OveloProductionSpeechTest::kit_ = nullptr;

std::vector<int16_t> RunEngine(const std::vector<int16_t>& in, const AudioProcessing::Config& config) {
  AudioProcessingBuilder builder;
  builder.config = config;
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  const StreamConfig mono(kRate, 1);
  std::vector<int16_t> out(in.begin(), in.begin() + in.size() / kFrame * kFrame);
  int volume = 128;
  for (size_t f = 0; f < out.size(); f += kFrame) {
    apm->set_stream_analog_level(volume);
    EXPECT_EQ(apm->ProcessStream(&out[f], mono, mono, &out[f]), 0);
    volume = apm->recommended_stream_analog_level();
  }
  return out;
}

std::vector<int16_t> RunSpeex(const std::vector<int16_t>& in) {
  SpeexPreprocessState* state = speex_preprocess_state_init(kFrame, kRate);
  int on = 1;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &on);
  std::vector<int16_t> out(in.begin(), in.begin() + in.size() / kFrame * kFrame);
  for (size_t f = 0; f < out.size(); f += kFrame) speex_preprocess_run(state, &out[f]);
  speex_preprocess_state_destroy(state);
  return out;
}

struct Row {
  double snr_gain_db;
  double speech_level_dbfs;
};

// Over the second half (both gain controls have settled), by the talkers'
// 10 ms speech labels, with the output taken at the lag that fits the input
// best: the transient suppressor delays what it passes, and a misaligned
// onset would count speech as pause.
Row Score(const std::vector<int16_t>& in, const std::vector<int16_t>& out, const std::vector<int>& labels) {
  const size_t frames = std::min({in.size() / kFrame, out.size() / kFrame, labels.size()});
  const size_t start = frames / 2 * kFrame;
  size_t lag = 0;
  double best = -1e300;
  for (size_t candidate = 0; candidate <= 640; ++candidate) {
    double dot = 0;
    for (size_t i = start; i + candidate < frames * kFrame; i += 3) dot += double(out[i + candidate]) * in[i];
    if (dot > best) {
      best = dot;
      lag = candidate;
    }
  }
  double in_speech = 0, in_pause = 0, out_speech = 0, out_pause = 0;
  size_t speech_samples = 0;
  for (size_t f = frames / 2; f < frames; ++f) {
    for (size_t i = f * kFrame; i < (f + 1) * kFrame && i + lag < out.size(); ++i) {
      const double x = in[i], y = out[i + lag];
      if (labels[f]) {
        in_speech += x * x;
        out_speech += y * y;
        ++speech_samples;
      } else {
        in_pause += x * x;
        out_pause += y * y;
      }
    }
  }
  auto db = [](double a, double b) { return 10 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); };
  Row row;
  row.snr_gain_db = db(out_speech, out_pause) - db(in_speech, in_pause);
  row.speech_level_dbfs = db(out_speech / std::max<size_t>(speech_samples, 1), 32768.0 * 32768.0);
  return row;
}

TEST_F(OveloProductionSpeechTest, SnrGainAndLevelBesideSpeexdsp) {
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;) labels.push_back(label);
  for (const char* name : {"noisy_16000.wav", "noisy_quiet_16000.wav"}) {
    SCOPED_TRACE(name);
    const std::vector<int16_t> noisy = ::test::ReadWavSamples(kit_->Path(name));
    ASSERT_GT(noisy.size(), size_t{10 * kRate});
    const Row input = Score(noisy, noisy, labels);
    AudioProcessing::Config noise_suppression_only;
    noise_suppression_only.noise_suppression.enabled = true;
    const Row suppressor = Score(noisy, RunEngine(noisy, noise_suppression_only), labels);
    const Row engine = Score(noisy, RunEngine(noisy, test::ProductionConfig()), labels);
    const Row speex = Score(noisy, RunSpeex(noisy), labels);
    std::printf("%-22s noise suppression alone: SNR gain %5.1f dB\n", name, suppressor.snr_gain_db);
    std::printf("%-22s input speech %6.1f dBFS | engine: SNR gain %5.1f dB, speech %6.1f dBFS | "
                "speexdsp: SNR gain %5.1f dB, speech %6.1f dBFS\n",
                name, input.speech_level_dbfs, engine.snr_gain_db, engine.speech_level_dbfs, speex.snr_gain_db,
                speex.speech_level_dbfs);
    EXPECT_GT(suppressor.snr_gain_db, 6.0);
    EXPECT_GT(engine.snr_gain_db, speex.snr_gain_db);
    // The gain controls bring quiet speech up and keep loud speech clear of
    // full scale.
    EXPECT_GT(engine.speech_level_dbfs, input.speech_level_dbfs - 1.0);
    EXPECT_LT(engine.speech_level_dbfs, -3.0);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
