/*
 * Covers argument checks, config validation, startup choices, reported-delay clamping, frame and
 * block counts, and some core behaviours of the echo canceller. Instances come from MakeAec with a
 * 48 kHz device rate and are freed by AecPtr. Bands gives each test band buffers in the
 * pointer-per-band layout that VrtcAec_Process takes.
 */
#include "modules/audio_processing/aec/echo_cancellation.h"

#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec/aec_core.h"

namespace vrtc {
namespace {

struct AecDeleter {
  void operator()(Aec* aec) { VrtcAec_Free(aec); }
};
using AecPtr = std::unique_ptr<Aec, AecDeleter>;

// The extended filter is enabled before Init, because Init reads it to choose startup_phase.
AecPtr MakeAec(int rate, bool extended = false) {
  AecPtr aec(VrtcAec_Create());
  EXPECT_TRUE(aec);
  if (extended)
    VrtcAec_enable_extended_filter(VrtcAec_aec_core(aec.get()), 1);
  EXPECT_EQ(0, VrtcAec_Init(aec.get(), rate, 48000));
  return aec;
}

// One 10 ms chunk of split bands (160 samples each) as the canceller takes it.
class Bands {
 public:
  // in_ and out_ point at the same storage, so passing both runs the canceller in place.
  Bands(size_t num_bands, size_t samples)
      : data_(num_bands, std::vector<float>(samples)) {
    for (auto& band : data_) {
      in_.push_back(band.data());
      out_.push_back(band.data());
    }
  }
  void Fill(std::mt19937* rng, float amplitude) {
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (auto& band : data_)
      for (float& s : band)
        s = d(*rng);
  }
  void Set(float value) {
    for (auto& band : data_)
      std::fill(band.begin(), band.end(), value);
  }
  const float* const* in() const { return in_.data(); }
  float* const* out() { return out_.data(); }
  std::vector<float>& band(size_t b) { return data_[b]; }
  size_t num_bands() const { return data_.size(); }
  size_t samples() const { return data_[0].size(); }

 private:
  std::vector<std::vector<float>> data_;
  std::vector<const float*> in_;
  std::vector<float*> out_;
};

TEST(EchoCancellationTest, ArgumentChecks) {
  AecPtr uninitialised(VrtcAec_Create());
  ASSERT_TRUE(uninitialised);
  float far[160] = {};
  Bands bands(1, 160);
  EXPECT_EQ(AEC_UNINITIALIZED_ERROR,
            VrtcAec_BufferFarend(uninitialised.get(), far, 160));
  EXPECT_EQ(AEC_UNINITIALIZED_ERROR,
            VrtcAec_Process(uninitialised.get(), bands.in(), 1, bands.out(),
                            160, 0, 0));
  EXPECT_EQ(AEC_UNINITIALIZED_ERROR,
            VrtcAec_set_config(uninitialised.get(), AecConfig{1, 0, 0, 0}));

  struct InitCase {
    int rate, device_rate, expected;
  };
  const InitCase init_cases[] = {
      {8000, 48000, 0},      {16000, 48000, 0},
      {32000, 48000, 0},     {48000, 48000, 0},
      {44100, 48000, AEC_BAD_PARAMETER_ERROR},
      {16000, 0, AEC_BAD_PARAMETER_ERROR},
      {16000, 96001, AEC_BAD_PARAMETER_ERROR},
  };
  // Runs on the instance left uninitialised above, so the valid rates also make it initialised.
  for (const InitCase& c : init_cases) {
    EXPECT_EQ(c.expected,
              VrtcAec_Init(uninitialised.get(), c.rate, c.device_rate))
        << c.rate << " " << c.device_rate;
  }

  AecPtr aec = MakeAec(16000);
  EXPECT_EQ(AEC_NULL_POINTER_ERROR, VrtcAec_BufferFarend(aec.get(), nullptr, 160));
  EXPECT_EQ(AEC_NULL_POINTER_ERROR,
            VrtcAec_Process(aec.get(), bands.in(), 1, nullptr, 160, 0, 0));
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR,
            VrtcAec_Process(aec.get(), bands.in(), 1, bands.out(), 100, 0, 0));
  // A band count the instance was not set up for.
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR,
            VrtcAec_Process(aec.get(), bands.in(), 2, bands.out(), 160, 0, 0));

