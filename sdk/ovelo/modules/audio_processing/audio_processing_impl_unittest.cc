/*
 * Checks AudioProcessingImpl through its public calls plus two testing hooks: a record of which
 * submodules exist, and a vector of their addresses, where a changed address means the submodule
 * was recreated. Build makes a module from a config and an optional echo control factory, and Impl
 * downcasts it to reach the hooks. PlanarFrame supplies 10 ms float buffers in channel-pointer
 * form, and TrialText holds field trial text for one scope. The tests cover processing-rate
 * choice, submodule recreation on ApplyConfig, bad formats, stream parameters, runtime-setting
 * queues, muting, echo control and its statistics, and recorders.
 */
#include "modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/test/production_config.h"
#include "modules/audio_processing/test/recording_echo_control.h"
#include "platform/android/log.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

using Config = AudioProcessing::Config;
using RuntimeSetting = AudioProcessing::RuntimeSetting;

// A null factory, the default, means no injected echo controller.
rtc::ovelo::scoped_refptr<AudioProcessing> Build(const Config& config,
                                                std::unique_ptr<EchoControlFactory> factory = nullptr) {
  AudioProcessingBuilder builder;
  builder.config = config;
  builder.echo_control_factory = std::move(factory);
  return builder.Create();
}

// The cast is unchecked; these tests rely on builder.Create() returning an AudioProcessingImpl.
AudioProcessingImpl* Impl(const rtc::ovelo::scoped_refptr<AudioProcessing>& apm) {
  return static_cast<AudioProcessingImpl*>(apm.get());
}

// Planar unit-scale audio for one 10 ms frame.
class PlanarFrame {
 public:
  // Each channel holds rate / 100 samples, i.e. 10 ms: 441 at 44100 Hz, 480 at 48000 Hz. The
  // pointers are taken once and stay valid because the channel vectors are never resized.
  PlanarFrame(int rate, size_t channels, float value = 0.0f)
      : samples_(channels, std::vector<float>(static_cast<size_t>(rate / 100), value)) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
  }
  float* const* data() { return pointers_.data(); }
  std::vector<float>& channel(size_t ch) { return samples_[ch]; }
  // The time index continues across frames (frame_index * samples per channel + i), so consecutive
  // frames join without a phase jump. rate must match the rate the frame was built with.
  void FillSine(float amplitude, float frequency_hz, int rate, int frame_index) {
    for (size_t ch = 0; ch < samples_.size(); ++ch) {
      for (size_t i = 0; i < samples_[ch].size(); ++i) {
        const double t = (frame_index * samples_[ch].size() + i) / static_cast<double>(rate);
        samples_[ch][i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency_hz * t));
      }
    }
  }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
};

// Sets the field trial text for the object's lifetime and resets it with nullptr on destruction.
// Passing nullptr therefore leaves the same state the destructor restores.
class TrialText {
 public:
  explicit TrialText(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~TrialText() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Worked cases: 44100 Hz is processed at 48000 Hz. A 48000 Hz stream capped at 32000 Hz is
// processed at 32000 Hz only when noise suppression is on, and only then is a fullband capture
// buffer kept; without suppression it stays at 48000 Hz. 8000 Hz input is raised to 16000 Hz. The
// split rate is 16000 Hz in every row.
TEST(OveloAudioProcessingFormatsTest, ProcessingRateFollowsTheStreams) {
  struct Case {
    int input_rate;
    int output_rate;
    int maximum_internal_rate;
    bool noise_suppression;
    int expected_processing_rate;
    int expected_split_rate;
    bool expected_fullband_buffer;
  };
  const Case cases[] = {
      {44100, 44100, 48000, false, 48000, 16000, false},
      {32000, 32000, 48000, false, 32000, 16000, false},
      {48000, 48000, 32000, true, 32000, 16000, true},
      {48000, 48000, 32000, false, 48000, 16000, false},
      {8000, 8000, 48000, true, 16000, 16000, false},
      {8000, 16000, 48000, false, 16000, 16000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input_rate << " -> " << c.output_rate << " max "
                                    << c.maximum_internal_rate << " ns " << c.noise_suppression);
    Config config;
    config.pipeline.maximum_internal_processing_rate = c.maximum_internal_rate;
    config.noise_suppression.enabled = c.noise_suppression;
    auto apm = Build(config);
    PlanarFrame in(c.input_rate, 1, 0.1f);
    PlanarFrame out(c.output_rate, 1);
    ASSERT_EQ(apm->ProcessStream(in.data(), StreamConfig(c.input_rate, 1), StreamConfig(c.output_rate, 1),
                                 out.data()),
              AudioProcessing::kNoError);
    // processing_sample_rate_hz and proc_sample_rate_hz must agree.
    EXPECT_EQ(apm->processing_sample_rate_hz(), c.expected_processing_rate);
    EXPECT_EQ(apm->proc_sample_rate_hz(), c.expected_processing_rate);
    EXPECT_EQ(apm->split_sample_rate_hz(), c.expected_split_rate);
    EXPECT_EQ(Impl(apm)->submodule_presence_for_testing().capture_fullband_audio, c.expected_fullband_buffer);
  }
}

// Before any frame is processed, every stream format is 16 kHz mono.
TEST(OveloAudioProcessingFormatsTest, ConstructionLeavesEveryStreamAt16kHzMono) {
  auto apm = Build(Config());
  EXPECT_EQ(apm->processing_sample_rate_hz(), 16000);
  EXPECT_EQ(apm->num_input_channels(), 1u);
  EXPECT_EQ(apm->num_output_channels(), 1u);
  EXPECT_EQ(apm->num_render_channels(), 1u);
  EXPECT_EQ(apm->num_processing_channels(), 1u);
}

// Index 2 of the address vector is gain controller 2. Changing only its fixed gain must rebuild
// that entry and leave every other address unchanged.
TEST(OveloAudioProcessingApplyConfigTest, Gc2GainChangeRecreatesOnlyGc2) {
  Config config;
  config.gain_controller2.enabled = true;
  config.noise_suppression.enabled = true;
  config.high_pass_filter.enabled = true;
  auto apm = Build(config);
  const std::vector<const void*> before = Impl(apm)->submodule_addresses_for_testing();
  config.gain_controller2.fixed_digital.gain_db = 6.0f;
  apm->ApplyConfig(config);
  const std::vector<const void*> after = Impl(apm)->submodule_addresses_for_testing();
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 2) {
      EXPECT_NE(before[i], after[i]);  // gain controller 2
    } else {
      EXPECT_EQ(before[i], after[i]);
    }
  }
  EXPECT_EQ(apm->GetConfig().gain_controller2.fixed_digital.gain_db, 6.0f);
}

