// Spoken talkers at -40, -30 and -20 dBFS through an emulated microphone
// whose gain follows the volume gain table: the analog gain control manager
// recommends the volume, the legacy gain control applies its compression
// gain, and the speech level should settle near -18 dBFS within 10 s.
// speexdsp's automatic gain control runs on the same input beside it, for
// the figures only.

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/agc/internal/gain_map.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kSpeechRate = 16000;
constexpr int kSpeechChunk = 160;
constexpr int kStartVolume = 128;
constexpr int kSettleFrames = 1000;    // 10 s
constexpr int kMeasureFrames = 1000;   // the following 10 s

class AgcManagerSpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_agc1_speech_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* AgcManagerSpeechTest::kit_ = nullptr;

double MeanSquareToDbfs(double mean_square) { return 10.0 * std::log10(std::max(mean_square, 1e-3)) - 90.309; }

// The speech frames' level over the measuring window, and the largest
// distance of a one-second level from it.
struct SpeechLevel {
  void Add(const float* samples, bool speech) {
    if (!speech) return;
    for (int i = 0; i < kSpeechChunk; ++i) {
      energy += double(samples[i]) * samples[i];
      second_energy += double(samples[i]) * samples[i];
    }
    ++frames;
    ++second_frames;
  }
  void EndSecond() {
    if (second_frames > 20) seconds.push_back(MeanSquareToDbfs(second_energy / (second_frames * kSpeechChunk)));
    second_energy = 0;
    second_frames = 0;
  }
  double Dbfs() const { return MeanSquareToDbfs(energy / (std::max(frames, 1) * kSpeechChunk)); }
  double Spread() const {
    double spread = 0;
    for (double level : seconds) spread = std::max(spread, std::fabs(level - Dbfs()));
    return spread;
  }
  double energy = 0;
  int frames = 0;
  double second_energy = 0;
  int second_frames = 0;
  std::vector<double> seconds;
};

TEST_F(AgcManagerSpeechTest, SettlesNearMinus18DbfsBesideSpeexdsp) {
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;) labels.push_back(label);
  const std::vector<int16_t> speech = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  const size_t frames_in_file = std::min(speech.size() / kSpeechChunk, labels.size());
  ASSERT_GT(frames_in_file, 300u);
  double speech_energy = 0;
  int speech_frames = 0;
  for (size_t f = 0; f < frames_in_file; ++f) {
    if (!labels[f]) continue;
    for (int i = 0; i < kSpeechChunk; ++i) {
      speech_energy += double(speech[f * kSpeechChunk + i]) * speech[f * kSpeechChunk + i];
    }
    ++speech_frames;
  }
  const double file_speech_dbfs = MeanSquareToDbfs(speech_energy / (speech_frames * kSpeechChunk));

  std::printf("input dBFS | manager+GC1 settled dBFS | 1 s spread dB | clipped | final volume | compression dB | speexdsp settled dBFS | speexdsp 1 s spread dB\n");
  for (double input_dbfs : {-40.0, -30.0, -20.0}) {
    SCOPED_TRACE(input_dbfs);
    const double scale = std::pow(10.0, (input_dbfs - file_speech_dbfs) / 20.0);
    AnalogGainControllerConfig config;
    AgcManagerDirect manager(1, config);
    manager.Initialize();
    GainControlImpl gain_control;
    gain_control.Initialize(1, kSpeechRate);
    manager.ConfigureDigitalGainControl(gain_control);
    SpeexPreprocessState* speex = speex_preprocess_state_init(kSpeechChunk, kSpeechRate);
    int on = 1;
    int off = 0;
    float speex_target = static_cast<float>(32768.0 * std::pow(10.0, -18.0 / 20.0));
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC_LEVEL, &speex_target);

    AudioBuffer buffer(kSpeechRate, 1, kSpeechRate, 1, kSpeechRate, 1);
    int volume = kStartVolume;
    int compression = 7;
    int clipped = 0;
    SpeechLevel level;
    SpeechLevel speex_level;
    std::vector<int16_t> speex_frame(kSpeechChunk);
    std::vector<float> speex_float(kSpeechChunk);
    for (int frame = 0; frame < kSettleFrames + kMeasureFrames; ++frame) {
      const size_t f = frame % frames_in_file;
      // The microphone: the talker at the start volume gives `input_dbfs`.
      const double mic_gain = scale * std::pow(10.0, (kGainMap[volume] - kGainMap[kStartVolume]) / 20.0);
      for (int i = 0; i < kSpeechChunk; ++i) {
        const double x = mic_gain * speech[f * kSpeechChunk + i];
        buffer.channels()[0][i] = static_cast<float>(std::clamp(x, -32768.0, 32767.0));
        speex_frame[i] = static_cast<int16_t>(std::clamp(std::lround(scale * speech[f * kSpeechChunk + i]), -32768L, 32767L));
      }
      manager.set_stream_analog_level(volume);
      manager.AnalyzeBeforeProcessing(buffer);
      ASSERT_EQ(gain_control.set_stream_analog_level(volume), 0);
      ASSERT_EQ(gain_control.AnalyzeCaptureAudio(buffer), 0);
      manager.Process(buffer);
      ASSERT_EQ(gain_control.ProcessCaptureAudio(&buffer, false), 0);
      volume = manager.recommended_volume();
      if (const absl::optional<int> gain = manager.PendingCompressionGain()) {
        ASSERT_EQ(gain_control.set_compression_gain_db(*gain), 0);
        compression = *gain;
      }
      speex_preprocess_run(speex, speex_frame.data());
      if (frame < kSettleFrames) continue;
      for (int i = 0; i < kSpeechChunk; ++i) {
        if (std::fabs(buffer.channels()[0][i]) >= 32767.0f) ++clipped;
        speex_float[i] = speex_frame[i];
      }
      level.Add(buffer.channels()[0], labels[f] != 0);
      speex_level.Add(speex_float.data(), labels[f] != 0);
      if ((frame + 1) % 100 == 0) {
        level.EndSecond();
        speex_level.EndSecond();
      }
    }
    speex_preprocess_state_destroy(speex);
    std::printf("%.0f | %.1f | %.1f | %d | %d | %d | %.1f | %.1f\n", input_dbfs, level.Dbfs(), level.Spread(), clipped,
                volume, compression, speex_level.Dbfs(), speex_level.Spread());
    EXPECT_NEAR(level.Dbfs(), -18.0, 3.0);
    EXPECT_EQ(clipped, 0);
  }
}

