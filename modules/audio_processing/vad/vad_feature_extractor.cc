/*
 * Turns 16 kHz audio, 160 samples per call, into pitch and spectral features once three blocks
 * have been gathered. Each block is high-pass filtered straight into audio_buffer_ behind an
 * 80-sample overlap. At 560 samples ExtractFeatures computes per-block RMS and stops early on
 * silence. Otherwise it runs the iSAC band split and pitch search plus an LPC envelope peak
 * search, and ResetBuffer moves the last 80 samples to the front. The iSAC states and the last
 * pitch gain and lag carry across rounds, so blocks must arrive in stream order.
 */
#include "modules/audio_processing/vad/vad_feature_extractor.h"

#include <cmath>
#include <cstring>

#include "common_audio/rdft.h"
#include "modules/audio_processing/isac/lpc_routines.h"
#include "modules/audio_processing/isac/pitch_analysis.h"
#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kSilenceRms = 5.0;
constexpr double kFrequencyResolutionHz = 31.25;  // 16000 / 512.
constexpr size_t kNumDftCoefficients = VadFeatureExtractor::kDftSize / 2 + 1;
// The window for block i covers audio_buffer_[160 i, 160 i + 240): the 80 samples before the block
// and the block itself, so block 2 ends at index 559.
constexpr size_t kLpcWindowSamples = 240;
// Pitch lags come from the lower band and count samples at 8 kHz; a lag of 50 is 160 Hz.
constexpr double kPitchSampleRateHz = 8000.0;

// Second-order high-pass at about 60 Hz.
const float kHpfNumerator[3] = {0.974826991558075f, -1.9496500492095947f, 0.974826991558075f};
const float kHpfDenominator[3] = {1.0f, -1.9719990491867065f, 0.9724569916725159f};

// E.g. RoundTo(0.9851234, 1e6) gives 0.985123.
double RoundTo(double value, double scale) { return std::round(value * scale) / scale; }

// sin(pi n / 239), as the 8-decimal table the analysis was tuned with.
struct LpcWindow {
  double w[kLpcWindowSamples];
  LpcWindow() {
    const double pi = std::acos(-1.0);
    for (size_t n = 0; n < kLpcWindowSamples; n++)
      w[n] = RoundTo(std::sin(pi * static_cast<double>(n) / (kLpcWindowSamples - 1)), 1e8);
  }
};

// 0.985^k lag weights (6 decimals): a mild bandwidth expansion.
struct CorrelationWeights {
  double w[VadFeatureExtractor::kLpcOrder + 1];
  CorrelationWeights() {
    // w[0] is 1, w[1] is 0.985 and w[2] is 0.970225.
    for (int k = 0; k <= VadFeatureExtractor::kLpcOrder; k++) w[k] = RoundTo(std::pow(0.985, k), 1e6);
  }
};

const LpcWindow& Window() {
  // Built on first use and shared by every extractor afterwards.
  static const LpcWindow* window = new LpcWindow();
  return *window;
}

const CorrelationWeights& Weights() {
  static const CorrelationWeights* weights = new CorrelationWeights();
  return *weights;
}

// Four 7.5 ms values (plus the last of the previous call) onto three 10 ms
// blocks.
void InterpolateToTenMs(double old_value, const double* in, double* out) {
  // E.g. an old value of 50 and in[0] of 44 give out[0] = 8.33 + 36.67 = 45.
  out[0] = 0.16666666666666666 * old_value + 0.8333333333333334 * in[0];
  out[1] = 0.8333333333333334 * in[1] + 0.16666666666666666 * in[2];
  out[2] = 0.5 * in[2] + 0.5 * in[3];
}

// Offset of the extremum of a parabola through three equally spaced points.
float QuadraticInterpolation(float prev, float curr, float next) {
  // E.g. prev 1, curr 3 and next 2 give -(1) * 0.5 / (3 - 6) = 0.167, a shift toward next.
  return -(next - prev) * 0.5f / (next + prev - 2.0f * curr);
}

}  // namespace

VadFeatureExtractor::VadFeatureExtractor()
    : pitch_analysis_state_(new ::vrtc::PitchAnalysisState),
      pre_filter_state_(new ::vrtc::PreFilterBankState),
      high_pass_filter_(PoleZeroFilter::Create(kHpfNumerator, 2, kHpfDenominator, 2)) {
  InitPitchAnalysis(pitch_analysis_state_.get());
  InitPreFilterBankState(pre_filter_state_.get());
}

VadFeatureExtractor::~VadFeatureExtractor() = default;

void VadFeatureExtractor::ResetBuffer() {
  std::memcpy(audio_buffer_, &audio_buffer_[kBufferSamples - kPastSamples],
              sizeof(audio_buffer_[0]) * kPastSamples);
  num_buffer_samples_ = kPastSamples;
}

int VadFeatureExtractor::ExtractFeatures(const int16_t* frame, size_t length,
                                         VadFeatures* features) {
  // Cleared first so that calls without a result, and refused blocks, report no frames.
  features->num_frames = 0;
  if (length != kFrameSamples) return -1;
  if (high_pass_filter_->Filter(frame, kFrameSamples, &audio_buffer_[num_buffer_samples_]) != 0)
    return -1;
  num_buffer_samples_ += kFrameSamples;
  // The count starts at 80, so the third block brings it to 560.
  if (num_buffer_samples_ < kBufferSamples) return 0;

  features->num_frames = 3;
  features->silence = false;
  Rms(features->rms);
  for (size_t i = 0; i < features->num_frames; i++) {
    if (features->rms[i] < kSilenceRms) {
      // Pitch and LPC analysis of near-silence are meaningless.
      features->silence = true;
      // On silence the pitch and peak fields keep what they held. The iSAC states, log_old_gain_
      // and old_lag_ do not advance this round.
      ResetBuffer();
      return 0;
    }
  }
  PitchAnalysis(features->log_pitch_gain, features->pitch_lag_hz);
  FindFirstSpectralPeaks(features->spectral_peak);
  ResetBuffer();
  return 0;
}