// Only three entries are checked: index 2 (gain controller 2), 10 (capture buffer) and 11 (render
// buffer). Each must be rebuilt after multi_channel_render changes.
TEST(OveloAudioProcessingApplyConfigTest, MultiChannelRenderChangeReinitialisesEverything) {
  Config config;
  config.gain_controller2.enabled = true;
  auto apm = Build(config);
  const std::vector<const void*> before = Impl(apm)->submodule_addresses_for_testing();
  config.pipeline.multi_channel_render = true;
  apm->ApplyConfig(config);
  const std::vector<const void*> after = Impl(apm)->submodule_addresses_for_testing();
  EXPECT_NE(before[2], after[2]);    // gain controller 2
  EXPECT_NE(before[10], after[10]);  // capture buffer
  EXPECT_NE(before[11], after[11]);  // render buffer
}

// The log threshold is process-wide, so it is raised for the capture and reset to LS_NONE at the
// end.
TEST(OveloAudioProcessingApplyConfigTest, InvalidGc2ConfigFallsBackToDefaults) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  auto apm = Build(Config());
  Config config;
  config.gain_controller2.enabled = true;
  // A negative fixed gain is rejected. The whole GC2 config is replaced by defaults, whose enabled
  // flag leaves the submodule absent.
  config.gain_controller2.fixed_digital.gain_db = -5.0f;
  apm->ApplyConfig(config);
  EXPECT_EQ(apm->GetConfig().gain_controller2, Config::GainController2());
  EXPECT_FALSE(Impl(apm)->submodule_presence_for_testing().gain_controller2);
  bool logged = false;
  for (const auto& entry : log.entries()) {
    logged |= entry.text.find("Invalid Gain Controller 2 config; using the default config.") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

// With this trial, a GC1-only config yields GC2 with input volume control instead of the GC1 gain
// control and its manager.
TEST(OveloAudioProcessingApplyConfigTest, Gc2TrialSwitchesTheModuleOver) {
  TrialText trial("VRTC-Audio-GainController2/Enabled/");
  Config config;
  config.gain_controller1.enabled = true;
  auto apm = Build(config);
  const AudioProcessingImpl::SubmodulePresence presence = Impl(apm)->submodule_presence_for_testing();
  EXPECT_FALSE(presence.gain_control);
  EXPECT_FALSE(presence.agc_manager);
  EXPECT_TRUE(presence.gain_controller2);
  EXPECT_TRUE(apm->GetConfig().gain_controller2.input_volume_control.enabled);
}

// Setting only gain_controller1.enabled also creates the analog manager. Turning analog control
// off later keeps the gain control but removes the manager.
TEST(OveloAudioProcessingApplyConfigTest, AnalogGainControlRunsTheManager) {
  Config config;
  config.gain_controller1.enabled = true;
  auto apm = Build(config);
  AudioProcessingImpl::SubmodulePresence presence = Impl(apm)->submodule_presence_for_testing();
  EXPECT_TRUE(presence.gain_control);
  EXPECT_TRUE(presence.agc_manager);
  config.gain_controller1.analog_gain_controller.enabled = false;
  apm->ApplyConfig(config);
  presence = Impl(apm)->submodule_presence_for_testing();
  EXPECT_TRUE(presence.gain_control);
  EXPECT_FALSE(presence.agc_manager);
}

// Every listed stage is present except the voice activity detector, and the adaptive digital
// headroom is 8 dB.
TEST(OveloAudioProcessingApplyConfigTest, ProductionConfigRunsEveryStage) {
  auto apm = Build(test::ProductionConfig());
  const AudioProcessingImpl::SubmodulePresence presence = Impl(apm)->submodule_presence_for_testing();
  EXPECT_TRUE(presence.high_pass_filter);
  EXPECT_TRUE(presence.noise_suppressor);
  EXPECT_TRUE(presence.transient_suppressor);
  EXPECT_TRUE(presence.gain_control);
  EXPECT_TRUE(presence.agc_manager);
  EXPECT_TRUE(presence.gain_controller2);
  EXPECT_TRUE(presence.capture_levels_adjuster);
  EXPECT_FALSE(presence.voice_activity_detector);
  EXPECT_EQ(apm->GetConfig().gain_controller2.adaptive_digital.headroom_db, 8.0f);
}

// expected_output says what ProcessStream must leave in the output. kUntouched: the 555 sentinel
// is left (checked only when an error is expected). kSilence: exactly frames * channels zeros,
// with the next sample still 555. kChannel0: every output channel carries input channel 0. kCopy:
// output equals input. For example, 3 channels in and 2 out gives kBadNumberChannelsError with
// channel 0 copied, and 400000 Hz in with 48000 Hz out gives 480 zeros.
TEST(OveloAudioProcessingFormatErrorsTest, UnsupportedFormatsAnswerAndFillTheOutput) {
  struct Case {
    StreamConfig input;
    StreamConfig output;
    int expected_error;
    enum { kUntouched, kSilence, kChannel0, kCopy } expected_output;
  };
  const Case cases[] = {
      {StreamConfig(16000, 3), StreamConfig(16000, 2), AudioProcessing::kBadNumberChannelsError, Case::kChannel0},
      {StreamConfig(8000, 1), StreamConfig(16000, 1), AudioProcessing::kNoError, Case::kUntouched},
      {StreamConfig(400000, 1), StreamConfig(400000, 1), AudioProcessing::kBadSampleRateError, Case::kCopy},
      {StreamConfig(400000, 1), StreamConfig(48000, 1), AudioProcessing::kBadSampleRateError, Case::kSilence},
      {StreamConfig(16000, 1), StreamConfig(-1, 1), AudioProcessing::kBadSampleRateError, Case::kUntouched},
      {StreamConfig(16000, 0), StreamConfig(16000, 1), AudioProcessing::kBadNumberChannelsError, Case::kSilence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input.sample_rate_hz() << "/" << c.input.num_channels() << " -> "
                                    << c.output.sample_rate_hz() << "/" << c.output.num_channels());
    auto apm = Build(Config());
    // Sized for the largest case: 4000 frames (400 kHz for 10 ms) of up to three channels.
    std::vector<int16_t> input(4000 * 3);
    // Every sample with i % 3 == 0 is 1000 and the rest are small negatives. Channel 0 of the
    // 3-channel input is therefore always 1000, which keeps the channel-0 case distinguishable
    // from a plain copy.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i % 3 == 0 ? 1000 : -7 - i % 5);
    std::vector<int16_t> output(4000 * 3, 555);
    EXPECT_EQ(apm->ProcessStream(input.data(), c.input, c.output, output.data()), c.expected_error);
    const size_t out_channels = c.output.num_channels();
    const size_t out_frames = c.output.num_frames();
    switch (c.expected_output) {
      case Case::kUntouched:
        if (c.expected_error != AudioProcessing::kNoError) {
          EXPECT_EQ(output[0], 555);
        }
        break;
      case Case::kSilence:
        for (size_t i = 0; i < out_frames * out_channels; ++i) ASSERT_EQ(output[i], 0) << i;
        // The first sample past the expected length must still hold the sentinel, showing nothing
        // was written beyond it.
        EXPECT_EQ(output[out_frames * out_channels], 555);
        break;
      case Case::kChannel0:
        for (size_t i = 0; i < out_frames; ++i) {
          for (size_t ch = 0; ch < out_channels; ++ch) {
            // The input index uses the input channel count (3), the output index the output count
            // (2).
            ASSERT_EQ(output[i * out_channels + ch], input[i * c.input.num_channels()]);
          }
        }
        break;
      case Case::kCopy:
        for (size_t i = 0; i < out_frames * out_channels; ++i) ASSERT_EQ(output[i], input[i]) << i;
        break;
    }
  }
}

// The delay range is 0 to 500 ms. Values outside it return a warning but are still clamped and
// stored: -5 becomes 0 and 600 becomes 500. Exactly 500 is accepted without a warning.
TEST(OveloAudioProcessingStreamTest, DelayIsClampedIntoRange) {
  auto apm = Build(Config());
  EXPECT_EQ(apm->set_stream_delay_ms(-5), AudioProcessing::kBadStreamParameterWarning);
  EXPECT_EQ(apm->stream_delay_ms(), 0);
  EXPECT_EQ(apm->set_stream_delay_ms(600), AudioProcessing::kBadStreamParameterWarning);
  EXPECT_EQ(apm->stream_delay_ms(), 500);
  EXPECT_EQ(apm->set_stream_delay_ms(500), AudioProcessing::kNoError);
  EXPECT_EQ(apm->stream_delay_ms(), 500);
}

// In mobile mode each capture frame needs its own set_stream_delay_ms. The setting is consumed by
// one frame, so the third call fails again.
TEST(OveloAudioProcessingStreamTest, MobileModeNeedsADelayEveryFrame) {
  Config config;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = true;
  auto apm = Build(config);
  EXPECT_TRUE(Impl(apm)->submodule_presence_for_testing().echo_control_mobile);
  std::vector<int16_t> frame(160, 100);
  const StreamConfig mono(16000, 1);
  EXPECT_EQ(apm->ProcessReverseStream(frame.data(), mono, mono, frame.data()), AudioProcessing::kNoError);
  EXPECT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), AudioProcessing::kStreamParameterNotSetError);
  apm->set_stream_delay_ms(40);
  EXPECT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), AudioProcessing::kNoError);
  EXPECT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), AudioProcessing::kStreamParameterNotSetError);
}

