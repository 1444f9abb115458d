/*
 * Unit tests of AudioProcessingImpl. Each test builds its own module through Module, which also
 * gives it a private test global config so that flags such as DisableHowlingDetect can be flipped
 * and signalled mid-test. ScopedConfigKeys answers configuration keys such as agc1_config_list for
 * the test's duration, and FillFrame supplies 10 ms sine chunks. The checks go through return
 * codes, the processed frames, GetConfig and GetStatistics, and the header's test accessors, which
 * expose which submodules exist and how the legacy gain control ended up configured.
 */
#include "modules/audio_processing/audio_processing_impl.h"

#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/gain_control.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

using Config = AudioProcessing::Config;

// Answers configuration keys from a map for the life of a test.
class ScopedConfigKeys {
 public:
  // The map sits behind a shared_ptr so that the lambda and every copy made of it share one map; a
  // key not in the map is answered with an empty string.
  explicit ScopedConfigKeys(std::map<std::string, std::string> keys) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(keys));
    SetConfigValueHook([shared](const std::string& key) {
      auto it = shared->find(key);
      return it == shared->end() ? std::string() : it->second;
    });
  }
  // Clears the hook on destruction, so a test declares this before its Module and the module is
  // gone before the hook goes.
  ~ScopedConfigKeys() { SetConfigValueHook(nullptr); }
};

// Owns a test global config and a module built against it; global is declared first, so it
// outlives apm.
struct Module {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtc::scoped_refptr<AudioProcessingImpl> apm;

  explicit Module(bool disable_howling = false, bool residual_v2 = false,
                  rtc::scoped_refptr<EchoDetector> detector = nullptr) {
    global->DisableHowlingDetect = disable_howling;
    global->ResidualEchoDetectorV2 = residual_v2;
    AudioProcessingBuilder builder;
    if (detector) builder.SetEchoDetector(detector);
    rtc::scoped_refptr<AudioProcessing> made = builder.SetGlobalConfig(global.get()).Create();
    // The downcast assumes the builder's product is an AudioProcessingImpl, so tests can reach the
    // test-only accessors; the new scoped_refptr takes its own reference before `made` releases
    // its own.
    apm = rtc::scoped_refptr<AudioProcessingImpl>(static_cast<AudioProcessingImpl*>(made.get()));
  }
  // Drops the module's reference in the destructor body, before any member, including global, is
  // destroyed.
  ~Module() { apm = nullptr; }
};

// Same 10 ms interleaved chunk as in the threaded test, but at 440 Hz with 8000 peak; for example,
// 16000 Hz gives 160 samples per channel.
void FillFrame(AudioFrame* frame, int rate, size_t channels, int chunk) {
  frame->UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, channels);
  int16_t* data = frame->mutable_data();
  for (size_t i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    const double t = (chunk * frame->samples_per_channel_ + i / channels) / static_cast<double>(rate);
    data[i] = static_cast<int16_t>(8000 * sin(2 * M_PI * 440 * t));
  }
}

