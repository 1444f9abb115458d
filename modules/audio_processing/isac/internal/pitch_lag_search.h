// Building blocks of the iSAC pitch analysis's initial lag search, exposed
// for tests; callers use PitchAnalysis (pitch_analysis.h).
//
//   double lags[4];
//   isac_pitch_internal::PitchLagsFromCorrelations(corr1, corr2, lags);
#ifndef MODULES_AUDIO_PROCESSING_ISAC_INTERNAL_PITCH_LAG_SEARCH_H_
#define MODULES_AUDIO_PROCESSING_ISAC_INTERNAL_PITCH_LAG_SEARCH_H_

namespace vrtc {
namespace isac_pitch_internal {

// Lags searched in the decimated (4 kHz) domain: index k is lag k + 8.
constexpr int kPitchLagSpan = 65;

// Decimates 240 samples to 120 with the two-branch all-pass half-band
// filter: `state` holds two all-pass states per branch and the last input.
void DecimatePitchInput(const double* in, double* state, double* out);

// Chooses the frame's lag pair from the normalised correlations of the
// first and second half-frame (kPitchLagSpan each, biased and tapered) and
// writes lags = (lag1, lag1, lag2, lag2) in 8 kHz samples: a surface peak,
// refined and doubled, clamped to [20, 140]; without a peak the maximum
// cell's lags, undoubled, at least 20.
void PitchLagsFromCorrelations(const double* corr1, const double* corr2, double* lags);

// Quadratic fit over the 3 x 3 neighbourhood `t` of a surface peak
// (t[i][j] lies at lag offsets ((i + j - 2) / 2, (i - j) / 2) from the centre);
// moves (lag1, lag2) to the fitted maximum (at most about one sample) and
// writes its value.
void FitPitchPeak(const double t[3][3], double* lag1, double* lag2, double* peak_value);

}  // namespace isac_pitch_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_INTERNAL_PITCH_LAG_SEARCH_H_
