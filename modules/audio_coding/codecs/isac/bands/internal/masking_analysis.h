// LPC analysis of the iSAC band encoders. The lower band gets a masking model
// per 5 ms sub-frame (a 12th-order low-band and a 6th-order high-band filter,
// each with a gain that sets how much coding noise the sub-frame may carry);
// the upper band gets 4th-order log-area-ratio vectors and per-sub-frame
// gains.
//
// Usage (lower band, once per 30 ms frame):
//   IsacMaskingState masking;
//   IsacInitMaskingState(&masking);
//   double lo[6 * 13], hi[6 * 7];
//   IsacMaskingAnalysis(pitch_filtered_lookahead, upper_lookahead, snr_db,
//                       average_pitch_gain, lo, hi, &masking);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_MASKING_ANALYSIS_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_MASKING_ANALYSIS_H_

#include <cstdint>

namespace vrtc {

constexpr int kIsacAnalysisWindowSamples = 256;
constexpr int kIsacLowerBandSubframes = 6;
constexpr int kIsacLowerBandLowOrder = 12;
constexpr int kIsacLowerBandHighOrder = 6;
constexpr int kIsacUpperBandOrder = 4;

// Lower-band masking analysis state.
struct IsacMaskingState {
  // Energy of the last 60-sample section of the previous frame.
  double previous_energy;
  // The newest samples of the analysed signals of earlier frames, oldest
  // first, so that each sub-frame sees a full analysis window.
  double low_history[kIsacAnalysisWindowSamples];
  double high_history[kIsacAnalysisWindowSamples];
  // Recursive averages of the sub-frame correlations.
  double low_correlation_average[kIsacLowerBandLowOrder + 1];
  double high_correlation_average[kIsacLowerBandHighOrder + 1];
};

void IsacInitMaskingState(IsacMaskingState* state);

// pitch_filtered: the 264 pitch-filtered look-ahead low-band samples of the
// pitch analysis (the first 24 belong to the previous frame); upper: the 240
// look-ahead upper-band samples. Writes per sub-frame lo = [gain, a1..a12]
// and hi = [gain, a1..a6].
void IsacMaskingAnalysis(const double* pitch_filtered /*264*/,
                         const double* upper /*240*/,
                         double snr_db,
                         double average_pitch_gain,
                         double* lo /*6 x 13*/,
                         double* hi /*6 x 7*/,
                         IsacMaskingState* state);

// Upper-band analysis state.
struct IsacUpperBandAnalysisState {
  double previous_energy;
  double history[kIsacAnalysisWindowSamples];
};

void IsacInitUpperBandAnalysisState(IsacUpperBandAnalysisState* state);

// Windowed correlations (lags 0..4) of each 40-sample sub-frame of `in`
// (sample_count = 480 or 240, i.e. 12 or 6 sub-frames), and per 240 samples
// the masking modulation factor (between exp(-1.4) and 1) from the energy
// changes between its four 60-sample sections.
void IsacUpperBandAnalysis(const double* in,
                           int sample_count,
                           double correlations[][kIsacUpperBandOrder + 1],
                           double* modulation,
                           IsacUpperBandAnalysisState* state);

// The 4 log-area ratios of the bandwidth-expanded 4th-order model of one
// correlation vector.
void IsacUpperBandLars(const double* correlation /*5*/, double* lars /*4*/);

namespace isac_internal {
// Noise-shaping gain of a model a[0..order] for correlation r[0..order]:
// variance_scale / (sqrt(residual energy) / modulation + hearing threshold).
double MaskingGain(const double* a,
                   const double* r,
                   int order,
                   double variance_scale,
                   double modulation);

// The analysis window: rises over the older 216 samples and tapers over the
// newest 40; its squares sum to 1 / 8^2, which sets the coding noise level.
const double* AnalysisWindow();
}  // namespace isac_internal

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_MASKING_ANALYSIS_H_