// The SDK's default gain control list makes the capture path a fixed digital
// compressor: 6 dB of gain for quiet signals and peaks held 15 dB below full
// scale. Speech whose peaks reach full scale therefore leaves about 13 dB
// quieter at its peaks; this is where the module's speech level goes.
TEST(AudioProcessingAgc1ConfigList, DefaultListHoldsPeaksFifteenDecibelsBelowFullScale) {
  struct Case {
    double in_peak_dbfs;
    double out_peak_dbfs;
  };
  // Each pair is input peak and expected output peak in dBFS: a quiet input gains 6 dB (-40 to
  // -34, -30 to -24), while -15 plus 6 would be -9, above the ceiling, so every input from -15 up
  // comes out at -15.
  const Case cases[] = {{-40, -34}, {-30, -24}, {-15, -15}, {-5, -15}, {-1, -15}};
  for (int rate : {16000, 48000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, peak " + std::to_string(c.in_peak_dbfs));
      // By the next test's first case, this list turns the gain control on in fixed digital mode
      // with target 15, compression 6, limiter on and analog range 0..255.
      ScopedConfigKeys keys({{"agc1_config_list", "1,2,15,6,1,0,255"}, {"disable_howling_detect", "true"}});
      Module module(/*disable_howling=*/true);
      // As the voice engine configures it: gain control on (the list then
      // decides its settings), high-pass filter on.
      Config config = module.apm->GetConfig();
      config.gain_controller1.enabled = true;
      config.high_pass_filter.enabled = true;
      module.apm->ApplyConfig(config);
      // Converts the peak from dBFS to a linear amplitude: -15 dBFS gives 32767 × 10^(-0.75),
      // about 5827.
      const double amplitude = 32767 * pow(10, c.in_peak_dbfs / 20);
      AudioFrame frame;
      double out_peak = 0;
      for (int chunk = 0; chunk < 300; ++chunk) {
        frame.UpdateFrame(0, nullptr, static_cast<size_t>(rate / 100), rate, AudioFrame::kNormalSpeech,
                          AudioFrame::kVadUnknown, 1);
        int16_t* data = frame.mutable_data();
        for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
          const double t = (chunk * frame.samples_per_channel_ + i) / static_cast<double>(rate);
          data[i] = static_cast<int16_t>(lrint(amplitude * sin(2 * M_PI * 440 * t)));
        }
        ASSERT_EQ(0, module.apm->ProcessStream(&frame));
        // The first 200 chunks (2 s) are skipped so the compressor has settled; the peak is taken
        // over the last 100.
        if (chunk < 200) continue;
        for (size_t i = 0; i < frame.samples_per_channel_; ++i)
          out_peak = std::max(out_peak, fabs(static_cast<double>(frame.data()[i])));
      }
      // The peak is measured against 32768, and 1.5 dB of slack allows for the compressor not
      // landing exactly on its target.
      EXPECT_NEAR(c.out_peak_dbfs, 20 * log10(out_peak / 32768), 1.5);
    }
  }
}

TEST(AudioProcessingAgc1ConfigList, OverridesApplyToGainControlOnly) {
  struct Case {
    const char* list;
    bool enabled;
    GainControl::Mode mode;
    int target, compression;
    bool limiter;
    int minimum, maximum;
  };
  // The caller configures: disabled, adaptive digital, 7, 11, limiter on, 10..200.
  const Case cases[] = {
      {"1,2,15,6,1,0,255", true, GainControl::kFixedDigital, 15, 6, true, 0, 255},
      {"1,5,40,95,0,70000,300", true, GainControl::kAdaptiveDigital, 7, 11, false, 10, 300},
      {"1,2,15,6,1,0", false, GainControl::kAdaptiveDigital, 7, 11, true, 10, 200},
      {" 1 , 2,15,6,1,0,255", true, GainControl::kFixedDigital, 15, 6, true, 0, 255},
      {"1,2,x,6,1,0,255", false, GainControl::kAdaptiveDigital, 7, 11, true, 10, 200},
      {"", false, GainControl::kAdaptiveDigital, 7, 11, true, 10, 200},
  };
  // Per the cases: a full valid list replaces every setting; in the second case target 40,
  // compression 95 and minimum 70000 are each dropped and fall back to the caller's values while
  // the rest apply; a six-field, non-numeric or empty list leaves all the caller's settings;
  // spaces around fields are tolerated.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ScopedConfigKeys keys({{"agc1_config_list", c.list}, {"disable_howling_detect", "true"}});
    Module module;
    Config config = module.apm->GetConfig();
    config.gain_controller1.enabled = false;
    config.gain_controller1.mode = Config::GainController1::kAdaptiveDigital;
    config.gain_controller1.target_level_dbfs = 7;
    config.gain_controller1.compression_gain_db = 11;
    config.gain_controller1.analog_level_minimum = 10;
    config.gain_controller1.analog_level_maximum = 200;
    module.apm->ApplyConfig(config);

    // The gain control shows the effective settings after the list is applied.
    const GainControl& gc = module.apm->gain_control_for_testing();
    EXPECT_EQ(c.enabled, gc.is_enabled());
    EXPECT_EQ(c.mode, gc.mode());
    EXPECT_EQ(c.target, gc.target_level_dbfs());
    EXPECT_EQ(c.compression, gc.compression_gain_db());
    EXPECT_EQ(c.limiter, gc.is_limiter_enabled());
    EXPECT_EQ(c.minimum, gc.analog_level_minimum());
    EXPECT_EQ(c.maximum, gc.analog_level_maximum());

    // The stored config keeps what the caller set; the list's overrides never reach GetConfig.
    const Config stored = module.apm->GetConfig();
    EXPECT_FALSE(stored.gain_controller1.enabled);
    EXPECT_EQ(7, stored.gain_controller1.target_level_dbfs);
    EXPECT_EQ(200, stored.gain_controller1.analog_level_maximum);
  }
}