TEST(OveloAudioProcessingStreamTest, FullSettingQueueRefusesAndAFrameRestoresOutputUse) {
  auto factory = std::make_unique<test::RecordingEchoControlFactory>();
  const auto log = factory->log();
  auto apm = Build(Config(), std::move(factory));
  // One output-used setting plus 99 pre-gains fill the capture queue at 100 entries, so the 101st
  // post is refused.
  ASSERT_TRUE(apm->PostRuntimeSetting(RuntimeSetting::CreateCaptureOutputUsedSetting(false)));
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(apm->PostRuntimeSetting(RuntimeSetting::CreateCapturePreGain(1.5f)));
  EXPECT_FALSE(apm->PostRuntimeSetting(RuntimeSetting::CreateCapturePreGain(1.5f)));
  // Types no queue takes are accepted and dropped.
  EXPECT_TRUE(apm->PostRuntimeSetting(RuntimeSetting()));
  // Type 9 is posted through the raw constructor; like the default setting, it is accepted without
  // being queued.
  EXPECT_TRUE(apm->PostRuntimeSetting(RuntimeSetting::CreateWithRawType(9, 1.0f)));

  PlanarFrame frame(16000, 1, 0.25f);
  ASSERT_EQ(apm->ProcessStream(frame.data(), StreamConfig(16000, 1), StreamConfig(16000, 1), frame.data()),
            AudioProcessing::kNoError);
  // The only output-used setting posted said false, yet after the overflow and one frame the
  // controller sees output as used. The frame also drains the queue, so posting succeeds again.
  EXPECT_TRUE(log->last_output_used);
  EXPECT_TRUE(apm->PostRuntimeSetting(RuntimeSetting::CreateCapturePreGain(1.5f)));
}

