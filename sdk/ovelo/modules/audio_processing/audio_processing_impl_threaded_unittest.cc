// The processing module from its four kinds of callers at once: a capture
// thread, a render thread, and two control threads that post runtime
// settings, mute, apply configurations and attach recorders. Meant for the
// ThreadSanitizer build; in the normal build it checks that every call
// keeps answering.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/test/production_config.h"
#include "modules/audio_processing/test/recording_echo_control.h"

namespace vrtc {
namespace ovelo {
namespace {

using RuntimeSetting = AudioProcessing::RuntimeSetting;

// Each audio thread runs this many 10 ms frames; at 48 kHz that is 480 samples per channel per
// frame, so each thread pushes six seconds of audio.
constexpr int kFrames = 600;

struct Mode {
  bool injected_echo_control;
  bool mobile;
  // The module's own canceller: echo cancellation on, no factory.
  bool own_echo_canceller = false;
};

class OveloAudioProcessingThreadedTest : public ::testing::TestWithParam<Mode> {};

TEST_P(OveloAudioProcessingThreadedTest, AudioAndControlThreadsTogether) {
  const Mode mode = GetParam();
  AudioProcessingBuilder builder;
  builder.config = test::ProductionConfig();
  builder.config.echo_canceller.enabled = mode.injected_echo_control || mode.mobile || mode.own_echo_canceller;
  builder.config.echo_canceller.mobile_mode = mode.mobile;
  if (mode.injected_echo_control) builder.echo_control_factory = std::make_unique<test::RecordingEchoControlFactory>();
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();

  // Counts the audio threads still looping. Both control loops also stop once it reaches zero, so
  // they only overlap live audio and cannot outrun it by much; 20000 and 400 are upper bounds.
  std::atomic<int> audio_threads_running{2};
  std::atomic<int> capture_errors{0};
  std::atomic<int> render_errors{0};

  // Capture uses interleaved stereo int16, in place. Each frame feeds back the level the module
  // recommended last time, as a real caller would. The delay cycles through 0 to 59 ms, and a key
  // press is flagged on every 25th frame.
  std::thread capture([&] {
    const StreamConfig stereo(48000, 2);
    std::vector<int16_t> frame(480 * 2);
    int volume = 100;
    for (int n = 0; n < kFrames; ++n) {
      for (size_t i = 0; i < frame.size(); ++i) {
        // i / 2 gives both samples of an interleaved pair the same value.
        frame[i] = static_cast<int16_t>(3000 * std::sin(0.05 * (n * 480 + i / 2)));
      }
      apm->set_stream_analog_level(volume);
      apm->set_stream_delay_ms(n % 60);
      apm->set_stream_key_pressed(n % 25 == 0);
      const int result = apm->ProcessStream(frame.data(), stereo, stereo, frame.data());
      if (result != AudioProcessing::kNoError) ++capture_errors;
      volume = apm->recommended_stream_analog_level();
    }
    --audio_threads_running;
  });

  // Render uses planar float and processes in place, with both channels carrying the same signal.
  std::thread render([&] {
    std::vector<float> left(480), right(480);
    float* channels[] = {left.data(), right.data()};
    for (int n = 0; n < kFrames; ++n) {
      for (size_t i = 0; i < 480; ++i) left[i] = right[i] = 0.2f * static_cast<float>(std::sin(0.03 * (n * 480 + i)));
      // The render format changes now and then, which re-initialises under
      // both locks from the render side.
      const StreamConfig config(n % 200 < 100 ? 48000 : 32000, 2);
      const int result = apm->ProcessReverseStream(channels, config, config, channels);
      if (result != AudioProcessing::kNoError) ++render_errors;
    }
    --audio_threads_running;
  });

  // Cycles through six actions. Case 3 mutes only when n % 12 == 3, so it alternates between
  // muting (n = 3, 15, ...) and unmuting (n = 9, 21, ...).
  std::thread settings([&] {
    for (int n = 0; n < 20000 && audio_threads_running > 0; ++n) {
      switch (n % 6) {
        case 0:
          apm->PostRuntimeSetting(RuntimeSetting::CreateCapturePreGain(1.0f + (n % 3) * 0.1f));
          break;
        case 1:
          apm->PostRuntimeSetting(RuntimeSetting::CreatePlayoutVolumeChange(n % 255));
          break;
        case 2:
          apm->PostRuntimeSetting(RuntimeSetting::CreateCaptureFixedPostGain(static_cast<float>(n % 4)));
          break;
        case 3:
          apm->set_output_muted(n % 12 == 3);
          break;
        case 4:
          apm->PostRuntimeSetting(RuntimeSetting::CreateCaptureOutputUsedSetting(true));
          break;
        case 5:
          apm->GetStatistics();
          std::this_thread::yield();
          break;
      }
    }
  });

  // Starts from the module's current config, so each ApplyConfig changes only the four fields set
  // below. A recorder is attached at n % 50 == 10 and detached at n % 50 == 30, which keeps one
  // attached for 20 of every 50 iterations while audio runs.
  std::thread configuration([&] {
    AudioProcessing::Config config = apm->GetConfig();
    for (int n = 0; n < 400 && audio_threads_running > 0; ++n) {
      config.noise_suppression.level = static_cast<AudioProcessing::Config::NoiseSuppression::Level>(n % 4);
      config.gain_controller2.fixed_digital.gain_db = static_cast<float>(n % 3);
      config.transient_suppression.enabled = n % 5 != 0;
      config.pipeline.multi_channel_capture = n % 7 == 0;
      apm->ApplyConfig(config);
      apm->PostRuntimeSetting(RuntimeSetting::CreateCompressionGainDb(n % 10));
      if (n % 50 == 10) apm->AttachRecorder(std::make_unique<test::CountingRecorder>(std::make_shared<test::RecorderLog>()));
      if (n % 50 == 30) apm->DetachRecorder();
      std::this_thread::yield();
    }
  });

  // Every thread captures locals by reference, so all four must be joined before the counters are
  // read or go out of scope.
  capture.join();
  render.join();
  settings.join();
  configuration.join();
  // Only the return codes are checked here; outside a race-detecting build, a race can pass
  // unnoticed.
  EXPECT_EQ(capture_errors, 0);
  EXPECT_EQ(render_errors, 0);
}

// Four runs: canceller off, injected factory, mobile mode, and the module's own canceller. The
// first three leave own_echo_canceller at false.
INSTANTIATE_TEST_SUITE_P(EchoModes, OveloAudioProcessingThreadedTest,
                         ::testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true},
                                           Mode{false, false, true}));

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