  // A 100-sample far frame is refused and changes nothing.
  const int delay_before = VrtcAec_system_delay(VrtcAec_aec_core(aec.get()));
  // Validation comes before any state change, so neither the system delay nor farend_started
  // moves.
  EXPECT_EQ(AEC_BAD_PARAMETER_ERROR, VrtcAec_BufferFarend(aec.get(), far, 100));
  EXPECT_EQ(delay_before, VrtcAec_system_delay(VrtcAec_aec_core(aec.get())));
  EXPECT_EQ(0, aec->farend_started);
}

TEST(EchoCancellationTest, ConfigValidationKeepsSkewModeOfARefusedConfig) {
  AecPtr aec = MakeAec(16000);
  struct Case {
    AecConfig config;
    int expected;
    int16_t skew_mode_after;
  };
  // Trace: nlpMode 3 is refused after skewMode 1 was stored, so 1 remains. skewMode 2 is refused
  // before storing, so 1 still remains. The last accepted nlpMode is 2, from the first row.
  const Case cases[] = {
      {{2, 0, 1, 1}, 0, 0},
      {{3, 1, 0, 0}, AEC_BAD_PARAMETER_ERROR, 1},   // nlpMode 3
      {{1, 2, 0, 0}, AEC_BAD_PARAMETER_ERROR, 1},   // skewMode 2: not stored
      {{1, 0, 2, 0}, AEC_BAD_PARAMETER_ERROR, 0},   // metricsMode 2
      {{1, 1, 0, 2}, AEC_BAD_PARAMETER_ERROR, 1},   // delay_logging 2
      {{-1, 0, 0, 0}, AEC_BAD_PARAMETER_ERROR, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, VrtcAec_set_config(aec.get(), c.config))
        << c.config.nlpMode << c.config.skewMode;
    EXPECT_EQ(c.skew_mode_after, aec->skewMode) << c.config.nlpMode;
  }
  // The refused configurations left the last accepted NLP mode.
  EXPECT_EQ(2, VrtcAec_aec_core(aec.get())->nlp_mode);
}

TEST(EchoCancellationTest, DelayAgnosticDefaultStartsProcessingAtOnce) {
  AecPtr normal = MakeAec(16000);
  // The core's default has delay-agnostic mode on, so the normal path skips startup.
  EXPECT_EQ(1, VrtcAec_aec_core(normal.get())->delay_agnostic_enabled);
  EXPECT_EQ(0, normal->startup_phase);
  AecPtr extended = MakeAec(16000, true);
  EXPECT_EQ(1, extended->startup_phase);
  AecPtr reported(VrtcAec_Create());
  // Switched off before Init, so Init picks the startup phase.
  VrtcAec_aec_core(reported.get())->delay_agnostic_enabled = 0;
  ASSERT_EQ(0, VrtcAec_Init(reported.get(), 16000, 48000));
  EXPECT_EQ(1, reported->startup_phase);
}

TEST(EchoCancellationTest, FramesAreSubFramesAndOutputStartsWith48Zeros) {
  std::mt19937 rng(1);
  for (int rate : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    AecPtr aec = MakeAec(rate);
    // 48 kHz splits into three 16 kHz bands and 32 kHz into two. 8 kHz is one band of 80 samples.
    const size_t num_bands = rate == 8000 ? 1 : rate / 16000;
    const size_t samples = rate == 8000 ? 80 : 160;
    std::vector<float> far(samples);
    for (float& s : far)
      s = std::uniform_real_distribution<float>(-1000, 1000)(rng);
    ASSERT_EQ(0, VrtcAec_BufferFarend(aec.get(), far.data(), samples));
    Bands near(num_bands, samples);
    near.Set(1000.f);
    Bands out(num_bands, samples);
    // NaN marks samples the canceller never wrote.
    out.Set(NAN);
    ASSERT_EQ(0, VrtcAec_Process(aec.get(), near.in(), num_bands, out.out(),
                                 samples, 20, 0));
    for (size_t b = 0; b < num_bands; ++b) {
      for (size_t i = 0; i < 48; ++i)
        ASSERT_EQ(0.f, out.band(b)[i]) << b << " " << i;
      for (size_t i = 48; i < samples; ++i)
        ASSERT_FALSE(std::isnan(out.band(b)[i])) << b << " " << i;
    }
    // 80 samples at 8 kHz are one sub-frame; 160 at the split rate two.
    EXPECT_EQ(static_cast<int>(samples / 80) * 16,
              VrtcAec_aec_core(aec.get())->nearend_buffer_size);
  }
}