TEST(OveloAudioProcessingStreamTest, PlayoutVolumeGoesToBothQueues) {
  auto apm = Build(Config());
  // Each playout volume change is queued for both capture and render, so 100 of them fill both
  // queues.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(apm->PostRuntimeSetting(RuntimeSetting::CreatePlayoutVolumeChange(i)));
  // Both queues are full now; a render-only setting finds its queue full too.
  EXPECT_FALSE(apm->PostRuntimeSetting(RuntimeSetting::CreatePlayoutVolumeChange(1)));
  EXPECT_FALSE(apm->PostRuntimeSetting(RuntimeSetting::CreateCustomRenderSetting(1.0f)));
}

// Without a trial, a frame processed while muted makes the first frame after unmuting silent. With
// no muted frame, or with the kill-switch trial, that frame passes through. Either way the second
// frame passes through. Sample 80 is mid-frame, and the default config leaves 0.25 unchanged.
TEST(OveloAudioProcessingStreamTest, FirstFrameAfterUnmutingIsSilent) {
  struct Case {
    const char* trial;
    bool frame_while_muted;
    bool expect_silence;
  };
  const Case cases[] = {
      {nullptr, true, true},
      {nullptr, false, false},
      {"VRTC-MutedStateKillSwitch/Enabled/", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.trial ? c.trial : "no trial") << " " << c.frame_while_muted);
    TrialText trial(c.trial);
    auto apm = Build(Config());
    const StreamConfig mono(16000, 1);
    PlanarFrame in(16000, 1, 0.25f);
    PlanarFrame out(16000, 1);
    ASSERT_EQ(apm->ProcessStream(in.data(), mono, mono, out.data()), 0);
    apm->set_output_muted(true);
    if (c.frame_while_muted) {
      ASSERT_EQ(apm->ProcessStream(in.data(), mono, mono, out.data()), 0);
    }
    // Announces that output will no longer be muted.
    apm->set_output_will_be_muted(false);
    ASSERT_EQ(apm->ProcessStream(in.data(), mono, mono, out.data()), 0);
    EXPECT_EQ(out.channel(0)[80], c.expect_silence ? 0.0f : 0.25f);
    ASSERT_EQ(apm->ProcessStream(in.data(), mono, mono, out.data()), 0);
    EXPECT_EQ(out.channel(0)[80], 0.25f);
  }
}

// Before any frame, the recommendation is 255 and exactly one error is logged. After a frame at
// level 100 with no gain controller, the recommendation is the applied level.
TEST(OveloAudioProcessingStreamTest, RecommendedVolumeFallsBackToTheAppliedOne) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  auto apm = Build(Config());
  EXPECT_EQ(apm->recommended_stream_analog_level(), 255);
  EXPECT_EQ(log.entries().size(), 1u);
  apm->set_stream_analog_level(100);
  PlanarFrame frame(16000, 1, 0.1f);
  ASSERT_EQ(apm->ProcessStream(frame.data(), StreamConfig(16000, 1), StreamConfig(16000, 1), frame.data()), 0);
  EXPECT_EQ(apm->recommended_stream_analog_level(), 100);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

