/*
 * Checks the wrappers around the legacy echo canceller and the mobile echo controller through
 * their public methods and, where needed, through fields of the per-channel cores they own. Each
 * test fills AudioBuffers with 10 ms chunks of seeded noise from FillChunk. It packs render audio
 * with the wrappers' static PackRenderAudioBuffer before ProcessRenderAudio, then runs
 * ProcessCaptureAudio with a stream delay in ms and checks the return code. Initialize comes
 * before any processing; some settings are made before it and some after.
 */
#include <math.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_cancellation_impl.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"

namespace vrtc {
namespace {

// A chunk of noise at `rate` with `channels` channels, split into bands
// above 16 kHz.
void FillChunk(AudioBuffer* buffer, int rate, size_t channels, uint32_t seed) {
  // Fixed seeds make every chunk the same on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.3f, 0.3f);
  // rate / 100 frames per channel is 10 ms, e.g. 320 frames at 32 kHz.
  std::vector<std::vector<float>> data(channels,
                                       std::vector<float>(rate / 100));
  std::vector<const float*> ptrs;
  for (auto& ch : data) {
    for (float& s : ch)
      s = d(rng);
    ptrs.push_back(ch.data());
  }
  buffer->CopyFromFloat(ptrs.data(), StreamConfig(rate, channels));
  if (rate > 16000)
    buffer->SplitIntoBands();
}

// The default level is 2. Level 3 is rejected with -6 and leaves the level at 1, and the core's
// nlp_mode follows the level. Enabling the refined filter both extends the description and sets
// the core's step size to 0.05.
TEST(EchoCancellationImplTest, SuppressionLevelAndDescription) {
  EchoCancellationImpl aec;
  aec.Initialize(16000, 1, 1, 1);
  EXPECT_EQ(2, aec.suppression_level());
  EXPECT_EQ(0, aec.set_suppression_level(1));
  EXPECT_EQ(-6, aec.set_suppression_level(3));
  EXPECT_EQ(1, aec.suppression_level());
  EXPECT_EQ(1, VrtcAec_aec_core(aec.canceller(0, 0))->nlp_mode);
  EXPECT_EQ("Legacy AEC;", aec.GetExperimentsDescription());
  aec.set_refined_adaptive_filter(true);
  EXPECT_EQ("Legacy AEC;RefinedAdaptiveFilter;", aec.GetExperimentsDescription());
  EXPECT_EQ(0.05f, VrtcAec_aec_core(aec.canceller(0, 0))->filter_step_size);
}

TEST(EchoCancellationImplTest, OneCancellerPerCaptureAndRenderChannelPair) {
  EchoCancellationImpl aec;
  // Two render channels against one capture channel give one canceller per pair, so 2.
  aec.Initialize(32000, /*render=*/2, /*output=*/1, /*proc=*/1);
  ASSERT_EQ(2u, aec.num_cancellers());
  AudioBuffer render(32000, 2, 32000, 2, 32000, 2);
  FillChunk(&render, 32000, 2, 1);
  std::vector<float> packed;
  // Packing takes band 0 (160 samples at 32 kHz) of each render channel for the single capture
  // channel: 1 × 2 × 160 = 320, with render channel 1 starting at offset 160.
  EchoCancellationImpl::PackRenderAudioBuffer(&render, 1, 2, &packed);
  ASSERT_EQ(320u, packed.size());
  // Band 0 of each render channel in turn.
  EXPECT_EQ(render.split_bands_const(0)[1][5], packed[160 + 5]);
  aec.ProcessRenderAudio(packed.data(), packed.size());
  // One packed chunk reaches every canceller, and each one reports a system delay of 160 samples.
  for (size_t r = 0; r < 2; ++r)
    EXPECT_EQ(160, VrtcAec_system_delay(VrtcAec_aec_core(aec.canceller(0, r))));

  AudioBuffer capture(32000, 1, 32000, 1, 32000, 1);
  FillChunk(&capture, 32000, 1, 2);
  EXPECT_EQ(0, aec.ProcessCaptureAudio(&capture, 40));
}

TEST(EchoCancellationImplTest, DelayWarningIsNotReported) {
  EchoCancellationImpl aec;
  // The extended filter is set before Initialize.
  aec.set_extended_filter(true);
  aec.Initialize(16000, 1, 1, 1);
  AudioBuffer render(16000, 1, 16000, 1, 16000, 1);
  AudioBuffer capture(16000, 1, 16000, 1, 16000, 1);
  for (int n = 0; n < 5; ++n) {
    FillChunk(&render, 16000, 1, 10 + n);
    std::vector<float> packed;
    EchoCancellationImpl::PackRenderAudioBuffer(&render, 1, 1, &packed);
    aec.ProcessRenderAudio(packed.data(), packed.size());
    FillChunk(&capture, 16000, 1, 20 + n);
    // The canceller says 12050 for a 600 ms delay; the module sees success.
    EXPECT_EQ(0, aec.ProcessCaptureAudio(&capture, 600));
  }
}

TEST(EchoCancellationImplTest, DriftCompensationNeedsADriftPerChunk) {
  EchoCancellationImpl aec;
  aec.Initialize(16000, 1, 1, 1);
  aec.enable_drift_compensation(true);
  AudioBuffer capture(16000, 1, 16000, 1, 16000, 1);
  FillChunk(&capture, 16000, 1, 3);
  // With drift compensation on, each capture chunk needs its own set_stream_drift_samples call.
  // The first chunk fails with -11, the one after the call succeeds, and the next fails again.
  EXPECT_EQ(-11, aec.ProcessCaptureAudio(&capture, 40));
  aec.set_stream_drift_samples(2);
  EXPECT_EQ(0, aec.ProcessCaptureAudio(&capture, 40));
  EXPECT_EQ(-11, aec.ProcessCaptureAudio(&capture, 40));
}

TEST(EchoControlMobileImplTest, RoutingModeAndComfortNoiseReachTheControllers) {
  EchoControlMobileImpl aecm;
  // One render and two capture channels give two controllers.
  aecm.Initialize(16000, 1, 2);
  ASSERT_EQ(2u, aecm.num_controllers());
  // Before any setting, comfort noise is off (cngMode 0) and echoMode is 3.
  EXPECT_EQ(0, aecm.controller(0)->aecmCore->cngMode);
  EXPECT_EQ(3, aecm.controller(1)->echoMode);
  // Both settings reach every controller.
  EXPECT_EQ(0, aecm.set_routing_mode(EchoControlMobileImpl::kEarpiece));
  EXPECT_EQ(0, aecm.enable_comfort_noise(true));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(1, aecm.controller(i)->echoMode);
    EXPECT_EQ(1, aecm.controller(i)->aecmCore->cngMode);
  }
}

TEST(EchoControlMobileImplTest, ThreeCaptureChannelsFitTheReference) {
  // The reference is sized by the capture channels: a third channel must
  // not write past it.
  EchoControlMobileImpl aecm;
  // Three capture channels against one render channel.
  aecm.Initialize(16000, 1, 3);
  AudioBuffer render(16000, 1, 16000, 1, 16000, 1);
  AudioBuffer capture(16000, 3, 16000, 3, 16000, 3);
  for (int n = 0; n < 20; ++n) {
    FillChunk(&render, 16000, 1, 30 + n);
    std::vector<int16_t> packed;
    EchoControlMobileImpl::PackRenderAudioBuffer(&render, 3, 1, &packed);
    // Packing yields 3 × 1 × 160 = 480 samples per chunk.
    ASSERT_EQ(480u, packed.size());
    aecm.ProcessRenderAudio(packed.data(), packed.size());
    FillChunk(&capture, 16000, 3, 60 + n);
    aecm.CopyLowPassReference(&capture);
    ASSERT_EQ(0, aecm.ProcessCaptureAudio(&capture, 40));
  }
}

TEST(EchoControlMobileImplTest, UpperBandsAreClearedAndWarningsMapped) {
  EchoControlMobileImpl aecm;
  aecm.Initialize(16000, 1, 1);
  // Capture runs at 32 kHz and so has two bands, while the controller is initialised at 16 kHz.
  AudioBuffer capture(32000, 1, 32000, 1, 32000, 1);
  FillChunk(&capture, 32000, 1, 5);
  ASSERT_EQ(2u, capture.num_bands());
  // A 600 ms stream delay maps to return code -13, while 40 ms returns 0.
  EXPECT_EQ(-13, aecm.ProcessCaptureAudio(&capture, 600));
  FillChunk(&capture, 32000, 1, 6);
  EXPECT_EQ(0, aecm.ProcessCaptureAudio(&capture, 40));
  // After a successful call, every sample of band 1 must be zero.
  for (size_t i = 0; i < capture.num_frames_per_band(); ++i)
    ASSERT_EQ(0.f, capture.split_bands_const(1)[0][i]) << i;
}

}  // namespace
}  // namespace vrtc
