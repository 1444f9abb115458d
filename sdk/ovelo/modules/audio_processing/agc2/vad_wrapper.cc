/*
 * Turns each capture frame into a speech probability by resampling its first channel to the
 * detector's own rate and passing it to a MonoVad. The public constructors all lead to the one
 * taking a MonoVad, which sizes the resampled buffer and calls Initialize. Initialize sets the
 * capture frame size, configures the resampler and resets the detector. Analyze counts frames down
 * and resets the detector at the end of each reset period before it analyses.
 */
#include "modules/audio_processing/agc2/vad_wrapper.h"

#include <array>
#include <utility>

#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRnnVadRateHz = 24000;

// Periods are counted in 10 ms frames and must divide evenly: 1500 ms gives 150 frames, and 1505
// ms aborts.
int ResetPeriodFrames(int vad_reset_period_ms) {
  RTC_CHECK_EQ(vad_reset_period_ms % 10, 0);
  return vad_reset_period_ms / 10;
}

class MonoVadImpl : public VoiceActivityDetectorWrapper::MonoVad {
 public:
  // The shared network has only plain kernels; the flags are kept for the
  // day it gains vector ones.
  MonoVadImpl(const AvailableCpuFeatures& cpu_features, const rnn_vad::RnnWeights& weights)
      : cpu_features_(cpu_features),
        features_extractor_(rnn_vad::PitchLagEnergy::kFlooredAtOne),
        rnn_vad_(weights) {}

  int SampleRateHz() const override { return kRnnVadRateHz; }
  // The features keep their history: only the recurrent state goes.
  void Reset() override { rnn_vad_.Reset(); }
  float Analyze(rtc::ArrayView<const float> frame) override {
    RTC_DCHECK_EQ(frame.size(), static_cast<size_t>(rnn_vad::kFrameSize10ms24kHz));
    // The extractor writes features_ and reports whether the frame is silent, and the network
    // takes both.
    const bool is_silence = features_extractor_.CheckSilenceComputeFeatures(frame.data(), features_.data());
    return rnn_vad_.ComputeVadProbability(features_.data(), is_silence);
  }

 private:
  const AvailableCpuFeatures cpu_features_;
  rnn_vad::FeaturesExtractor features_extractor_;
  rnn_vad::RnnBasedVad rnn_vad_;
  std::array<float, rnn_vad::kFeatureVectorSize> features_{};
};

}  // namespace

std::unique_ptr<VoiceActivityDetectorWrapper::MonoVad> CreateMonoRnnVad(const AvailableCpuFeatures& cpu_features,
                                                                         const rnn_vad::RnnWeights& weights) {
  return std::make_unique<MonoVadImpl>(cpu_features, weights);
}

VoiceActivityDetectorWrapper::VoiceActivityDetectorWrapper(const AvailableCpuFeatures& cpu_features,
                                                           int sample_rate_hz)
    : VoiceActivityDetectorWrapper(kVadResetPeriodMs, cpu_features, sample_rate_hz) {}

// Builds the neural detector with its default weights.
VoiceActivityDetectorWrapper::VoiceActivityDetectorWrapper(int vad_reset_period_ms,
                                                           const AvailableCpuFeatures& cpu_features,
                                                           int sample_rate_hz)
    : VoiceActivityDetectorWrapper(vad_reset_period_ms, CreateMonoRnnVad(cpu_features), sample_rate_hz) {}

VoiceActivityDetectorWrapper::VoiceActivityDetectorWrapper(int vad_reset_period_ms,
                                                           const AvailableCpuFeatures& cpu_features,
                                                           int sample_rate_hz, const rnn_vad::RnnWeights& weights)
    : VoiceActivityDetectorWrapper(vad_reset_period_ms, CreateMonoRnnVad(cpu_features, weights), sample_rate_hz) {}

VoiceActivityDetectorWrapper::VoiceActivityDetectorWrapper(int vad_reset_period_ms, std::unique_ptr<MonoVad> vad,
                                                           int sample_rate_hz)
    : vad_reset_period_frames_(ResetPeriodFrames(vad_reset_period_ms)),
      time_to_vad_reset_(vad_reset_period_frames_),
      vad_(std::move(vad)) {
  RTC_CHECK(vad_);
  RTC_CHECK_EQ(vad_->SampleRateHz() % 100, 0);
  // The buffer holds one 10 ms frame at the detector's rate, which is 240 samples for the neural
  // detector, and Analyze hands it over whole.
  resampled_buffer_.resize(vad_->SampleRateHz() / 100);
  Initialize(sample_rate_hz);
}

VoiceActivityDetectorWrapper::~VoiceActivityDetectorWrapper() = default;

void VoiceActivityDetectorWrapper::Initialize(int sample_rate_hz) {
  RTC_CHECK_EQ(sample_rate_hz % 100, 0);
  frame_size_ = sample_rate_hz / 100;
  resampler_.InitializeIfNeeded(sample_rate_hz, vad_->SampleRateHz(), /*num_channels=*/1);
  // The detector is reset on every call, including the one from the constructor.
  vad_->Reset();
}

float VoiceActivityDetectorWrapper::Analyze(AudioFrameView<const float> frame) {
  // Post-decrement: starting at 150, call 150 sees 1 and resets, then the count restarts. Resets
  // therefore land before calls 150, 300 and so on, and Initialize never touches this countdown.
  if (time_to_vad_reset_-- <= 1) {
    vad_->Reset();
    time_to_vad_reset_ = vad_reset_period_frames_;
  }
  RTC_DCHECK_GT(frame.num_channels(), 0u);
  RTC_DCHECK_EQ(frame.samples_per_channel(), static_cast<size_t>(frame_size_));
  // Only channel 0 is resampled. At 48 kHz, 480 samples become 240 at 24 kHz.
  resampler_.Resample(frame.channel(0).data(), static_cast<size_t>(frame_size_), resampled_buffer_.data(),
                      resampled_buffer_.size());
  return vad_->Analyze(resampled_buffer_);
}

}  // namespace ovelo
}  // namespace vrtc