// With an injected controller, stereo capture is processed as one channel: the factory is asked
// for 48000 Hz and one capture channel, and sees the 30 ms stream delay.
TEST(OveloAudioProcessingStreamTest, EchoControllerRunsStereoCaptureInMono) {
  auto factory = std::make_unique<test::RecordingEchoControlFactory>();
  const auto log = factory->log();
  auto apm = Build(Config(), std::move(factory));
  const StreamConfig stereo(48000, 2);
  PlanarFrame render(48000, 2, 0.2f);
  ASSERT_EQ(apm->ProcessReverseStream(render.data(), stereo, stereo, render.data()), 0);
  PlanarFrame in(48000, 2);
  in.FillSine(0.3f, 440.0f, 48000, 0);
  // Channel 1 is the negation of channel 0, so the inputs differ everywhere, yet both output
  // channels must match.
  for (float& sample : in.channel(1)) sample = -sample;
  PlanarFrame out(48000, 2);
  apm->set_stream_delay_ms(30);
  ASSERT_EQ(apm->ProcessStream(in.data(), stereo, stereo, out.data()), 0);
  EXPECT_EQ(apm->num_processing_channels(), 1u);
  EXPECT_EQ(log->capture_channels_seen, 1u);
  EXPECT_EQ(log->last_create_rate, 48000);
  EXPECT_EQ(log->last_create_capture_channels, 1);
  EXPECT_EQ(log->reported_delay_ms, 30);
  EXPECT_GE(log->render_frames, 1);
  EXPECT_EQ(out.channel(0), out.channel(1));

  const AudioProcessingStats stats = apm->GetStatistics();
  // These are the injected controller's figures. delay_ms of 40 differs from the 30 ms set above.
  EXPECT_EQ(stats.echo_return_loss, 12.5);
  EXPECT_EQ(stats.echo_return_loss_enhancement, 3.25);
  EXPECT_EQ(stats.delay_ms, 40);
  EXPECT_FALSE(stats.voice_detected);
}

// Without a factory, enabling the canceller builds the module's own EchoCanceller3 at address
// index 5, with the default config's refined filter length and one processing channel.
TEST(OveloAudioProcessingStreamTest, EchoCancellerWithoutAFactoryIsTheEnginesOwn) {
  Config config;
  config.echo_canceller.enabled = true;
  config.echo_canceller.export_linear_output = true;
  auto apm = Build(config);
  const StreamConfig stereo(48000, 2);
  PlanarFrame render(48000, 2, 0.2f);
  ASSERT_EQ(apm->ProcessReverseStream(render.data(), stereo, stereo, render.data()), 0);
  PlanarFrame in(48000, 2);
  in.FillSine(0.3f, 440.0f, 48000, 0);
  PlanarFrame out(48000, 2);
  ASSERT_EQ(apm->ProcessStream(in.data(), stereo, stereo, out.data()), 0);
  EXPECT_TRUE(Impl(apm)->submodule_presence_for_testing().echo_controller);
  const auto* canceller =
      static_cast<const EchoCanceller3*>(Impl(apm)->submodule_addresses_for_testing()[5]);
  ASSERT_NE(canceller, nullptr);
  EXPECT_EQ(canceller->config().filter.refined.length_blocks,
            EchoCanceller3Config().filter.refined.length_blocks);
  // One processing channel, as with an injected controller.
  EXPECT_EQ(apm->num_processing_channels(), 1u);
  EXPECT_EQ(out.channel(0), out.channel(1));
  // One channel of 160 samples per frame.
  std::array<float, 160> linear[1];
  EXPECT_TRUE(apm->GetLinearEchoOutput(linear));
}

// A deterministic broadband far end (uniform noise from a fixed LCG).
std::vector<int16_t> FarEndNoise(size_t samples, uint32_t seed) {
  // Same seed, same sequence. The seed is a by-value copy, so the caller's value is untouched.
  std::vector<int16_t> noise(samples);
  for (int16_t& sample : noise) {
    seed = seed * 1664525u + 1013904223u;
    // seed >> 16 lies in 0..65535; % 8000 - 4000 maps it to -4000..3999.
    sample = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 8000 - 4000);
  }
  return noise;
}

// Mean square of x over [begin, end); requires end > begin.
double PowerOfRange(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum / static_cast<double>(end - begin);
}

TEST(OveloAudioProcessingStreamTest, EchoCancellerWithoutAFactoryRemovesAnEcho) {
  // The microphone hears only the loudspeaker: the far end 30 ms late at
  // half its level. After 2 s of convergence the output must be far below
  // the microphone.
  constexpr int kRate = 16000;
  // 160 samples per frame. The echo delay is 30 * 16000 / 1000 = 480 samples, and the run is 80000
  // samples.
  constexpr size_t kFrame = kRate / 100;
  constexpr size_t kEchoDelay = 30 * kRate / 1000;
  constexpr size_t kSeconds = 5;
  Config config;
  config.echo_canceller.enabled = true;
  auto apm = Build(config);
  const std::vector<int16_t> far = FarEndNoise(kSeconds * kRate, 7);
  std::vector<int16_t> mic(far.size(), 0);
  // The first 480 microphone samples stay zero; after that, each sample is half the far-end value
  // from 480 samples earlier.
  for (size_t i = kEchoDelay; i < far.size(); ++i) mic[i] = static_cast<int16_t>(far[i - kEchoDelay] / 2);
  std::vector<int16_t> out(far.size());
  const StreamConfig mono(kRate, 1);
  for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
    std::vector<int16_t> render(far.begin() + at, far.begin() + at + kFrame);
    ASSERT_EQ(apm->ProcessReverseStream(render.data(), mono, mono, render.data()), 0);
    // The reported delay is 0, not the 30 ms present in the signal.
    apm->set_stream_delay_ms(0);
    ASSERT_EQ(apm->ProcessStream(&mic[at], mono, mono, &out[at]), 0);
  }
  // Skips the first 32000 samples. 20 dB means the output power is at most a hundredth of the
  // microphone's; the 1e-9 floor keeps the ratio finite if the output is silent.
  const size_t from = 2 * kRate;
  const double erle_db = 10 * std::log10(PowerOfRange(mic, from, mic.size()) /
                                         std::max(PowerOfRange(out, from, out.size()), 1e-9));
  EXPECT_GE(erle_db, 20.0);
  const AudioProcessingStats stats = apm->GetStatistics();
  EXPECT_TRUE(stats.echo_return_loss.has_value());
  EXPECT_TRUE(stats.echo_return_loss_enhancement.has_value());
  EXPECT_TRUE(stats.delay_ms.has_value());
}