// Out-of-range delays are clamped (600 to 500, -5 to 0) and still count as set. The offset is
// added on read back: 100 plus offset 30 reads as 130.
TEST(AudioProcessingStreamDelay, ClampsTo0To500WithWarning) {
  Module module;
  EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, module.apm->set_stream_delay_ms(600));
  EXPECT_EQ(500, module.apm->stream_delay_ms());
  EXPECT_EQ(AudioProcessing::kBadStreamParameterWarning, module.apm->set_stream_delay_ms(-5));
  EXPECT_EQ(0, module.apm->stream_delay_ms());
  EXPECT_TRUE(module.apm->was_stream_delay_set());
  module.apm->set_delay_offset_ms(30);
  EXPECT_EQ(AudioProcessing::kNoError, module.apm->set_stream_delay_ms(100));
  EXPECT_EQ(130, module.apm->stream_delay_ms());
}

// A global config change only marks the module; the howling detector is rebuilt or removed inside
// the next ProcessStream, and an EnableHowlingDetect made while the global flag forbids it is kept
// until the flag allows it again.
TEST(AudioProcessingHowling, DisabledByGlobalConfigOnNextChunkAfterChange) {
  Module module(/*disable_howling=*/false);
  module.apm->EnableHowlingDetect(true);
  EXPECT_TRUE(module.apm->howling_detector_running());

  module.global->DisableHowlingDetect = true;
  module.global->SignalConfigChanged();
  EXPECT_TRUE(module.apm->howling_detector_present());  // until the next chunk
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_FALSE(module.apm->howling_detector_present());

  module.apm->EnableHowlingDetect(true);  // only stored
  EXPECT_FALSE(module.apm->howling_detector_present());

  module.global->DisableHowlingDetect = false;
  module.global->SignalConfigChanged();
  FillFrame(&frame, 16000, 1, 1);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_TRUE(module.apm->howling_detector_running());  // the stored flag is applied
}

// The global ResidualEchoDetectorV2 flag is read only when a module is built, so a later change
// and a full capture set-up leave the first module on its original detector.
TEST(AudioProcessingResidualEchoDetector, ChoiceIsMadeOncePerModule) {
  Module module(/*disable_howling=*/true, /*residual_v2=*/false);
  EXPECT_FALSE(module.apm->residual_echo_detector_is_v2());
  module.global->ResidualEchoDetectorV2 = true;
  module.global->SignalConfigChanged();
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_FALSE(module.apm->residual_echo_detector_is_v2());

  Module v2(/*disable_howling=*/true, /*residual_v2=*/true);
  EXPECT_TRUE(v2.apm->residual_echo_detector_is_v2());
}

// In mobile echo mode a capture chunk without a fresh stream delay is refused with
// kStreamParameterNotSetError, and the frame is left as it was.
TEST(AudioProcessingEchoControl, MobileWithoutDelayFailsAndLeavesFrame) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = true;
  module.apm->ApplyConfig(config);

  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessReverseStream(&frame));
  AudioFrame copy;
  copy.CopyFrom(frame);
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, module.apm->ProcessStream(&frame));
  // Comparing samples_per_channel_ samples covers the whole frame because it is mono.
  EXPECT_EQ(0, memcmp(copy.data(), frame.data(), sizeof(int16_t) * frame.samples_per_channel_));

  module.apm->set_stream_delay_ms(20);
  EXPECT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  // The delay holds for one chunk only.
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, module.apm->ProcessStream(&frame));
}

// With use_qzai_ans_aec the echo controller is removed, yet 48 kHz stereo still processes without
// error, on one channel at 32 kHz.
TEST(AudioProcessingEchoControl, AiModeRunsNoControllerButProcessesMono) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.echo_canceller.enabled = true;
  module.apm->ApplyConfig(config);
  EXPECT_TRUE(module.apm->echo_controller_present());

  config.echo_canceller.use_qzai_ans_aec = true;
  module.apm->ApplyConfig(config);
  EXPECT_FALSE(module.apm->echo_controller_present());

  AudioFrame frame;
  for (int chunk = 0; chunk < 5; ++chunk) {
    FillFrame(&frame, 48000, 2, chunk);
    ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessReverseStream(&frame));
    FillFrame(&frame, 48000, 2, chunk);
    ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  }
  EXPECT_EQ(1u, module.apm->num_proc_channels());
  EXPECT_EQ(module.apm->proc_sample_rate_hz(), 32000);
}

