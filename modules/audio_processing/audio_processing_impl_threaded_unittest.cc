// The module's configuration hooks against both stream threads: meant for
// TSan builds, where a missing lock shows as a data race.
#include <math.h>

#include <atomic>
#include <memory>
#include <thread>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

class CountingObserver : public HowlingObserver {
 public:
  void OnHowlingDetected(bool) override { ++calls; }
  std::atomic<int> calls{0};
};

void Fill(AudioFrame* frame, int rate, size_t channels, int chunk, double frequency) {
  frame->UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    const double t = (chunk * frame->samples_per_channel_ + i / channels) / static_cast<double>(rate);
    data[i] = static_cast<int16_t>(6000 * sin(2 * M_PI * frequency * t));
  }
}

TEST(AudioProcessingThreaded, ConfigurationHooksAgainstBothStreamThreads) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->DisableHowlingDetect = false;
  rtc::scoped_refptr<AudioProcessing> apm = AudioProcessingBuilder().SetGlobalConfig(global.get()).Create();
  ASSERT_TRUE(apm);
  CountingObserver observer;
  AudioProcessing::Config config = apm->GetConfig();
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = AudioProcessing::Config::NoiseSuppression::kHigh;
  config.voice_detection.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = AudioProcessing::Config::GainController1::kFixedDigital;
  apm->ApplyConfig(config);

  constexpr int kChunks = 400;
  std::atomic<int> capture_failures{0};
  std::atomic<int> render_failures{0};
  std::thread render([&] {
    AudioFrame frame;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
      Fill(&frame, 48000, 2, chunk, 300);
      if (apm->ProcessReverseStream(&frame) != 0) ++render_failures;
    }
  });
  std::thread capture([&] {
    AudioFrame frame;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
      Fill(&frame, chunk < kChunks / 2 ? 48000 : 32000, 1, chunk, 1000);
      apm->set_stream_delay_ms(30);
      if (apm->ProcessStream(&frame) != 0) ++capture_failures;
    }
  });
  std::thread control([&] {
    for (int round = 0; round < 40; ++round) {
      AudioProcessing::Config next = config;
      next.noise_suppression.level = (round % 2) ? AudioProcessing::Config::NoiseSuppression::kModerate
                                                 : AudioProcessing::Config::NoiseSuppression::kHigh;
      next.howling_detector.enabled = (round % 3) != 0;
      apm->ApplyConfig(next);
      apm->EnableHowlingDetect(round % 2 == 0);
      apm->SetHowlingObserver(round % 2 ? &observer : nullptr);
      apm->SetRuntimeSetting(AudioProcessing::RuntimeSetting(
          AudioProcessing::RuntimeSetting::kCaptureCompressionGain, static_cast<float>(round % 10)));
      apm->SetRuntimeSetting(AudioProcessing::RuntimeSetting(AudioProcessing::RuntimeSetting::kPlayoutVolumeChange,
                                                             round));
      global->SignalConfigChanged();
      apm->GetStatistics(true);
      std::this_thread::yield();
    }
  });
  render.join();
  capture.join();
  control.join();
  apm->SetHowlingObserver(nullptr);
  EXPECT_EQ(0, capture_failures.load());
  EXPECT_EQ(0, render_failures.load());
}

}  // namespace
}  // namespace vrtc