TEST(OveloAudioProcessingStreamTest, StatisticsReadEveryFrameCarryTheCancellersDelay) {
  // The far end 30 ms late in the microphone. The module hands on one
  // statistics record between two reads and keeps the older one while
  // unread: a reader polling every frame sees the canceller's current
  // alignment (the path's delay less its 2 ms headroom, in 4 ms blocks),
  // one reading only at the end sees the first frame's record.
  constexpr int kRate = 16000;
  constexpr size_t kFrame = kRate / 100;
  constexpr int kPathDelayMs = 30;
  // 30 ms at 16 kHz is 480 samples.
  constexpr size_t kPathDelay = kPathDelayMs * kRate / 1000;
  Config config;
  config.echo_canceller.enabled = true;
  auto polled = Build(config);
  auto read_once = Build(config);
  const std::vector<int16_t> far = FarEndNoise(4 * kRate, 11);
  std::vector<int16_t> mic(far.size(), 0);
  for (size_t i = kPathDelay; i < far.size(); ++i) mic[i] = static_cast<int16_t>(far[i - kPathDelay] / 2);
  const StreamConfig mono(kRate, 1);
  absl::optional<int> first_delay;
  AudioProcessingStats latest;
  for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
    // Both modules get identical render and capture frames. Only polled is read inside the loop.
    for (AudioProcessing* apm : {polled.get(), read_once.get()}) {
      std::vector<int16_t> render(far.begin() + at, far.begin() + at + kFrame);
      std::vector<int16_t> capture(mic.begin() + at, mic.begin() + at + kFrame);
      ASSERT_EQ(apm->ProcessReverseStream(render.data(), mono, mono, render.data()), 0);
      ASSERT_EQ(apm->ProcessStream(capture.data(), mono, mono, capture.data()), 0);
    }
    latest = polled->GetStatistics();
    if (at == 0) first_delay = latest.delay_ms;
  }
  ASSERT_TRUE(latest.delay_ms.has_value());
  EXPECT_NEAR(*latest.delay_ms, kPathDelayMs, 8);
  ASSERT_TRUE(first_delay.has_value());
  // Never read until now, read_once still holds the record from the first frame.
  EXPECT_EQ(read_once->GetStatistics().delay_ms, first_delay);
  // The record taken, the next frame's is the current one.
  std::vector<int16_t> render(far.end() - kFrame, far.end());
  std::vector<int16_t> capture(mic.end() - kFrame, mic.end());
  ASSERT_EQ(read_once->ProcessReverseStream(render.data(), mono, mono, render.data()), 0);
  ASSERT_EQ(read_once->ProcessStream(capture.data(), mono, mono, capture.data()), 0);
  const absl::optional<int> caught_up = read_once->GetStatistics().delay_ms;
  ASSERT_TRUE(caught_up.has_value());
  EXPECT_NEAR(*caught_up, kPathDelayMs, 8);
}

