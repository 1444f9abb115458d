/*
 * Estimates the pitch period and pitch gain of an LPC residual buffered at 24 kHz, reporting the
 * period at 48 kHz. PitchEstimator::Estimate decimates the residual to 12 kHz and gets all coarse
 * correlations at once through FFT convolution in AutoCorrelationCalculator. It keeps the two
 * strongest normalised lags and evaluates full-rate correlations only near them. Then either a
 * second top-two search or a search over energies floored at one picks an initial period.
 * CheckLowerPitchPeriodsAndComputePitchGain tests sub-multiples of that period, favours those near
 * the previous result and returns period and gain, which Estimate stores and feeds back on the
 * next call.
 */
#include "modules/audio_processing/agc2/rnn_vad/pitch_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {
namespace {

// Indexed by divisor k - 2: the multiplier that sets the companion candidate t2, and the t0 above
// which a 2-sample match with the previous period earns half a bias.
constexpr int kSubHarmonicMultipliers[14] = {3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
constexpr int kInitialPitchPeriodThresholds[14] = {20, 45, 80, 125, 180, 245, 320, 405, 500, 605, 720, 845, 980, 1125};

float Dot(const float* a, const float* b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The auto-correlation of the last 480 samples with the 480 starting at
// `inverted_lag`.
float AutoCorrAt(const float* buf, int inverted_lag) {
  // Inverted lag kMaxPitch24kHz compares the reference with itself and gives its energy; inverted
  // lag 0 is the oldest window, the longest period.
  return Dot(buf + kMaxPitch24kHz, buf + inverted_lag, kFrameSize20ms24kHz);
}

// Half-sample correction from three neighbouring correlations: +1 when next exceeds prev by more
// than 70% of curr - prev, -1 in the mirrored case. E.g. 0, 10, 8 gives +1 since 8 > 7.
int PseudoInterpolationOffset(float prev, float curr, float next) {
  if (next - prev > 0.7f * (curr - prev)) return 1;
  if (prev - next > 0.7f * (curr - next)) return -1;
  return 0;
}

}  // namespace

void ComputeAndPostProcessLpcCoefficients(const float* x, float* lpc) {
  float r[5];
  for (int lag = 0; lag < 5; ++lag) r[lag] = Dot(x, x + lag, kBufSize24kHz - lag);
  // A silent buffer gives all-zero coefficients, so the residual equals the input.
  if (r[0] == 0.0f) {
    std::fill(lpc, lpc + kNumLpcCoefficients, 0.0f);
    return;
  }
  // A slight boost of r[0] and a lag window scaling r[i] by 1 - (0.008 i)^2 condition the
  // recursion.
  r[0] *= 1.0001f;
  for (int i = 1; i < 5; ++i) r[i] -= r[i] * (0.008f * i) * (0.008f * i);
  float a[4] = {0, 0, 0, 0};
  float error = r[0];
  // Order-4 Levinson-Durbin recursion.
  for (int i = 0; i < 4; ++i) {
    float rc = r[i + 1];
    for (int j = 0; j < i; ++j) rc += a[j] * r[i - j];
    // The error keeps its sign but is held at least 1e-6 in magnitude, so the division is never by
    // zero.
    if (std::fabs(error) < 1e-6f) error = std::copysign(1e-6f, error);
    rc /= -error;
    a[i] = rc;
    for (int j = 0; j < (i + 1) / 2; ++j) {
      const float t1 = a[j], t2 = a[i - 1 - j];
      a[j] = t1 + rc * t2;
      a[i - 1 - j] = t2 + rc * t1;
    }
    error -= rc * rc * error;
    // The recursion stops once the error is below 0.1% of r[0]; later coefficients stay 0.
    if (error < 0.001f * r[0]) break;
  }
  // Coefficient i is scaled by 0.9^(i+1): 0.9, 0.81, 0.729, 0.6561.
  float factor = 0.9f;
  for (int i = 0; i < 4; ++i) {
    a[i] *= factor;
    factor *= 0.9f;
  }
  // Convolves the predictor with 1 + 0.8 z^-1, giving five coefficients.
  lpc[0] = a[0] + 0.8f;
  lpc[1] = a[1] + 0.8f * a[0];
  lpc[2] = a[2] + 0.8f * a[1];
  lpc[3] = a[3] + 0.8f * a[2];
  lpc[4] = 0.8f * a[3];
}

void ComputeLpResidual(const float* lpc, const float* x, float* y) {
  float history[kNumLpcCoefficients] = {0, 0, 0, 0, 0};
  // Each output is x[i] plus lpc[k] times x[i - 1 - k]; samples before the buffer count as zero
  // because the history starts empty on each call.
  for (int i = 0; i < kBufSize24kHz; ++i) {
    float sum = x[i];
    for (int k = 0; k < kNumLpcCoefficients; ++k) sum += lpc[k] * history[k];
    y[i] = sum;
    for (int k = kNumLpcCoefficients - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = x[i];
  }
}

AutoCorrelationCalculator::AutoCorrelationCalculator()
    : fft_(kAutoCorrFftSize, FftType::kReal),
      work_(fft_.CreateBuffer()),
      h_(fft_.CreateBuffer()),
      x_(fft_.CreateBuffer()) {}

AutoCorrelationCalculator::~AutoCorrelationCalculator() = default;

void AutoCorrelationCalculator::ComputeOnPitchBuffer(const float* pitch_buf, float* auto_corr) {
  constexpr int kRefSize = kBufSize12kHz - kMaxPitch12kHz;  // 240
  float* w = work_->data();
  std::fill(w, w + kAutoCorrFftSize, 0.0f);
  // The reference, the last 240 samples, is stored time-reversed and zero-padded, so the
  // convolution below becomes a correlation.
  for (int i = 0; i < kRefSize; ++i) w[i] = pitch_buf[kBufSize12kHz - 1 - i];
  fft_.ForwardTransform(*work_, h_.get(), /*ordered=*/false);
  std::fill(w, w + kAutoCorrFftSize, 0.0f);
  // The input spans every window the reference is compared with.
  std::copy(pitch_buf, pitch_buf + kRefSize + kNumInvertedLags12kHz, w);
  fft_.ForwardTransform(*work_, x_.get(), /*ordered=*/false);
  std::fill(w, w + kAutoCorrFftSize, 0.0f);
  // The spectra are multiplied and scaled by 1 / kAutoCorrFftSize, so the backward transform
  // returns plain sums.
  fft_.FrequencyDomainConvolve(*x_, *h_, work_.get(), 1.0f / kAutoCorrFftSize);
  fft_.BackwardTransform(*work_, work_.get(), /*ordered=*/false);
  // Output kRefSize - 1 + j is the sum of reference[m] times the window starting at buffer index
  // j. Index j is an inverted lag, with j = 0 the longest period.
  for (int j = 0; j < kNumInvertedLags12kHz; ++j) auto_corr[j] = w[kRefSize - 1 + j];
}

namespace internal {

PitchCandidates FindBestPitchPeriods(const float* auto_corr, int num_coeffs, const float* pitch_buf,
                                     int buf_size, int max_pitch_period) {
  struct Candidate {
    int period_inverted_lag;
    float xcorr_sq;
    float denominator;
    // Compares xcorr_sq / denominator ratios by cross-multiplying, avoiding a division.
    bool StrongerThan(const Candidate& b) const { return xcorr_sq * b.denominator > b.xcorr_sq * denominator; }
  };
  const int frame_size = buf_size - max_pitch_period;
  // The first energy spans frame_size + 1 samples (0..240 at 12 kHz), one
  // past the frame; the slide below then moves it one sample per lag.
  float yy = 1.0f + Dot(pitch_buf, pitch_buf, frame_size + 1);
  // Starting values with xcorr_sq -1 lose to any positive correlation while its energy is
  // positive; with no positive coefficient the result is {0, 1}.
  Candidate best{0, -1.0f, 0.0f};
  Candidate second{1, -1.0f, 0.0f};
  for (int j = 0; j < num_coeffs; ++j) {
    // Only positive correlations are candidates. A new one displaces second and, if stronger
    // still, best.
    if (auto_corr[j] > 0.0f) {
      const Candidate c{j, auto_corr[j] * auto_corr[j], yy};
      if (c.StrongerThan(second)) {
        if (c.StrongerThan(best)) {
          second = best;
          best = c;
        } else {
          second = c;
        }
      }
    }
    // Slides the energy window one sample on for the next lag, clamped at 0 against rounding.
    yy -= pitch_buf[j] * pitch_buf[j];
    yy += pitch_buf[j + frame_size] * pitch_buf[j + frame_size];
    yy = std::max(0.0f, yy);
  }
  return {best.period_inverted_lag, second.period_inverted_lag};
}

PitchInfo CheckLowerPitchPeriodsAndComputePitchGain(const float* buf, int initial_pitch_period_48kHz,
                                                    PitchInfo prev, const float* sliding_energies) {
  // yy[t]: energy of the 480 samples t before the reference frame.
  std::array<float, kMaxPitch24kHz + 1> yy;
  if (sliding_energies != nullptr) {
    // sliding_energies is indexed by window start, so it is read in reverse.
    for (int t = 0; t <= kMaxPitch24kHz; ++t) yy[t] = sliding_energies[kMaxPitch24kHz - t];
  } else {
    yy[0] = AutoCorrAt(buf, kMaxPitch24kHz);
    // Each step drops a sample from the end of the reference window and adds one in front.
    for (int i = 1; i <= kMaxPitch24kHz; ++i) {
      const float out = buf[kBufSize24kHz - i], in = buf[kMaxPitch24kHz - i];
      yy[i] = std::max(0.0f, yy[i - 1] - out * out + in * in);
    }
  }
  const float xx = yy[0];
  // Normalised correlation; the 1 keeps the root non-zero.
  auto gain = [xx](float xy, float yy_value) { return xy / std::sqrt(1.0f + xx * yy_value); };

  struct Best {
    int period;
    float gain, xy, yy;
  };
  // The initial period is brought to 24 kHz and capped below kMaxPitch24kHz so it stays inside yy.
  const int t0 = std::min(initial_pitch_period_48kHz / 2, kMaxPitch24kHz - 1);
  const float xy0 = AutoCorrAt(buf, kMaxPitch24kHz - t0);
  Best best{t0, gain(xy0, yy[t0]), xy0, yy[t0]};
  const float g0 = best.gain;
  const int t_prev = prev.period / 2;
  for (int k = 2; k < 16; ++k) {
    // t1 is t0 / k rounded to nearest, and t2 is multiplier times t0 / k, rounded. E.g. t0 = 300,
    // k = 2 gives t1 = 150 and t2 = 450, which becomes t0 when above kMaxPitch24kHz. t1 only
    // shrinks as k grows, so the first one below kMinPitch24kHz ends the search.
    const int t1 = (2 * t0 + k) / (2 * k);
    if (t1 < kMinPitch24kHz) break;
    int t2 = (2 * kSubHarmonicMultipliers[k - 2] * t0 + k) / (2 * k);
    if (k == 2 && t2 > kMaxPitch24kHz) t2 = t0;
    // The candidate's correlation and energy are averages over t1 and t2.
    const float xy = 0.5f * (AutoCorrAt(buf, kMaxPitch24kHz - t1) + AutoCorrAt(buf, kMaxPitch24kHz - t2));
    const float yy_avg = 0.5f * (yy[t1] + yy[t2]);
    const float candidate_gain = gain(xy, yy_avg);
    float bias = 0.0f;
    // Closeness to the previous period lowers the threshold: by the previous gain within 1 sample,
    // or by half of it at 2 samples when t0 is above that k's threshold.
    const int distance = std::abs(t1 - t_prev);
    if (distance <= 1) {
      bias = prev.gain;
    } else if (distance == 2 && t0 > kInitialPitchPeriodThresholds[k - 2]) {
      bias = 0.5f * prev.gain;
    }
    // Periods under 90 need a larger share of the initial gain. Each test is against g0, not the
    // current best, so any later, shorter candidate that passes replaces an earlier one.
    const float threshold = t1 < 90 ? std::max(0.4f, 0.85f * g0 - bias) : std::max(0.3f, 0.7f * g0 - bias);
    if (candidate_gain > threshold) best = {t1, candidate_gain, xy, yy_avg};
  }
  const float xy = std::max(best.xy, 0.0f);
  // The gain is capped by xy / (yy + 1), taken as 1 when the energy does not exceed the
  // correlation; negative correlation counts as 0.
  const float g = best.yy <= xy ? 1.0f : xy / (best.yy + 1.0f);
  PitchInfo result;
  result.gain = std::min(best.gain, g);
  const int p = best.period;
  int offset = 0;
  // The half-sample refinement needs both neighbours, p - 1 and p + 1.
  if (p >= 1 && p <= kMaxPitch24kHz - 1) {
    offset = PseudoInterpolationOffset(AutoCorrAt(buf, kMaxPitch24kHz - (p - 1)), AutoCorrAt(buf, kMaxPitch24kHz - p),
                                       AutoCorrAt(buf, kMaxPitch24kHz - (p + 1)));
  }
  // The period is doubled to 48 kHz, the offset added, and the result floored at kMinPitch48kHz.
  result.period = std::max(kMinPitch48kHz, 2 * p + offset);
  return result;
}

}  // namespace internal

PitchEstimator::PitchEstimator(PitchLagEnergy lag_energy) : lag_energy_(lag_energy) {}
PitchEstimator::~PitchEstimator() = default;

PitchInfo PitchEstimator::Estimate(const float* residual) {
  // Keeps every other sample to reach 12 kHz, with no filtering.
  for (int i = 0; i < kBufSize12kHz; ++i) pitch_buf_decimated_[i] = residual[2 * i];
  auto_corr_calculator_.ComputeOnPitchBuffer(pitch_buf_decimated_.data(), auto_corr_.data());
  internal::PitchCandidates c = internal::FindBestPitchPeriods(
      auto_corr_.data(), kNumInvertedLags12kHz, pitch_buf_decimated_.data(), kBufSize12kHz, kMaxPitch12kHz);
  // The coarse inverted lags are doubled to the 24 kHz scale.
  c.best *= 2;
  c.second_best *= 2;
  std::array<float, kNumInvertedLags24kHz> coeffs{};
  for (int j = 0; j < kNumInvertedLags24kHz; ++j) {
    // Full-rate correlations are computed only within 2 of either candidate. All other entries
    // stay 0 and are never chosen, since only positive values qualify.
    if (std::abs(j - c.best) <= 2 || std::abs(j - c.second_best) <= 2) coeffs[j] = AutoCorrAt(residual, j);
  }
  if (lag_energy_ == PitchLagEnergy::kFlooredAtOne) {
    // Converts the inverted lag to a period at 48 kHz; the energies filled by the refinement are
    // reused by the gain check.
    const int initial_period = kMaxPitch48kHz - RefineWithFlooredEnergies(residual, coeffs);
    last_pitch_48kHz_ = internal::CheckLowerPitchPeriodsAndComputePitchGain(residual, initial_period, last_pitch_48kHz_,
                                                                            sliding_energies_.data());
    return last_pitch_48kHz_;
  }
  // By default, a top-two search over the sparse 24 kHz correlations, of which only the best is
  // kept.
  const int b = internal::FindBestPitchPeriods(coeffs.data(), kNumInvertedLags24kHz, residual, kBufSize24kHz,
                                               kMaxPitch24kHz)
                    .best;
  int offset = 0;
  // Neighbours are passed as b + 1, b, b - 1, and both must exist.
  if (b > 0 && b < kNumInvertedLags24kHz - 1) offset = PseudoInterpolationOffset(coeffs[b + 1], coeffs[b], coeffs[b - 1]);
  const int initial_period = kMaxPitch48kHz - (2 * b + offset);
  last_pitch_48kHz_ = internal::CheckLowerPitchPeriodsAndComputePitchGain(residual, initial_period, last_pitch_48kHz_);
  return last_pitch_48kHz_;
}

int PitchEstimator::RefineWithFlooredEnergies(const float* residual,
                                              const std::array<float, kNumInvertedLags24kHz>& coeffs) {
  float* e = sliding_energies_.data();
  // e[i] is the energy of the 480-sample window starting at i, with each slide floored at 1; the
  // gain check reuses these energies.
  e[0] = Dot(residual, residual, kFrameSize20ms24kHz);
  for (int i = 0; i < kMaxPitch24kHz; ++i) {
    const float out = residual[i], in = residual[i + kFrameSize20ms24kHz];
    e[i + 1] = std::max(1.0f, e[i] - out * out + in * in);
  }
  // Only lags near the candidates carry a non-zero correlation.
  int b = 0;
  float best_num = -1.0f, best_den = 0.0f;
  for (int i = 0; i < kNumInvertedLags24kHz; ++i) {
    // The negated test also skips NaN.
    if (!(coeffs[i] > 0.0f)) continue;
    const float num = coeffs[i] * coeffs[i];
    // Keeps the largest coeffs^2 / energy by cross-multiplying; the -1 start lets the first
    // positive coefficient win.
    if (num * best_den > best_num * e[i]) {
      b = i;
      best_num = num;
      best_den = e[i];
    }
  }
  int offset = 0;
  if (b > 0 && b < kNumInvertedLags24kHz - 1) offset = PseudoInterpolationOffset(coeffs[b + 1], coeffs[b], coeffs[b - 1]);
  // Inverted lag at 48 kHz, or 0 when no coefficient is positive.
  return 2 * b + offset;
}

}  // namespace rnn_vad
}  // namespace vrtc