void VadFeatureExtractor::Rms(double* rms) {
  for (size_t i = 0; i < 3; i++) {
    // Blocks start after the 80-sample overlap, so the RMS covers only the new audio.
    const float* block = &audio_buffer_[kPastSamples + i * kFrameSamples];
    double sum = 0.0;
    for (size_t n = 0; n < kFrameSamples; n++) sum += block[n] * block[n];
    rms[i] = std::sqrt(sum / kFrameSamples);
  }
}

void VadFeatureExtractor::PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz) {
  float lower[kPreFilterBandSamples];
  float upper[kPreFilterBandSamples];
  double lower_lookahead[kPreFilterBandSamples];
  double upper_lookahead[kPreFilterBandSamples];
  SplitAndFilter(&audio_buffer_[kPastSamples], lower, upper, lower_lookahead, upper_lookahead,
                 pre_filter_state_.get());
  double filtered[kPitchFrameSamples + kPitchLookahead];
  double lags[4];
  double gains[4];
  vrtc::PitchAnalysis(lower_lookahead, filtered, pitch_analysis_state_.get(), lags, gains);

  // The 1e-12 keeps a zero gain finite: log gives about -27.6 instead of minus infinity.
  for (double& gain : gains) gain = std::log(gain + 1e-12);
  InterpolateToTenMs(log_old_gain_, gains, log_pitch_gains);
  // The last sub-frame value becomes the old value for the next round's first 10 ms block.
  log_old_gain_ = gains[3];
  double lags_10ms[3];
  InterpolateToTenMs(old_lag_, lags, lags_10ms);
  old_lag_ = lags[3];
  // Lags are interpolated before conversion, so each value is 8000 divided by the averaged lag.
  for (size_t n = 0; n < 3; n++) pitch_lags_hz[n] = kPitchSampleRateHz / lags_10ms[n];
}

void VadFeatureExtractor::GetLpcPolynomial(size_t block, double* lpc) {
  const LpcWindow& window = Window();
  const CorrelationWeights& weights = Weights();
  double windowed[kLpcWindowSamples];
  const float* in = &audio_buffer_[block * kFrameSamples];
  for (size_t n = 0; n < kLpcWindowSamples; n++) windowed[n] = in[n] * window.w[n];
  double corr[kLpcOrder + 1];
  AutoCorr(corr, windowed, kLpcWindowSamples, kLpcOrder);
  corr[0] *= 1.0001;  // White-noise floor keeps the recursion stable.
  for (int k = 0; k <= kLpcOrder; k++) corr[k] *= weights.w[k];
  double reflection[kLpcOrder];
  // lpc receives the 17 prediction polynomial coefficients that FindFirstSpectralPeaks transforms.
  LevDurb(lpc, reflection, corr, kLpcOrder);
}

void VadFeatureExtractor::FindFirstSpectralPeaks(double* f_peak) {
  for (size_t i = 0; i < 3; i++) {
    double lpc[kLpcOrder + 1];
    GetLpcPolynomial(i, lpc);
    float data[kDftSize] = {};
    // The 17 coefficients are zero-padded to 512, so the transform samples A every 31.25 Hz.
    for (int n = 0; n <= kLpcOrder; n++) data[n] = static_cast<float>(lpc[n]);
    // ip_ and w_fft_ are the transform's work tables and persist between calls.
    Vrtc_rdft(kDftSize, 1, data, ip_, w_fft_);

    // A peak of the envelope 1/|A|^2 is a minimum of |A|^2.
    size_t index_peak = 0;
    // The code reads bin 0 from data[0], the top bin from data[1] and bin n from data[2n] and
    // data[2n + 1]. The scan starts with bins 0 and 1.
    float prev_magn_sqr = data[0] * data[0];
    float curr_magn_sqr = data[2] * data[2] + data[3] * data[3];
    float next_magn_sqr = 0.0f;
    bool found_peak = false;
    for (size_t n = 2; n < kNumDftCoefficients - 1; n++) {
      next_magn_sqr = data[2 * n] * data[2 * n] + data[2 * n + 1] * data[2 * n + 1];
      // The first local minimum wins, so this finds the lowest-frequency envelope peak, not the
      // strongest; the peak is the middle bin, n - 1.
      if (curr_magn_sqr < prev_magn_sqr && curr_magn_sqr < next_magn_sqr) {
        found_peak = true;
        index_peak = n - 1;
        break;
      }
      prev_magn_sqr = curr_magn_sqr;
      curr_magn_sqr = next_magn_sqr;
    }
    float fractional_index = 0.0f;
    if (!found_peak) {
      // The Nyquist bin may still be the minimum.
      next_magn_sqr = data[1] * data[1];
      if (curr_magn_sqr < prev_magn_sqr && curr_magn_sqr < next_magn_sqr)
        index_peak = kNumDftCoefficients - 1;
    } else {
      // The parabola is fitted to the envelope values 1/|A|^2, so it locates their maximum.
      fractional_index = QuadraticInterpolation(1.0f / prev_magn_sqr, 1.0f / curr_magn_sqr,
                                                1.0f / next_magn_sqr);
    }
    // E.g. bin 22 with offset 0.4 gives 22.4 * 31.25 = 700 Hz. With no minimum found, index_peak
    // stays 0 unless the last test passed.
    f_peak[i] = (static_cast<double>(index_peak) + fractional_index) * kFrequencyResolutionHz;
  }
}

}  // namespace vrtc