TEST(EchoCancellationTest, EveryFourthSubFrameProcessesTwoBlocks) {
  AecPtr aec = MakeAec(8000);
  AecCore* core = VrtcAec_aec_core(aec.get());
  std::vector<float> far(80, 100.f);
  Bands near(1, 80);
  near.Set(10.f);
  std::vector<int> blocks_per_sub_frame;
  for (int n = 0; n < 8; ++n) {
    ASSERT_EQ(0, VrtcAec_BufferFarend(aec.get(), far.data(), 80));
    const int pos_before = core->xfBufBlockPos;
    ASSERT_EQ(0, VrtcAec_Process(aec.get(), near.in(), 1, near.out(), 80, 20, 0));
    // The write position of the far-end partition buffer moves back by one per block and wraps at
    // num_partitions.
    blocks_per_sub_frame.push_back(
        (pos_before - core->xfBufBlockPos + core->num_partitions) %
        core->num_partitions);
  }
  // Four 80-sample sub-frames carry 320 samples, which is five 64-sample blocks, hence the extra
  // block every fourth sub-frame.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 2, 1, 1, 1, 2}), blocks_per_sub_frame);
}

TEST(EchoCancellationTest, ReportedDelayHandling) {
  struct Case {
    bool extended;
    int16_t reported_ms;
    int expected_result;
    int16_t expected_ms_in_buffer;
  };
  // Extended path: -1 gives 20 with a warning and 600 gives 50 with a warning. Normal path: 600
  // gives min(600, 500) + 10 = 510 with no warning.
  const Case cases[] = {
      {true, -1, AEC_BAD_PARAMETER_WARNING, 20},
      {true, 600, AEC_BAD_PARAMETER_WARNING, 50},
      {true, 500, 0, 50},
      {true, 499, 0, 499},
      {true, 10, 0, 20},
      {false, 600, 0, 510},
      {false, -5, 0, 10},
      {false, 100, 0, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extended << " " << c.reported_ms);
    AecPtr aec = MakeAec(16000, c.extended);
    Bands near(1, 160);
    near.Set(300.f);
    Bands out(1, 160);
    float far[160] = {};
    for (int i = 0; i < 160; ++i)
      far[i] = 1000.f * sinf(0.1f * i);
    ASSERT_EQ(0, VrtcAec_BufferFarend(aec.get(), far, 160));
    EXPECT_EQ(c.expected_result,
              VrtcAec_Process(aec.get(), near.in(), 1, out.out(), 160,
                              c.reported_ms, 0));
    EXPECT_EQ(c.expected_ms_in_buffer, aec->msInSndCardBuf);
  }
}

TEST(EchoCancellationTest, ExtendedModePassesNearEndBeforeAnyFarEnd) {
  AecPtr aec = MakeAec(32000, true);
  std::mt19937 rng(3);
  Bands near(2, 160);
  near.Fill(&rng, 5000.f);
  Bands out(2, 160);
  for (int n = 0; n < 5; ++n) {
    // The raw -1 delay triggers the warning, while the output still equals the input while no far
    // end has been buffered.
    ASSERT_EQ(AEC_BAD_PARAMETER_WARNING,
              VrtcAec_Process(aec.get(), near.in(), 2, out.out(), 160, -1, 0));
    for (size_t b = 0; b < 2; ++b)
      EXPECT_EQ(near.band(b), out.band(b)) << b;
  }
}