TEST(OveloAudioProcessingStreamTest, MultichannelEchoSettingsFollowTheKillSwitch) {
  // Persistently different render channels turn the canceller multichannel;
  // it then runs the multichannel record unless the kill switch is set.
  struct Case {
    const char* trial;
    bool multichannel_settings;
  };
  const Case cases[] = {
      {"", true},
      {"VRTC-Aec3SetupSpecificDefaultConfigDefaultsKillSwitch/Enabled/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trial);
    TrialText trial(c.trial);
    Config config;
    config.echo_canceller.enabled = true;
    config.pipeline.multi_channel_render = true;
    auto apm = Build(config);
    const StreamConfig stereo(16000, 2);
    const StreamConfig mono(16000, 1);
    // Different seeds keep left and right persistently different. Capture hears only a quarter of
    // the left channel.
    const std::vector<int16_t> left = FarEndNoise(16000 * 3, 1);
    const std::vector<int16_t> right = FarEndNoise(16000 * 3, 2);
    std::vector<int16_t> render(320);
    std::vector<int16_t> capture(160);
    for (size_t at = 0; at + 160 <= left.size(); at += 160) {
      for (size_t i = 0; i < 160; ++i) {
        render[2 * i] = left[at + i];
        render[2 * i + 1] = right[at + i];
        capture[i] = static_cast<int16_t>(left[at + i] / 4);
      }
      ASSERT_EQ(apm->ProcessReverseStream(render.data(), stereo, stereo, render.data()), 0);
      ASSERT_EQ(apm->ProcessStream(capture.data(), mono, mono, capture.data()), 0);
    }
    // Index 5 of the address vector is the canceller; only two fields of its active config are
    // compared.
    const auto* canceller =
        static_cast<const EchoCanceller3*>(Impl(apm)->submodule_addresses_for_testing()[5]);
    ASSERT_NE(canceller, nullptr);
    EXPECT_EQ(canceller->num_processed_render_channels(), 2u);
    const EchoCanceller3Config expected =
        c.multichannel_settings ? EchoCanceller3::MultichannelDefaultConfig() : EchoCanceller3Config();
    EXPECT_EQ(canceller->active_config().filter.coarse.length_blocks, expected.filter.coarse.length_blocks);
    EXPECT_EQ(canceller->active_config().suppressor.normal_tuning.max_inc_factor,
              expected.suppressor.normal_tuning.max_inc_factor);
  }
}

TEST(OveloAudioProcessingStreamTest, LinearEchoOutputNeedsAViewForEveryChannel) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  Config config;
  config.echo_canceller.enabled = true;
  config.echo_canceller.export_linear_output = true;
  auto apm = Build(config, std::make_unique<test::RecordingEchoControlFactory>());
  PlanarFrame frame(16000, 1, 0.1f);
  ASSERT_EQ(apm->ProcessStream(frame.data(), StreamConfig(16000, 1), StreamConfig(16000, 1), frame.data()), 0);
  std::array<float, 160> linear[1];
  // The value read back, 0.5, is whatever the injected controller writes.
  EXPECT_TRUE(apm->GetLinearEchoOutput(linear));
  EXPECT_EQ(linear[0][0], 0.5f);
  EXPECT_TRUE(apm->GetLinearAecOutput(linear));
  // An empty view is refused and logs the one error counted below.
  EXPECT_FALSE(apm->GetLinearEchoOutput(rtc::ArrayView<std::array<float, 160>>()));
  EXPECT_EQ(log.entries().size(), 1u);

  auto without = Build(Config());
  // Without an echo canceller there is no linear output.
  EXPECT_FALSE(without->GetLinearEchoOutput(linear));
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

// Default config: no stage can alter the signal, so the int16 output buffer keeps its sentinel 7.
// A high-pass filter makes the module write it.
TEST(OveloAudioProcessingStreamTest, Int16OutputIsWrittenOnlyWhenAStageCanChangeIt) {
  auto idle = Build(Config());
  std::vector<int16_t> in(160, 1234);
  std::vector<int16_t> out(160, 7);
  const StreamConfig mono(16000, 1);
  ASSERT_EQ(idle->ProcessStream(in.data(), mono, mono, out.data()), 0);
  EXPECT_EQ(out[0], 7);

  Config config;
  config.high_pass_filter.enabled = true;
  auto filtering = Build(config);
  ASSERT_EQ(filtering->ProcessStream(in.data(), mono, mono, out.data()), 0);
  EXPECT_NE(out[0], 7);
}

// The frame helpers reject 44100 Hz, although ProcessStream accepts it in the first test. A null
// module gives kNullPointerError and zero channels gives kBadNumberChannelsError.
TEST(OveloAudioProcessingStreamTest, FrameHelpersCheckTheirArguments) {
  auto apm = Build(Config());
  AudioFrame frame;
  frame.sample_rate_hz_ = 44100;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = 441;
  EXPECT_EQ(ProcessAudioFrame(nullptr, &frame), AudioProcessing::kNullPointerError);
  EXPECT_EQ(ProcessReverseAudioFrame(apm.get(), &frame), AudioProcessing::kBadSampleRateError);
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 0;
  EXPECT_EQ(ProcessReverseAudioFrame(apm.get(), &frame), AudioProcessing::kBadNumberChannelsError);
  frame.num_channels_ = 1;
  EXPECT_EQ(ProcessReverseAudioFrame(apm.get(), &frame), AudioProcessing::kNoError);
  EXPECT_EQ(ProcessAudioFrame(apm.get(), &frame), AudioProcessing::kNoError);
}

// Counts what the module hands an injected echo detector.
class CountingEchoDetector : public EchoDetector {
 public:
  // Only the rates are kept; channel counts are ignored.
  void Initialize(int capture_sample_rate_hz, int /*num_capture_channels*/, int render_sample_rate_hz,
                  int /*num_render_channels*/) override {
    capture_rate = capture_sample_rate_hz;
    render_rate = render_sample_rate_hz;
  }
  void AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) override {
    ++render_frames;
    // Holds only the latest render frame's size.
    render_samples = render_audio.size();
  }
  void AnalyzeCaptureAudio(rtc::ArrayView<const float> /*capture_audio*/) override { ++capture_frames; }
  // Reported back through GetStatistics as the residual echo likelihood and its recent maximum.
  Metrics GetMetrics() const override { return {0.25, 0.5}; }

  int capture_rate = 0;
  int render_rate = 0;
  int render_frames = 0;
  size_t render_samples = 0;
  int capture_frames = 0;
};

