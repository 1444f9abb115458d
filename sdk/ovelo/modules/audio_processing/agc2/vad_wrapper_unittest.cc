/*
 * Tests the wrapper against a recording detector that logs resets and the frames it receives.
 * These tests check the reset schedule, the resampled frame length and power at several capture
 * rates, rate changes, and rejected settings. Further tests drive the neural detector and the
 * pitch search directly. Silence must give zero probability and zero hidden state, a silent buffer
 * a fixed pitch result, pulse trains their period, and noisy or tonal input a period within
 * bounds.
 */
#include "modules/audio_processing/agc2/vad_wrapper.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "modules/audio_processing/agc2/rnn_vad/pitch_search.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Records what the wrapper hands to its detector.
class RecordingVad : public VoiceActivityDetectorWrapper::MonoVad {
 public:
  // The log lives outside the detector because the wrapper takes ownership of it, so the test
  // reads results through this pointer.
  struct Log {
    std::vector<int> reset_before_call;  // Analyze calls seen when each reset came
    int calls = 0;
    std::vector<float> last_frame;
  };
  explicit RecordingVad(Log* log) : log_(log) {}
  int SampleRateHz() const override { return 24000; }
  void Reset() override { log_->reset_before_call.push_back(log_->calls); }
  float Analyze(rtc::ArrayView<const float> frame) override {
    ++log_->calls;
    log_->last_frame.assign(frame.begin(), frame.end());
    // A constant result lets the tests check that the wrapper returns the detector's value
    // unchanged.
    return 0.5f;
  }

 private:
  Log* log_;
};

// Wraps a mono vector as a one-channel frame view of its full length. The length must match the
// wrapper's capture frame size.
float Analyze(VoiceActivityDetectorWrapper& vad, std::vector<float>& samples) {
  float* channels[] = {samples.data()};
  return vad.Analyze(AudioFrameView<const float>(channels, 1, samples.size()));
}

TEST(OveloVadWrapperTest, ResetsTheDetectorEveryPeriodOnly) {
  RecordingVad::Log log;
  VoiceActivityDetectorWrapper vad(kVadResetPeriodMs, std::make_unique<RecordingVad>(&log), 48000);
  ASSERT_EQ(log.reset_before_call, std::vector<int>({0}));  // at construction
  std::vector<float> frame(480, 100.0f);
  // 300 frames span two full reset periods of 150 frames.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Analyze(vad, frame), 0.5f);
  // Calls 150 and 300 reset before they analyse.
  EXPECT_EQ(log.reset_before_call, std::vector<int>({0, 149, 299}));
}

