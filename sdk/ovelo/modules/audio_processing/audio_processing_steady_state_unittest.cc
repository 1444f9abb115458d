// The production configuration, alone, with the mobile echo controller and
// with an injected echo controller, at 16, 32 and 48 kHz, mono and stereo: no
// heap allocation on the capture or render path once warmed up. Counts
// allocations by replacing the global operator new in this executable.
#include <math.h>
#include <stdlib.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/test/production_config.h"
#include "modules/audio_processing/test/recording_echo_control.h"
#include "test/allocation_counter.h"

namespace vrtc {
namespace ovelo {
namespace {

void FillFrame(AudioFrame* frame, int rate, size_t channels, int chunk, double frequency, double amplitude) {
  frame->UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    const double t = (chunk * frame->samples_per_channel_ + i / channels) / static_cast<double>(rate);
    // A tone bursting on and off every half second, over a little noise.
    const double gate = (chunk / 50) % 2 == 0 ? 1.0 : 0.05;
    data[i] = static_cast<int16_t>(gate * amplitude * sin(2 * M_PI * frequency * t) + (rand() % 200 - 100));
  }
}

enum class EchoMode { kNone, kMobile, kInjected };

TEST(OveloAudioProcessingSteadyState, NoAllocationPerFrame) {
  constexpr int kChunks = 1500;  // 15 s
  // Set-up and the filters' first blocks may allocate; after that nothing.
  constexpr int kMeasureFrom = 500;
  for (EchoMode echo : {EchoMode::kNone, EchoMode::kMobile, EchoMode::kInjected}) {
    for (int rate : {16000, 32000, 48000}) {
      for (size_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "echo " << static_cast<int>(echo) << " rate " << rate << " channels "
                                        << channels);
        AudioProcessingBuilder builder;
        builder.config = test::ProductionConfig();
        builder.config.echo_canceller.enabled = echo != EchoMode::kNone;
        builder.config.echo_canceller.mobile_mode = echo == EchoMode::kMobile;
        if (echo == EchoMode::kInjected) {
          builder.echo_control_factory = std::make_unique<test::RecordingEchoControlFactory>();
        }
        rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
        AudioFrame render;
        AudioFrame capture;
        long allocations = 0;
        int volume = 128;
        for (int chunk = 0; chunk < kChunks; ++chunk) {
          FillFrame(&render, rate, channels, chunk, 440, 8000);
          FillFrame(&capture, rate, channels, chunk, 300, 2000);
          const bool measure = chunk >= kMeasureFrom;
          absl::optional<::test::ScopedAllocationCount> count;
          if (measure) count.emplace(&allocations);
          const int render_result = ProcessReverseAudioFrame(apm.get(), &render);
          apm->set_stream_analog_level(volume);
          apm->set_stream_delay_ms(40);
          apm->set_stream_key_pressed(chunk % 40 == 0);
          const int capture_result = ProcessAudioFrame(apm.get(), &capture);
          volume = apm->recommended_stream_analog_level();
          if (chunk % 100 == 0) apm->PostRuntimeSetting(AudioProcessing::RuntimeSetting::CreatePlayoutVolumeChange(chunk));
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
}  // namespace ovelo
}  // namespace vrtc