// Counts the render chunks that reached it from the render queue.
class CountingEchoDetector : public EchoDetector {
 public:
  void Initialize(int, int, int, int) override {}
  void AnalyzeRenderAudio(absl::Span<const float>) override { ++render_chunks; }
  void AnalyzeCaptureAudio(absl::Span<const float>) override { ++capture_chunks; }
  Metrics GetMetrics() const override { return Metrics(); }
  int render_chunks = 0;
  int capture_chunks = 0;
};

// Gain control and mobile echo control are on as well, so several render queues fill side by side;
// the counting detector shows what reaches the residual echo detector's queue.
TEST(AudioProcessingRenderQueues, FullQueueIsEmptiedAndNewDataQueued) {
  auto detector = rtc::make_ref_counted<CountingEchoDetector>();
  Module module(true, false, detector);
  Config config = module.apm->GetConfig();
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = true;
  module.apm->ApplyConfig(config);
  AudioFrame frame;
  // 101 render chunks without a capture chunk: the last one finds the
  // queues full, empties them into their consumers and still queues its own.
  for (int chunk = 0; chunk < 101; ++chunk) {
    FillFrame(&frame, 16000, 1, chunk);
    ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessReverseStream(&frame));
  }
  // The queue holds 100 chunks, so the 101st render chunk found it full and delivered those 100
  // straight to the detector.
  EXPECT_EQ(100, detector->render_chunks);
  // Mobile echo mode needs a delay on every capture chunk (see the previous test), so one is set
  // here.
  module.apm->set_stream_delay_ms(0);
  FillFrame(&frame, 16000, 1, 0);
  EXPECT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  // The capture chunk drains the one chunk left in the queue: 100 plus 1 gives 101.
  EXPECT_EQ(101, detector->render_chunks);
  EXPECT_EQ(1, detector->capture_chunks);
}

// A fractional compression gain is rounded when the capture chunk applies it: 5.6 becomes 6, both
// in GetConfig and in the gain control.
TEST(AudioProcessingRuntimeSettings, CompressionGainIsRounded) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  module.apm->ApplyConfig(config);
  module.apm->SetRuntimeSetting(
      AudioProcessing::RuntimeSetting(AudioProcessing::RuntimeSetting::kCaptureCompressionGain, 5.6f));
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_EQ(6, module.apm->GetConfig().gain_controller1.compression_gain_db);
  EXPECT_EQ(6, module.apm->gain_control_for_testing().compression_gain_db());
}

// 150 settings go into a 100-entry queue; the producer drops the oldest, so the last applied is
// value 149, and 149 % 90 = 59.
TEST(AudioProcessingRuntimeSettings, FullQueueDropsOldestKeepsNewest) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  module.apm->ApplyConfig(config);
  for (int i = 0; i < 150; ++i) {
    module.apm->SetRuntimeSetting(AudioProcessing::RuntimeSetting(
        AudioProcessing::RuntimeSetting::kCaptureCompressionGain, static_cast<float>(i % 90)));
  }
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_EQ(149 % 90, module.apm->GetConfig().gain_controller1.compression_gain_db);
}

