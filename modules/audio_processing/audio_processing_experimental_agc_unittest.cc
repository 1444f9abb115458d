// The experimental analog gain control manager inside the processing module,
// switched on by tests only: the application's analog level goes in through
// set_stream_analog_level and the manager's choice comes back through
// recommended_stream_analog_level. Without the switch the module is bit-exact
// with the module that had no manager wired in.

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/gain_control.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr int kRate = 16000;
constexpr size_t kChunk = kRate / 100;

struct AgcModule {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtc::scoped_refptr<AudioProcessingImpl> apm;

  explicit AgcModule(bool experimental_agc) {
    rtc::scoped_refptr<AudioProcessing> made = AudioProcessingBuilder().SetGlobalConfig(global.get()).Create();
    apm = rtc::scoped_refptr<AudioProcessingImpl>(static_cast<AudioProcessingImpl*>(made.get()));
    if (experimental_agc) apm->EnableExperimentalAgcForTesting();
    AudioProcessing::Config config = apm->GetConfig();
    config.gain_controller1.enabled = true;
    config.gain_controller1.mode = AudioProcessing::Config::GainController1::kAdaptiveAnalog;
    apm->ApplyConfig(config);
  }
  ~AgcModule() { apm = nullptr; }
};

// A voiced signal (glottal-like pulses at 140 Hz through a 700 Hz resonance)
// whose RMS is `dbfs` relative to a full-scale sine.
class VoicedSource {
 public:
  explicit VoicedSource(double dbfs) : gain_(std::pow(10.0, dbfs / 20.0) * 32767.0 / std::sqrt(2.0)) {
    const double pi = std::acos(-1.0), r = 0.97;
    a1_ = -2 * r * std::cos(2 * pi * 700 / kRate);
    a2_ = r * r;
    // Unit-RMS normalisation measured over one second of the raw filter output.
    double energy = 0.0;
    for (int n = 0; n < kRate; n++) {
      const double y = Next();
      energy += y * y;
    }
    norm_ = 1.0 / std::sqrt(energy / kRate);
    y1_ = y2_ = phase_ = 0.0;
  }

  void Fill(AudioFrame* frame) {
    frame->UpdateFrame(0, nullptr, kChunk, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    int16_t* data = frame->mutable_data();
    for (size_t n = 0; n < kChunk; n++) {
      const double v = Next() * norm_ * gain_;
      data[n] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
  }

 private:
  double Next() {
    phase_ += 140.0 / kRate;
    const double x = phase_ >= 1.0 ? (phase_ -= 1.0, 1.0) : 0.0;
    const double y = x - a1_ * y1_ - a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

  double gain_;
  double a1_ = 0, a2_ = 0, y1_ = 0, y2_ = 0, phase_ = 0, norm_ = 1.0;
};

// Half the samples at full scale: far above the 10 % clipping threshold.
void FillClipped(AudioFrame* frame) {
  frame->UpdateFrame(0, nullptr, kChunk, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  int16_t* data = frame->mutable_data();
  for (size_t n = 0; n < kChunk; n++) data[n] = (n / 20) % 2 ? 32767 : -32768;
}

// Plays the application's side: hands the module the current microphone
// level before each chunk and adopts the recommended one after it.
struct Session {
  AudioProcessingImpl* apm;
  int level;
  std::vector<int> levels;
  std::vector<int16_t> output;

  void Run(AudioFrame* frame) {
    apm->set_stream_analog_level(level);
    ASSERT_EQ(apm->ProcessStream(frame), AudioProcessing::kNoError);
    level = apm->recommended_stream_analog_level();
    levels.push_back(level);
    output.insert(output.end(), frame->data(), frame->data() + kChunk);
  }
  void Speak(double dbfs, int chunks) {
    VoicedSource source(dbfs);
    AudioFrame frame;
    for (int c = 0; c < chunks; c++) {
      source.Fill(&frame);
      Run(&frame);
    }
  }
  void Clip(int chunks) {
    AudioFrame frame;
    for (int c = 0; c < chunks; c++) {
      FillClipped(&frame);
      Run(&frame);
    }
  }
};

uint64_t Fnv1a(const std::vector<int16_t>& samples, const std::vector<int>& levels) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint32_t v) {
    for (int b = 0; b < 4; b++) {
      h ^= (v >> (8 * b)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  for (int16_t s : samples) mix(static_cast<uint16_t>(s));
  for (int l : levels) mix(static_cast<uint32_t>(l));
  return h;
}

// Speech at -24 dBFS, then 10 dB quieter, then clipping.
void PlayDropThenClip(Session* session) {
  session->Speak(-24.0, 300);
  session->Speak(-34.0, 500);
  session->Clip(5);
}

TEST(AudioProcessingExperimentalAgc, OffIsBitExactWithTheModuleWithoutManager) {
  AgcModule module(/*experimental_agc=*/false);
  Session session{module.apm.get(), 128, {}, {}};
  PlayDropThenClip(&session);
  // Recorded from the module before the manager was wired in: the legacy
  // adaptive-analog gain control alone chooses every level and sample.
  EXPECT_EQ(Fnv1a(session.output, session.levels), 0x63c37acf13879ddcull) << std::hex << Fnv1a(session.output, session.levels);
}


TEST(AudioProcessingExperimentalAgc, QuieterSpeechRaisesLevelAndClippingLowersIt) {
  AgcModule module(/*experimental_agc=*/true);
  Session session{module.apm.get(), 128, {}, {}};
  PlayDropThenClip(&session);
  const std::vector<int>& levels = session.levels;
  ASSERT_EQ(levels.size(), 805u);

  // At -24 dBFS the digital compression covers the shortfall: no move.
  for (int c = 0; c < 300; c++) ASSERT_EQ(levels[c], 128) << c;
  // 10 dB quieter: the microphone is turned up, step by step, never down.
  const int before_clipping = levels[799];
  EXPECT_GT(before_clipping, 128);
  for (int c = 301; c < 800; c++) ASSERT_GE(levels[c], levels[c - 1]) << c;
  // The first clipped chunk takes 15 steps off; the next ones fall in the
  // wait after a clipping reaction.
  for (int c = 800; c < 805; c++) EXPECT_EQ(levels[c], before_clipping - 15) << c;

  // The manager runs the legacy gain control's digital part itself, whatever
  // the caller configured.
  EXPECT_EQ(module.apm->gain_control_for_testing().mode(), GainControl::kFixedDigital);
}

TEST(AudioProcessingExperimentalAgc, MutedCaptureLeavesLevelAlone) {
  AgcModule module(/*experimental_agc=*/true);
  Session session{module.apm.get(), 128, {}, {}};
  session.Speak(-24.0, 50);
  module.apm->set_output_will_be_muted(true);
  session.Clip(5);
  EXPECT_EQ(session.level, 128);
  module.apm->set_output_will_be_muted(false);
  session.Clip(1);
  EXPECT_EQ(session.level, 113);
}

}  // namespace
}  // namespace vrtc
