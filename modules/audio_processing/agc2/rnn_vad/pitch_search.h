// Pitch analysis of the neural voice detector: the LP residual of a 36 ms
// history at 24 kHz and, from it, the pitch period at 48 kHz resolution and
// its gain (coarse search at 12 kHz on an FFT auto-correlation, refinement
// at 24 kHz, then a check of shorter periods biased toward the last pitch).
//
//   vrtc::rnn_vad::PitchEstimator pitch;
//   std::array<float, 5> lpc;
//   vrtc::rnn_vad::ComputeAndPostProcessLpcCoefficients(buf864, lpc.data());
//   vrtc::rnn_vad::ComputeLpResidual(lpc.data(), buf864, residual864);
//   vrtc::rnn_vad::PitchInfo info = pitch.Estimate(residual864);
#ifndef MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_PITCH_SEARCH_H_
#define MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_PITCH_SEARCH_H_

#include <array>
#include <memory>

#include "modules/audio_processing/utility/fft_engine.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {

constexpr int kFrameSize10ms24kHz = 240;
constexpr int kFrameSize20ms24kHz = 480;
constexpr int kBufSize24kHz = 864;
constexpr int kBufSize12kHz = 432;
constexpr int kMaxPitch12kHz = 192;
constexpr int kMaxPitch24kHz = 384;
constexpr int kMaxPitch48kHz = 768;
constexpr int kMinPitch24kHz = 30;
constexpr int kMinPitch48kHz = 60;
constexpr int kNumInvertedLags24kHz = 294;
constexpr int kNumInvertedLags12kHz = 147;
constexpr int kAutoCorrFftSize = 512;
constexpr int kNumLpcCoefficients = 5;

// How a lag is weighed by the energy of the 480 delayed samples it pairs
// with the reference frame, in the 24 kHz refinement and the 48 kHz check.
enum class PitchLagEnergy {
  // One plus the frame energy at 24 kHz; sliding energies never below 0.
  kPlusOne,
  // The frame energy itself, slid forward from the oldest frame and never
  // below 1 (so no lag is weighed by less than one unit of energy); the
  // audio engine's detector uses this.
  kFlooredAtOne,
};

struct PitchInfo {
  int period = 0;  // 48 kHz samples
  float gain = 0.0f;
};

void ComputeAndPostProcessLpcCoefficients(const float* pitch_buf, float* lpc_coeffs);
void ComputeLpResidual(const float* lpc_coeffs, const float* x, float* y);

class AutoCorrelationCalculator {
 public:
  AutoCorrelationCalculator();
  ~AutoCorrelationCalculator();
  // 432 samples at 12 kHz in; 147 coefficients out, by inverted lag.
  void ComputeOnPitchBuffer(const float* pitch_buf, float* auto_corr);

 private:
  FftEngine fft_;
  std::unique_ptr<FloatBuffer> work_, h_, x_;
};

class PitchEstimator {
 public:
  explicit PitchEstimator(PitchLagEnergy lag_energy = PitchLagEnergy::kPlusOne);
  ~PitchEstimator();
  PitchInfo Estimate(const float* lp_residual);

 private:
  // The refinement at 24 kHz under kFlooredAtOne; returns the inverted lag
  // at 48 kHz resolution and fills `sliding_energies_`.
  int RefineWithFlooredEnergies(const float* residual, const std::array<float, kNumInvertedLags24kHz>& coeffs);

  const PitchLagEnergy lag_energy_;
  PitchInfo last_pitch_48kHz_;
  // Energy of the 480 residual samples from each start 0..384 (kFlooredAtOne).
  std::array<float, kMaxPitch24kHz + 1> sliding_energies_{};
  AutoCorrelationCalculator auto_corr_calculator_;
  std::array<float, kBufSize12kHz> pitch_buf_decimated_{};
  std::array<float, kNumInvertedLags12kHz> auto_corr_{};
};

namespace internal {
struct PitchCandidates {
  int best;
  int second_best;
};
PitchCandidates FindBestPitchPeriods(const float* auto_corr, int num_coeffs, const float* pitch_buf,
                                     int buf_size, int max_pitch_period);
// `sliding_energies`, when given, holds the energy of the 480 samples from
// each start 0..384 and replaces the ones computed here.
PitchInfo CheckLowerPitchPeriodsAndComputePitchGain(const float* pitch_buf, int initial_pitch_period_48kHz,
                                                    PitchInfo prev_pitch_48kHz,
                                                    const float* sliding_energies = nullptr);
}  // namespace internal

}  // namespace rnn_vad
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_PITCH_SEARCH_H_
