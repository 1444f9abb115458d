// Spoken talkers in white and pink noise at 5 and 15 dB SNR through the
// engine's noise suppressor and, in the same run, speexdsp's denoiser: noise
// attenuation in pauses, speech level change, SNR gain and the
// signal-to-distortion ratio against the clean talkers.

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/ns/noise_suppressor.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// 16 kHz gives the suppressor one band, so only band 0 is filtered; 160 samples is one 10 ms
// frame.
constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

class NoiseSuppressorSpeechTest : public ::testing::Test {
 protected:
  // One fixture kit serves the whole suite; SetUp skips each test when the kit reports a missing
  // tool and fails it when the kit is not ok.
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_ns_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty())
      NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* NoiseSuppressorSpeechTest::kit_ = nullptr;

std::vector<float> RunEngine(const std::vector<int16_t>& in) {
  // Level 2, mono; Analyze and Process run on the same buffer, and a trailing partial frame is
  // dropped.
  NoiseSuppressor ns(2, kRate, 1);
  AudioBuffer buffer(kRate, 1, kRate, 1, kRate, 1);
  std::vector<float> out;
  for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
    std::copy(in.begin() + f, in.begin() + f + kFrame, buffer.channels()[0]);
    ns.Analyze(buffer);
    ns.Process(&buffer);
    out.insert(out.end(), buffer.channels()[0], buffer.channels()[0] + kFrame);
  }
  return out;
}

std::vector<float> RunSpeex(const std::vector<int16_t>& in) {
  // speexdsp with denoising turned on, run in place on one int16 frame at a time.
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<float> out;
  std::vector<spx_int16_t> work(kFrame);
  for (size_t f = 0; f + kFrame <= in.size(); f += kFrame) {
    std::copy(in.begin() + f, in.begin() + f + kFrame, work.begin());
    speex_preprocess_run(st, work.data());
    out.insert(out.end(), work.begin(), work.end());
  }
  speex_preprocess_state_destroy(st);
  return out;
}

struct Row {
  double attenuation_db;    // pauses: output over input energy
  double speech_change_db;  // speech frames: output over clean energy
  // Output speech-to-pause ratio minus the input's, in dB.
  double snr_gain_db;
  // Clean energy over the energy of output minus clean, in dB, so noise and speech distortion both
  // count.
  double sdr_db;
};

// Scores the output against the clean talkers at the lag that fits best
// (the suppressors delay differently); the first 2 s (learning) are left out.
Row Score(const std::vector<float>& out, const std::vector<int16_t>& noisy,
          const std::vector<int16_t>& clean, const std::vector<int>& labels) {
  // 2 s is 32000 samples, skipped while the estimators learn.
  const size_t start = 2 * kRate;
  const size_t frames = std::min(out.size(), clean.size()) / kFrame;
  size_t best_lag = 0;
  double best = -1e300;
  // Lags 0..256 cover the suppressor's 96-sample output delay; the correlation samples every third
  // index, and the lag with the largest dot product wins.
  for (size_t lag = 0; lag <= 256; ++lag) {
    double dot = 0;
    for (size_t i = start; i + lag < frames * kFrame; i += 3)
      dot += double(out[i + lag]) * clean[i];
    if (dot > best) {
      best = dot;
      best_lag = lag;
    }
  }
  double in_pause = 0, out_pause = 0, in_speech = 0, out_speech = 0, clean_speech = 0;
  double clean_all = 0, error = 0;
  // Frames past the label list or beyond the shifted output are skipped; a nonzero label marks
  // speech.
  for (size_t f = start / kFrame; f < frames && f < labels.size(); ++f) {
    for (size_t i = f * kFrame; i < (f + 1) * kFrame && i + best_lag < out.size(); ++i) {
      const double y = out[i + best_lag];
      const double x = noisy[i];
      const double s = clean[i];
      clean_all += s * s;
      error += (y - s) * (y - s);
      if (labels[f]) {
        in_speech += x * x;
        out_speech += y * y;
        clean_speech += s * s;
      } else {
        in_pause += x * x;
        out_pause += y * y;
      }
    }
  }
  // Both powers are floored at 1e-9, so silent segments give finite dB values.
  auto db = [](double a, double b) { return 10 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); };
  Row row;
  row.attenuation_db = db(out_pause, in_pause);
  row.speech_change_db = db(out_speech, clean_speech);
  // Example: 10 dB speech-to-pause in and 22 dB out is a 12 dB gain.
  row.snr_gain_db = db(out_speech, out_pause) - db(in_speech, in_pause);
  row.sdr_db = db(clean_all, error);
  return row;
}

