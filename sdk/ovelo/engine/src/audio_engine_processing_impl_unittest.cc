/*
 * Checks OveloEngineProcessingImpl against a fake module and a recording process transport, then
 * checks OveloEngineStateObserverImpl on its own. The fixture wires the transport before any test
 * runs, so each volume setter's gain lands in the transport's recorded lists while the fake counts
 * module calls. Tests cover the configuration applied at construction, the volume-to-gain curve,
 * settings accepted with no effect, forwarding of volume evaluation and denoise, the no-module
 * fallback, and the observer's source filter and duplicate handling.
 */
#include "engine/src/audio_engine_processing_impl.h"

#include <memory>
#include <vector>

#include "engine/src/audio_engine_state_observer_impl.h"
#include "engine/test/fake_process_module.h"
#include "gtest/gtest.h"

namespace OveloEngine {
namespace {

using test::FakeProcessModule;
using test::RecordingProcessTransport;

class ProcessingFacadeTest : public ::testing::Test {
 protected:
  ProcessingFacadeTest() {
    auto module = std::make_unique<FakeProcessModule>();
    module_ = module.get();
    processing_ = std::make_unique<OveloEngineProcessingImpl>(std::move(module));
    // Without this the volume setters would drop their gains, because they only reach a set
    // transport.
    processing_->SetProcessTransport(&transport_);
  }
  FakeProcessModule* module_ = nullptr;
  std::unique_ptr<OveloEngineProcessingImpl> processing_;
  RecordingProcessTransport transport_;
};

// The expected fields are the configuration as applied; apply_config_calls of 1 shows it is
// applied once at construction and never again by later setters.
TEST_F(ProcessingFacadeTest, ConstructionAppliesTheEngineConfigurationOnceWithSourceZero) {
  EXPECT_EQ(0, module_->process_id.load());
  EXPECT_EQ(1, module_->apply_config_calls);
  const OveloAudioProcessingConfig& applied = module_->applied_config;
  EXPECT_TRUE(applied.echo_canceller.enabled);
  EXPECT_TRUE(applied.echo_canceller.enforce_high_pass_filtering);
  EXPECT_EQ(1, applied.noise_suppression.level);
  EXPECT_EQ(3, applied.gain_controller1.target_level_dbfs);
  EXPECT_EQ(9, applied.gain_controller1.compression_gain_db);
  EXPECT_EQ(70, applied.gain_controller1.analog_gain_controller.clipped_level_min);
  EXPECT_FALSE(applied.gain_controller1.analog_gain_controller.clipping_predictor.enabled);
  EXPECT_TRUE(applied.gain_controller2.adaptive_digital.enabled);
  EXPECT_FALSE(applied.gain_controller2.input_volume_controller.enabled);
}

// Each case sets one volume through all three setters and expects the same gain from each, e.g. 50
// gives 10^((50/100*20 - 20)/20) = 10^-0.5 ≈ 0.316228; values below 0 and above 100 clamp.
TEST_F(ProcessingFacadeTest, VolumesBecomeLinearGains) {
  struct Case {
    int volume;
    double gain;
  } cases[] = {{-5, 0.0}, {0, 0.0}, {1, 0.102329}, {50, 0.316228}, {99, 0.977237},
               {100, 1.0}, {150, 1.0}};
  for (const Case& c : cases) {
    processing_->SetVoiceCaptureVolume(c.volume);
    processing_->SetMusicPublishVolume(3, c.volume);
    processing_->SetEarMonitorVolume(c.volume);
    // back() holds the gain from this iteration, since each setter call appends one entry.
    ASSERT_NEAR(c.gain, transport_.voice_gains.back(), 1e-6) << c.volume;
    ASSERT_NEAR(c.gain, transport_.music_gains.back().second, 1e-6) << c.volume;
    EXPECT_EQ(3, transport_.music_gains.back().first);
    ASSERT_NEAR(c.gain, transport_.ear_gains.back(), 1e-6) << c.volume;
  }
  EXPECT_DOUBLE_EQ(0.0, OveloEngineProcessingImpl::VolumeToGain(0));
  EXPECT_DOUBLE_EQ(1.0, OveloEngineProcessingImpl::VolumeToGain(150));
  EXPECT_NEAR(0.1023, OveloEngineProcessingImpl::VolumeToGain(1), 5e-5);
}

TEST_F(ProcessingFacadeTest, AcceptedSettingsWithoutEffectChangeNothing) {
  EXPECT_EQ(0, processing_->EnableVoiceAITuner(true, 3));
  processing_->SetVoiceReverbType(2);
  processing_->SetVoiceChangerType(5);
  processing_->SetVoicePitch(1.5);
  const int agc_settings[4] = {1, 2, 3, 4};
  // The AGC settings pointer is accepted and never read.
  processing_->EnableAGC(true, agc_settings);
  EXPECT_TRUE(transport_.voice_gains.empty());
  EXPECT_TRUE(transport_.music_gains.empty());
  EXPECT_TRUE(transport_.ear_gains.empty());
  EXPECT_EQ(1, module_->apply_config_calls);
  EXPECT_EQ(0, module_->volume_evaluation_calls);
  EXPECT_EQ(0, module_->denoise_calls);
}

TEST_F(ProcessingFacadeTest, VolumeEvaluationAndDenoiserReachTheModule) {
  // A null config is dropped before it reaches the module.
  processing_->EnableVolumeEvaluation(true, nullptr);
  EXPECT_EQ(0, module_->volume_evaluation_calls);
  OveloVolumeEvaluationConfig config;
  config.report_voice_activity = false;
  config.interval_ms = 500;
  processing_->EnableVolumeEvaluation(true, &config);
  EXPECT_EQ(1, module_->volume_evaluation_calls);
  EXPECT_TRUE(module_->volume_evaluation_enabled);
  EXPECT_EQ(500, module_->volume_evaluation.interval_ms);
  EXPECT_FALSE(module_->volume_evaluation.report_voice_activity);

  processing_->EnableAIDenoise(true);
  EXPECT_TRUE(module_->denoise_enabled);
  // The facade fixes the mode at 0 whether enabling or disabling.
  EXPECT_EQ(0, module_->denoise_mode);
  processing_->EnableAIDenoise(false);
  EXPECT_FALSE(module_->denoise_enabled);
  EXPECT_EQ(2, module_->denoise_calls);
}

// With no module, capture and render answer -1, and the evaluation and denoise calls return
// without doing anything.
TEST(ProcessingFacadeWithoutModuleTest, CaptureAndRenderAnswerMinusOne) {
  OveloEngineProcessingImpl processing(nullptr);
  const int16_t block[160] = {};
  const OveloStreamFormat format{16000, 1, 160};
  EXPECT_EQ(-1, processing.ProcessCapture(block, &format));
  EXPECT_EQ(-1, processing.ProcessRender(block, &format));
  OveloVolumeEvaluationConfig config;
  processing.EnableVolumeEvaluation(true, &config);
  processing.EnableAIDenoise(true);
}

TEST_F(ProcessingFacadeTest, RenderAndCaptureGoToTheModule) {
  const int16_t block[160] = {1, 2, 3};
  const OveloStreamFormat format{16000, 1, 160};
  // The module's return value, here the fake's 7, passes through unchanged.
  EXPECT_EQ(7, processing_->ProcessRender(block, &format));
  EXPECT_EQ(0, processing_->ProcessCapture(block, &format));
  ASSERT_EQ(1u, module_->render_blocks().size());
  EXPECT_EQ(3, module_->render_blocks()[0][2]);
}

class FacadeCountingListener : public OveloEngineListener {
 public:
  void OnVolumeIndication(int reserved, bool voice, int volume) override {
    ++calls;
    last_reserved = reserved;
    last_voice = voice;
    last_volume = volume;
  }
  int calls = 0;
  int last_reserved = -1;
  bool last_voice = false;
  int last_volume = -1;
};

// The null listener is ignored; a report with source 0 reaches both listeners once with its
// arguments, one with source 5 reaches none, and device events reach no listener.
TEST(StateObserverTest, ReportsOfSourceZeroReachEveryListenerOnce) {
  OveloEngineStateObserverImpl observer;
  FacadeCountingListener first, second;
  observer.AddListener(&first);
  observer.AddListener(&second);
  observer.AddListener(nullptr);
  observer.OnAudioVolumeIndication(0, 0, true, 64);
  EXPECT_EQ(1, first.calls);
  EXPECT_EQ(1, second.calls);
  EXPECT_TRUE(first.last_voice);
  EXPECT_EQ(64, first.last_volume);
  EXPECT_EQ(0, first.last_reserved);
  observer.OnAudioVolumeIndication(5, 0, true, 64);
  EXPECT_EQ(1, first.calls);
  // Device events end in the observer.
  observer.OnAudioLevel(0, 50, 3);
  observer.OnMuteStateChanged(true);
  EXPECT_EQ(1, first.calls);
}

// The listener set holds each pointer once, so one removal undoes two additions; removing an
// absent or null listener is ignored.
TEST(StateObserverTest, AListenerAddedTwiceAndRemovedOnceIsGone) {
  OveloEngineStateObserverImpl observer;
  FacadeCountingListener listener;
  observer.AddListener(&listener);
  observer.AddListener(&listener);
  observer.RemoveListener(&listener);
  observer.RemoveListener(&listener);  // absent: ignored
  observer.RemoveListener(nullptr);
  observer.OnAudioVolumeIndication(0, 0, false, 10);
  EXPECT_EQ(0, listener.calls);
}

}  // namespace
}  // namespace OveloEngine
