// Long runs of the production configuration at every capture and render
// rate, mono and stereo: no fatal check, and no heap allocation once warmed
// up. Counts allocations by replacing the global operator new in this
// executable.
#include <math.h>
#include <stdlib.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"
#include "test/allocation_counter.h"

namespace vrtc {
namespace {

void Fill(AudioFrame* frame, int rate, size_t channels, int chunk, double frequency, double amplitude) {
  frame->UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    const double t = (chunk * frame->samples_per_channel_ + i / channels) / static_cast<double>(rate);
    data[i] = static_cast<int16_t>(amplitude * sin(2 * M_PI * frequency * t) + (rand() % 200 - 100));
  }
}

// What the voice engine configures, with the SDK's defaults (gain control
// list forced to fixed digital, howling detection off).
AudioProcessing::Config ProductionConfig(AudioProcessing::Config config, bool mobile) {
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = mobile;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = AudioProcessing::Config::NoiseSuppression::kHigh;
  config.voice_detection.enabled = true;
  config.residual_echo_detector.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = AudioProcessing::Config::GainController1::kFixedDigital;
  config.gain_controller1.target_level_dbfs = 15;
  config.gain_controller1.compression_gain_db = 6;
  return config;
}

TEST(AudioProcessingSteadyState, SixtySecondsWithoutAllocation) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->DisableHowlingDetect = true;
  constexpr int kChunks = 6000;  // 60 s
  // Set-up and the filters' first blocks may allocate; after that nothing.
  constexpr int kMeasureFrom = 500;
  constexpr int kMeasureTo = kChunks - 1;
  for (int capture_rate : {16000, 32000, 48000}) {
    for (int render_rate : {16000, 48000}) {
      for (size_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << capture_rate << " " << render_rate << " " << channels);
        rtc::scoped_refptr<AudioProcessing> apm = AudioProcessingBuilder().SetGlobalConfig(global.get()).Create();
        ASSERT_TRUE(apm);
        apm->ApplyConfig(ProductionConfig(apm->GetConfig(), false));
        AudioFrame render;
        AudioFrame capture;
        long allocations = 0;
        for (int chunk = 0; chunk < kChunks; ++chunk) {
          Fill(&render, render_rate, channels, chunk, 440, 8000);
          Fill(&capture, capture_rate, channels, chunk, 440, 2000);
          const bool measure = chunk >= kMeasureFrom && chunk <= kMeasureTo;
          absl::optional<::test::ScopedAllocationCount> count;
          if (measure) count.emplace(&allocations);
          const int render_result = apm->ProcessReverseStream(&render);
          apm->set_stream_delay_ms(40);
          const int capture_result = apm->ProcessStream(&capture);
          count.reset();
          ASSERT_EQ(0, render_result);
          ASSERT_EQ(0, capture_result);
        }
        EXPECT_EQ(0, allocations);
      }
    }
  }
}

}  // namespace
}  // namespace vrtc