TEST(EchoCancellationCoreTest, DryFarEndRewindsMultPlusOneBlocks) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AecPtr aec = MakeAec(rate);
    AecCore* core = VrtcAec_aec_core(aec.get());
    float block[kAecPartLen];
    std::fill(block, block + kAecPartLen, 50.f);
    for (int i = 0; i < 10; ++i)
      VrtcAec_BufferFarendBlock(core, block);
    // Read all ten blocks, as processing would have.
    VrtcRingBuffer_MoveReadPtr(core->farend_block_buffer, 10);
    VrtcAec_SetSystemDelay(core, 0);
    Bands near(1, 80);
    near.Set(1.f);
    VrtcAec_ProcessFrames(core, near.in(), 1, 80, 0, near.out());
    // mult + 1 blocks re-opened, one (net) read by the block processed.
    EXPECT_EQ(core->mult, VrtcAec_FarendBlocksAvailable(core));
    EXPECT_EQ((core->mult + 1) * kAecPartLen - kAecFrameLen,
              VrtcAec_system_delay(core));
  }
}

TEST(EchoCancellationCoreTest, DivergenceClearsAllPartitions) {
  AecPtr aec = MakeAec(16000);
  AecCore* core = VrtcAec_aec_core(aec.get());
  float block[kAecPartLen] = {};
  for (int i = 0; i < 4; ++i)
    VrtcAec_BufferFarendBlock(core, block);
  // The partition buffers are set to huge weights so a reset is visible.
  VrtcAec_SetSystemDelay(core, 4 * kAecPartLen);
  for (int p = 0; p < 2; ++p)
    std::fill(&core->wfBuf[p][0],
              &core->wfBuf[p][0] + kAecExtendedPartitions * kAecPartLen1, 1e6f);
  core->extreme_filter_divergence = 1;
  Bands near(1, 80);
  near.Set(0.f);
  VrtcAec_ProcessFrames(core, near.in(), 1, 80, 0, near.out());
  // Silent far end: the adaptation adds nothing, so the reset is all there is.
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kAecExtendedPartitions * kAecPartLen1; ++i)
      ASSERT_EQ(0.f, core->wfBuf[p][i]) << p << " " << i;
  }
  // Without the flag the filter is left alone.
  std::fill(&core->wfBuf[0][0],
            &core->wfBuf[0][0] + kAecExtendedPartitions * kAecPartLen1, 1e6f);
  // Without the divergence flag the huge weights survive, checked at partition 20.
  VrtcAec_ProcessFrames(core, near.in(), 1, 80, 0, near.out());
  EXPECT_EQ(1e6f, core->wfBuf[0][kAecPartLen1 * 20]);
}

TEST(EchoCancellationCoreTest, SwitchesSetStepSizeAndPartitions) {
  struct Case {
    int rate;
    bool extended, refined;
    float mu, threshold;
    int partitions, allowed_offset;
  };
  // Each row sets the rate and the two switches, then pins the step size, error threshold,
  // partition count and the delay estimator's allowed offset.
  const Case cases[] = {
      {8000, false, false, 0.6f, 2e-6f, 12, 6},
      {16000, false, false, 0.5f, 1.5e-6f, 12, 6},
      {16000, true, false, 0.4f, 1e-6f, 32, 16},
      {16000, false, true, 0.05f, 1.5e-6f, 12, 6},
      {8000, true, true, 0.05f, 1e-6f, 32, 16},
  };
  for (const Case& c : cases) {
    AecPtr aec = MakeAec(c.rate);
    AecCore* core = VrtcAec_aec_core(aec.get());
    VrtcAec_enable_extended_filter(core, c.extended);
    VrtcAec_enable_refined_adaptive_filter(core, c.refined);
    EXPECT_EQ(c.mu, core->filter_step_size) << c.rate << c.extended << c.refined;
    EXPECT_EQ(c.threshold, core->error_threshold);
    EXPECT_EQ(c.partitions, core->num_partitions);
    EXPECT_EQ(c.allowed_offset,
              core->delay_estimator->binary_handle->allowed_offset);
  }
}

}  // namespace
}  // namespace vrtc