// Checks each entry point's rejection of bad input: null frames, unsupported rates, wrong chunk
// lengths and impossible channel layouts.
TEST(AudioProcessingErrors, Codes) {
  Module module(true);
  EXPECT_EQ(AudioProcessing::kNullPointerError, module.apm->ProcessStream(nullptr));
  EXPECT_EQ(AudioProcessing::kNullPointerError, module.apm->ProcessReverseStream(nullptr));
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  // 44100 Hz is not among the rates the module accepts.
  frame.sample_rate_hz_ = 44100;
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, module.apm->ProcessStream(&frame));
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, module.apm->ProcessReverseStream(&frame));
  FillFrame(&frame, 16000, 1, 0);
  // 100 samples is not a 10 ms chunk at 16000 Hz, which needs 160.
  frame.samples_per_channel_ = 100;
  EXPECT_EQ(AudioProcessing::kBadDataLengthError, module.apm->ProcessStream(&frame));
  EXPECT_EQ(AudioProcessing::kBadDataLengthError, module.apm->ProcessReverseStream(&frame));

  std::vector<float> samples(160);
  const float* src[] = {samples.data()};
  EXPECT_EQ(AudioProcessing::kBadDataLengthError,
            module.apm->AnalyzeReverseStream(src, 100, 16000, AudioProcessing::kMono));

  ProcessingConfig formats;
  // Stereo in with three channels out is rejected as a channel error.
  formats.input_stream() = StreamConfig(16000, 2);
  formats.output_stream() = StreamConfig(16000, 3);
  formats.reverse_input_stream() = StreamConfig(16000, 1);
  formats.reverse_output_stream() = StreamConfig(16000, 1);
  EXPECT_EQ(AudioProcessing::kBadNumberChannelsError, module.apm->Initialize(formats));
  formats.output_stream() = StreamConfig(16000, 1);
  // A zero-channel input is reported as a channel error even though its rate is also 0.
  formats.input_stream() = StreamConfig(0, 0);
  EXPECT_EQ(AudioProcessing::kBadNumberChannelsError, module.apm->Initialize(formats));
  formats.input_stream() = StreamConfig(16000, 1);
  // A negative render rate is reported as a rate error.
  formats.reverse_input_stream() = StreamConfig(-1, 1);
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, module.apm->Initialize(formats));
}

// Runs 4 capture rates × 4 render rates × 2 channel counts, 32 formats, each with every listed
// submodule on; each format change sets the module up again, and the processed frame keeps its
// input rate and channel count.
TEST(AudioProcessingFormats, EveryRateAndChannelCombinationSetsUp) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  config.noise_suppression.enabled = true;
  config.voice_detection.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kFixedDigital;
  module.apm->ApplyConfig(config);
  AudioFrame capture;
  AudioFrame render;
  for (int capture_rate : {8000, 16000, 32000, 48000}) {
    for (int render_rate : {8000, 16000, 32000, 48000}) {
      for (size_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << capture_rate << " " << render_rate << " " << channels);
        for (int chunk = 0; chunk < 3; ++chunk) {
          FillFrame(&render, render_rate, channels, chunk);
          ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessReverseStream(&render));
          FillFrame(&capture, capture_rate, channels, chunk);
          module.apm->set_stream_delay_ms(10);
          ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&capture));
          EXPECT_EQ(capture_rate, capture.sample_rate_hz_);
          EXPECT_EQ(channels, capture.num_channels_);
        }
      }
    }
  }
}

// Echo figures appear only when remote tracks are reported. While the canceller is enabled,
// aec_mode reads 0 even though 3 is configured; once it is disabled, it reads the configured 3.
TEST(AudioProcessingStatistics, RemoteTracksFillEchoFiguresAndInvertedMode) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.echo_canceller.enabled = true;
  config.echo_canceller.aec_mode = 3;
  config.level_estimation.enabled = true;
  module.apm->ApplyConfig(config);
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));

  AudioProcessingStats local = module.apm->GetStatistics(false);
  EXPECT_FALSE(local.echo_return_loss.has_value());
  EXPECT_TRUE(local.output_rms_dbfs.has_value());
  EXPECT_TRUE(local.capture_processing_time_ms.has_value());

  AudioProcessingStats remote = module.apm->GetStatistics(true);
  EXPECT_TRUE(remote.echo_return_loss.has_value());
  EXPECT_TRUE(remote.residual_echo_likelihood.has_value());
  EXPECT_EQ(0, remote.aec_mode.value());
  EXPECT_EQ(0, remote.reserved_value1.value());
  EXPECT_EQ(0, remote.reserved_int.value());

  config.echo_canceller.enabled = false;
  module.apm->ApplyConfig(config);
  EXPECT_EQ(3, module.apm->GetStatistics(true).aec_mode.value());
}

// With voice detection on, ProcessStream overwrites the frame's vad_activity_, which FillFrame
// leaves as kVadUnknown.
TEST(AudioProcessingVoiceDetection, MarksFrameActivity) {
  Module module(true);
  Config config = module.apm->GetConfig();
  config.voice_detection.enabled = true;
  module.apm->ApplyConfig(config);
  AudioFrame frame;
  FillFrame(&frame, 16000, 1, 0);
  ASSERT_EQ(AudioProcessing::kNoError, module.apm->ProcessStream(&frame));
  EXPECT_NE(AudioFrame::kVadUnknown, frame.vad_activity_);
}

}  // namespace
}  // namespace vrtc