// Speech scaled to an active level of `dbfs` (the loudest half of its
// chunks, about where the talkers speak).
std::vector<int16_t> SpeechAt(std::vector<int16_t> speech, double dbfs) {
  std::vector<double> chunk_power;
  for (size_t i = 0; i + kSpeechChunk <= speech.size(); i += kSpeechChunk) {
    double power = 0.0;
    for (int j = 0; j < kSpeechChunk; ++j) power += static_cast<double>(speech[i + j]) * speech[i + j];
    chunk_power.push_back(power / kSpeechChunk);
  }
  std::sort(chunk_power.begin(), chunk_power.end());
  double active = 0.0;
  for (size_t i = chunk_power.size() / 2; i < chunk_power.size(); ++i) active += chunk_power[i];
  active /= chunk_power.size() - chunk_power.size() / 2;
  const double scale = std::pow(10.0, (dbfs + 90.309) / 20.0) / std::sqrt(active);
  for (int16_t& s : speech) s = static_cast<int16_t>(std::clamp(std::lround(s * scale), -32768L, 32767L));
  return speech;
}

// The first answer needs 100 detector results (three every third chunk) and
// 30 of voiced content; the error then says how far the speech is from
// -18 dBFS.
TEST_F(AgcManagerSpeechTest, AnalyserErrorFollowsTheSpeechLevel) {
  const std::vector<int16_t> speech = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  ASSERT_GT(speech.size(), 16000u * 5);
  for (double level : {-40.0, -30.0, -20.0}) {
    SCOPED_TRACE(level);
    const std::vector<int16_t> scaled = SpeechAt(speech, level);
    Agc agc;
    int first_answer = -1;
    int error = 0;
    for (size_t chunk = 0; (chunk + 1) * kSpeechChunk <= scaled.size(); ++chunk) {
      agc.Process(absl::MakeConstSpan(scaled.data() + chunk * kSpeechChunk, kSpeechChunk));
      if (agc.GetLevelErrorDb(&error)) {
        first_answer = static_cast<int>(chunk);
        break;
      }
    }
    ASSERT_GE(first_answer, 33);
    // The histogram's loudness is a probability-weighted mean of its bins,
    // a few dB from the loudest-half power used here.
    EXPECT_NEAR(error, -18.0 - level, 5.0);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