TEST(OveloVadWrapperTest, BringsEachCaptureRateTo240Samples) {
  for (int rate : {8000, 16000, 32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    RecordingVad::Log log;
    VoiceActivityDetectorWrapper vad(kVadResetPeriodMs, std::make_unique<RecordingVad>(&log), rate);
    // One 10 ms frame at each rate: 80 to 480 samples, and 441 at 44.1 kHz.
    std::vector<float> frame(rate / 100);
    float energy = 0.0f;
    for (int n = 0; n < 20; ++n) {
      for (size_t i = 0; i < frame.size(); ++i) {
        // Indexing by the absolute sample number keeps the sine continuous across frames, so the
        // 20 frames form one tone before the last frame is measured.
        frame[i] = 1000.0f * std::sin(2 * kPi * 440.0 * (n * frame.size() + i) / rate);
      }
      Analyze(vad, frame);
      // Every frame, including the first, must come out at 240 samples whatever the input length.
      ASSERT_EQ(log.last_frame.size(), 240u);
    }
    for (float x : log.last_frame) energy += x * x;
    // A settled 440 Hz tone of amplitude 1000 keeps its power (1000^2 / 2).
    EXPECT_NEAR(energy / 240.0f, 500000.0f, 50000.0f);
  }
}

TEST(OveloVadWrapperTest, InitializeRetargetsTheRateAndResets) {
  RecordingVad::Log log;
  VoiceActivityDetectorWrapper vad(kVadResetPeriodMs, std::make_unique<RecordingVad>(&log), 48000);
  std::vector<float> frame48(480, 10.0f), frame16(160, 10.0f);
  Analyze(vad, frame48);
  vad.Initialize(16000);
  // The second reset comes from Initialize, after one Analyze call.
  EXPECT_EQ(log.reset_before_call, std::vector<int>({0, 1}));
  Analyze(vad, frame16);
  // The 160-sample frame is accepted only because Initialize updated the frame size, and the
  // output is still 240 samples.
  EXPECT_EQ(log.last_frame.size(), 240u);
}

TEST(OveloVadWrapperDeathTest, RejectsPeriodsAndRatesOffTheGrid) {
  // 1505 ms is not a multiple of 10 ms and 44110 Hz is not a multiple of 100 Hz, so each
  // constructor aborts in an RTC_CHECK.
  EXPECT_DEATH(VoiceActivityDetectorWrapper(1505, GetAvailableCpuFeatures(), 48000), "");
  EXPECT_DEATH(VoiceActivityDetectorWrapper(GetAvailableCpuFeatures(), 44110), "");
}

TEST(OveloRnnVadTest, SilenceGivesZeroAndKeepsTheStateAtZero) {
  rnn_vad::FeaturesExtractor features(rnn_vad::PitchLagEnergy::kFlooredAtOne);
  rnn_vad::RnnBasedVad rnn;
  std::array<float, 240> zeros{};
  std::array<float, rnn_vad::kFeatureVectorSize> f{};
  // Ten frames of zeros must keep both outputs at exactly zero, so silence never builds up hidden
  // state.
  for (int i = 0; i < 10; ++i) {
    const bool silence = features.CheckSilenceComputeFeatures(zeros.data(), f.data());
    EXPECT_TRUE(silence);
    EXPECT_EQ(rnn.ComputeVadProbability(f.data(), silence), 0.0f);
    for (float s : rnn.hidden_state()) EXPECT_EQ(s, 0.0f);
  }
  // The same must hold through the full wrapper at 48 kHz with its real detector.
  VoiceActivityDetectorWrapper vad(GetAvailableCpuFeatures(), 48000);
  std::vector<float> frame(480, 0.0f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Analyze(vad, frame), 0.0f);
}

TEST(OveloPitchSearchTest, SilentBufferGives766) {
  rnn_vad::PitchEstimator pitch(rnn_vad::PitchLagEnergy::kFlooredAtOne);
  // The whole 24 kHz pitch buffer is zero, so the estimator sees nothing but silence.
  std::array<float, rnn_vad::kBufSize24kHz> zeros{};
  const rnn_vad::PitchInfo info = pitch.Estimate(zeros.data());
  EXPECT_EQ(info.period, 766);
  EXPECT_EQ(info.gain, 0.0f);
}

// Pulse trains through the whole feature path: the period at 48 kHz within
// one sample, under both weightings.
TEST(OveloPitchSearchTest, FindsThePeriodOfPulseTrains) {
  for (auto energy : {rnn_vad::PitchLagEnergy::kFlooredAtOne, rnn_vad::PitchLagEnergy::kPlusOne}) {
    for (int hz : {100, 150, 200, 250, 300, 400}) {
      SCOPED_TRACE(hz);
      rnn_vad::FeaturesExtractor features(energy);
      std::array<float, rnn_vad::kFeatureVectorSize> f{};
      // One pulse every 24000/hz samples at 24 kHz. At 200 Hz that is every 120 samples, which the
      // search must report as about 240 at 48 kHz.
      const double period_24k = 24000.0 / hz;
      std::array<float, 240> frame{};
      for (int n = 0; n < 20; ++n) {
        for (int i = 0; i < 240; ++i) {
          const double t = n * 240 + i;
          const double phase = std::fmod(t, period_24k);
          // fmod on the absolute sample index keeps the train continuous across frames, and phase
          // < 1 marks exactly one sample per period.
          frame[i] = phase < 1.0 ? 10000.0f : 0.0f;
        }
        features.CheckSilenceComputeFeatures(frame.data(), f.data());
      }
      EXPECT_NEAR(features.pitch_info().period, 48000.0 / hz, 1.0);
      // Feature 40 carries the period as (period - 300) * 0.01, so a period of 240 gives -0.6.
      EXPECT_NEAR(f[40], (features.pitch_info().period - 300) * 0.01f, 1e-6f);
    }
  }
}

TEST(OveloPitchSearchTest, PeriodNeverBelow60) {
  // The fixed seed makes the noise, and so the test, repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-3000.0f, 3000.0f);
  rnn_vad::FeaturesExtractor features(rnn_vad::PitchLagEnergy::kFlooredAtOne);
  std::array<float, rnn_vad::kFeatureVectorSize> f{};
  std::array<float, 240> frame{};
  for (int n = 0; n < 200; ++n) {
    // Noise, and a 1.5 kHz tone (period 32 at 48 kHz) every other stretch.
    for (int i = 0; i < 240; ++i) {
      // (n / 20) % 2 switches every 20 frames, so frames 0..19 are noise, 20..39 are the tone, and
      // so on over 10 stretches.
      frame[i] = (n / 20) % 2 ? 8000.0f * std::sin(2 * kPi * 1500.0 * (n * 240 + i) / 24000.0) : noise(random);
    }
    features.CheckSilenceComputeFeatures(frame.data(), f.data());
    // Checked after every frame, so an out-of-range period from the tone or from the noise fails
    // at once.
    ASSERT_GE(features.pitch_info().period, 60);
    ASSERT_LE(features.pitch_info().period, 768);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