TEST(OveloAudioProcessingStreamTest, EchoDetectorGetsEveryRenderFrameThroughAFullQueue) {
  // The test keeps its own reference so it can read the counters after handing the detector to the
  // builder.
  auto detector = rtc::ovelo::scoped_refptr<CountingEchoDetector>(
      new rtc::ovelo::RefCountedObject<CountingEchoDetector>());
  AudioProcessingBuilder builder;
  builder.echo_detector = detector;
  auto apm = builder.Create();
  const StreamConfig mono48(48000, 1);
  PlanarFrame render(48000, 1, 0.2f);
  PlanarFrame capture(48000, 1, 0.1f);
  // Settle the formats first: a format change empties the queues.
  ASSERT_EQ(apm->ProcessStream(capture.data(), mono48, mono48, capture.data()), 0);
  ASSERT_EQ(apm->ProcessReverseStream(render.data(), mono48, mono48, render.data()), 0);
  ASSERT_EQ(apm->ProcessStream(capture.data(), mono48, mono48, capture.data()), 0);
  // Capture, render, capture: one render frame has reached the detector.
  ASSERT_EQ(detector->render_frames, 1);
  // More render frames than the queue holds before any capture frame: the
  // render side empties it into the detector itself.
  for (int n = 0; n < 150; ++n) {
    ASSERT_EQ(apm->ProcessReverseStream(render.data(), mono48, mono48, render.data()), 0);
  }
  ASSERT_EQ(apm->ProcessStream(capture.data(), mono48, mono48, capture.data()), 0);
  // 1 + 150 render frames, so none were lost even though 150 exceed the queue. The three capture
  // frames each reached the detector, and 480 samples is 10 ms of 48 kHz mono.
  EXPECT_EQ(detector->render_frames, 151);
  EXPECT_EQ(detector->render_samples, 480u);
  EXPECT_EQ(detector->capture_frames, 3);
  EXPECT_EQ(detector->capture_rate, 48000);
  EXPECT_EQ(detector->render_rate, 48000);
  const AudioProcessingStats stats = apm->GetStatistics();
  EXPECT_EQ(stats.residual_echo_likelihood, 0.25);
  EXPECT_EQ(stats.residual_echo_likelihood_recent_max, 0.5);
}

// Frames 3, 13, 23, 33 and 43 carry a NaN and two infinities; every sample of every in-place
// output must be finite.
TEST(OveloAudioProcessingStreamTest, NonFiniteSamplesLeaveTheOutputFinite) {
  auto apm = Build(test::ProductionConfig());
  const StreamConfig stereo(48000, 2);
  for (int n = 0; n < 50; ++n) {
    PlanarFrame frame(48000, 2);
    frame.FillSine(0.5f, 300.0f, 48000, n);
    if (n % 10 == 3) {
      frame.channel(0)[7] = std::numeric_limits<float>::quiet_NaN();
      frame.channel(1)[9] = std::numeric_limits<float>::infinity();
      frame.channel(0)[200] = -std::numeric_limits<float>::infinity();
    }
    ASSERT_EQ(apm->ProcessStream(frame.data(), stereo, stereo, frame.data()), 0);
    for (size_t ch = 0; ch < 2; ++ch) {
      for (float sample : frame.channel(ch)) ASSERT_TRUE(std::isfinite(sample)) << "frame " << n;
    }
  }
}

TEST(OveloAudioProcessingRecorderTest, ConfigRecordIsWrittenOnChangesOnly) {
  auto apm = Build(Config());
  // A max size of -1 with no task queue attaches nothing; the FILE* overload does the same.
  EXPECT_FALSE(apm->CreateAndAttachRecorder("/tmp/never", -1, nullptr));
  EXPECT_FALSE(apm->CreateAndAttachAecDump(static_cast<FILE*>(nullptr), -1, nullptr));

  auto first_log = std::make_shared<test::RecorderLog>();
  // Attaching writes one config and one init message at once.
  apm->AttachRecorder(std::make_unique<test::CountingRecorder>(first_log));
  EXPECT_EQ(first_log->configs, 1);
  EXPECT_EQ(first_log->init_messages, 1);

  const StreamConfig mono(16000, 1);
  std::vector<int16_t> frame(160, 300);
  // Each capture frame records input, output, a message and a state, but no further config while
  // the config is unchanged.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), 0);
  EXPECT_EQ(first_log->configs, 1);
  EXPECT_EQ(first_log->capture_inputs, 3);
  EXPECT_EQ(first_log->capture_outputs, 3);
  EXPECT_EQ(first_log->capture_messages, 3);
  EXPECT_EQ(first_log->states, 3);

  Config config;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = Config::NoiseSuppression::kHigh;
  apm->ApplyConfig(config);
  ASSERT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), 0);
  // A config is written only on the first frame after a change; kHigh is recorded as level 2.
  EXPECT_EQ(first_log->configs, 2);
  {
    // The log's fields are read under its own mutex.
    std::lock_guard<std::mutex> lock(first_log->mutex);
    EXPECT_TRUE(first_log->last_config.noise_suppression_enabled);
    EXPECT_EQ(first_log->last_config.noise_suppression_level, 2);
  }
  ASSERT_EQ(apm->ProcessReverseStream(frame.data(), mono, mono, frame.data()), 0);
  EXPECT_EQ(first_log->render_messages, 1);
  apm->PostRuntimeSetting(RuntimeSetting::CreatePlayoutVolumeChange(3));
  ASSERT_EQ(apm->ProcessStream(frame.data(), mono, mono, frame.data()), 0);
  // The playout volume change is recorded when the next capture frame drains it.
  EXPECT_EQ(first_log->runtime_settings, 1);

  auto second_log = std::make_shared<test::RecorderLog>();
  // Attaching a second recorder destroys the first; the new one gets its own config and init
  // message.
  apm->AttachRecorder(std::make_unique<test::CountingRecorder>(second_log));
  EXPECT_TRUE(first_log->destroyed);
  EXPECT_EQ(second_log->configs, 1);
  EXPECT_EQ(second_log->init_messages, 1);

  // DetachAecDump also removes and destroys the recorder attached with AttachRecorder.
  apm->DetachAecDump();
  EXPECT_TRUE(second_log->destroyed);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