TEST_F(NoiseSuppressorSpeechTest, QualityRowsBesideSpeexdsp) {
  const std::vector<int16_t> clean = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;)
    labels.push_back(label);
  // More than 10 s of clean speech, so scoring past the first 2 s has material.
  ASSERT_GT(clean.size(), size_t{10 * kRate});
  // Four conditions: white and pink noise, each at 5 and 15 dB SNR, all scored against the same
  // clean file and labels.
  for (const char* noise : {"white", "pink"}) {
    for (int snr : {5, 15}) {
      const std::string name =
          std::string("talkers_16000_") + noise + "_snr" + std::to_string(snr) + ".wav";
      const std::vector<int16_t> noisy = test::ReadWavSamples(kit_->Path(name));
      ASSERT_EQ(noisy.size(), clean.size()) << name;
      // Both suppressors are scored by the same function, each at its own best lag.
      const Row engine = Score(RunEngine(noisy), noisy, clean, labels);
      const Row speex = Score(RunSpeex(noisy), noisy, clean, labels);
      std::printf("%-6s %2d dB | engine: atten %6.1f dB speech %+5.1f dB SNR gain %5.1f dB SDR %5.1f dB"
                  " | speexdsp: atten %6.1f speech %+5.1f SNR gain %5.1f SDR %5.1f\n",
                  noise, snr, engine.attenuation_db, engine.speech_change_db, engine.snr_gain_db,
                  engine.sdr_db, speex.attenuation_db, speex.speech_change_db, speex.snr_gain_db,
                  speex.sdr_db);
      // At least speexdsp's SNR gain with the speech level kept within 2 dB.
      EXPECT_GE(engine.snr_gain_db, speex.snr_gain_db) << name;
      EXPECT_LT(engine.attenuation_db, -3.0) << name;
      EXPECT_NEAR(engine.speech_change_db, 0.0, 2.0) << name;
    }
  }
}

// A numpy model of the estimators, fed only the analysed spectra, follows
// the noise spectrum, the parametric model, the Wiener gains, the prior
// speech probability and the three features within 1e-4 (relative) over 700
// frames, past the first relearning of the feature model.
TEST_F(NoiseSuppressorSpeechTest, EstimatorsMatchANumpyModel) {
  // Skipped, not failed, when python3 cannot import numpy.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0)
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  const std::vector<int16_t> noisy =
      test::ReadWavSamples(kit_->Path("talkers_16000_white_snr15.wav"));
  ASSERT_GT(noisy.size(), 700 * kFrame);
  NoiseSuppressor ns(2, kRate, 1);
  AudioBuffer buffer(kRate, 1, kRate, 1, kRate, 1);
  std::ostringstream input;
  // Nine significant digits keep float printing well inside the 1e-4 tolerance.
  input.precision(9);
  for (size_t f = 0; f < 700; ++f) {
    std::copy(noisy.begin() + f * kFrame, noisy.begin() + (f + 1) * kFrame, buffer.channels()[0]);
    ns.Analyze(buffer);
    ns.Process(&buffer);
    const NoiseSuppressor::ChannelData& c = ns.channel(0);
    // Each line: the frame counter, the analysed spectrum, noise, model noise and Wiener gains,
    // then prior speech probability, likelihood, flatness and template difference.
    input << "frame " << ns.analyzed_frames();
    for (const NsSpectrum* s : {&c.last_analyzed_spectrum, &c.noise_estimator.noise(),
                                &c.noise_estimator.model_noise(), &c.gain_filter.gains()}) {
      for (float v : *s)
        input << " " << v;
    }
    const FeatureModel& features = c.speech_estimator.feature_estimator().features();
    input << " " << c.speech_estimator.prior_speech_probability() << " " << features.likelihood
          << " " << features.flatness << " " << features.template_difference << "\n";
  }
  const test::CommandResult model =
      test::RunPythonScript(test::ReadWholeFile(OVELO_NS_ESTIMATION_REFERENCE), input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::printf("%s", model.output.c_str());
  std::istringstream lines(model.output);
  std::string name;
  int frames = 0;
  // The model's output begins with a name and its frame count, then one name and worst relative
  // error per quantity; all seven must stay below 1e-4.
  ASSERT_TRUE(static_cast<bool>(lines >> name >> frames)) << model.output;
  EXPECT_EQ(frames, 700);
  double worst = 0;
  int quantities = 0;
  while (lines >> name >> worst) {
    EXPECT_LT(worst, 1e-4) << name;
    ++quantities;
  }
  EXPECT_EQ(quantities, 7) << model.output;
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
