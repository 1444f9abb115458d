// iSAC pitch analysis: estimates four pitch lags and gains per 30 ms frame of
// the 8 kHz lower band (one pair per 60-sample sub-frame) and pre-filters the
// frame with them. The lags come from a correlation search on a perceptually
// weighted, decimated signal; the gains from a Newton optimisation of the
// pre-filtered energy of the whitened signal.
//
//   PitchAnalysisState pitch;
//   InitPitchAnalysis(&pitch);
//   double out[264], lags[4], gains[4];
//   PitchAnalysis(lower_band240, out, &pitch, lags, gains);
#ifndef MODULES_AUDIO_PROCESSING_ISAC_PITCH_ANALYSIS_H_
#define MODULES_AUDIO_PROCESSING_ISAC_PITCH_ANALYSIS_H_

#include "modules/audio_processing/isac/pitch_filter.h"

namespace vrtc {

// Samples of decimated (4 kHz) history the lag search keeps between frames.
constexpr int kPitchDecimatedHistory = 72;
// Order of the weighting filter's LPC analysis.
constexpr int kPitchWeightingOrder = 6;

// The perceptual weighting and whitening filters of the pitch analysis.
struct PitchWeightingFilterState {
  double buffer[kPitchFrameSamples];  // Previous input for the LPC window.
  double input_state[kPitchWeightingOrder];     // Last input samples.
  double weighted_state[kPitchWeightingOrder];  // Last weighted outputs.
  double whitened_state[kPitchWeightingOrder];  // Last whitened outputs.
  double window[kPitchFrameSamples];  // Asymmetric LPC analysis window.
};

struct PitchAnalysisState {
  double dec_buffer[kPitchDecimatedHistory];  // Decimated, low-passed history.
  double decimator_state[5];  // Two all-pass states per phase, one delay.
  double hp_state[2];
  double whitened_buf[kPitchLookahead];  // Whitened look-ahead tail.
  double inbuf[kPitchLookahead];         // Input look-ahead tail.
  PitchFilterState weighted_filter;   // Pre-filter in the whitened domain.
  PitchFilterState lookahead_filter;  // Pre-filter of the input + look-ahead.
  PitchWeightingFilterState weighting_filter;
};

// Zeroes everything, sets both filters' old lags to 50 and computes the
// weighting window.
void InitPitchAnalysis(PitchAnalysisState* state);

// Analyses 240 samples `in`: writes 4 `lags` (in samples, 20..140) and 4
// `gains` (0..0.45), and `out` = the 264 samples (24 of the previous frame's
// tail, then `in`) pre-filtered with them, for masking analysis.
void PitchAnalysis(const double* in, double* out, PitchAnalysisState* state, double* lags,
                   double* gains);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_PITCH_ANALYSIS_H_
