// The iSAC long-term (pitch) filters. The pre-filter removes the periodic
// part of the lower band before coding (out = in - g * damped(in + out
// delayed by the lag)); the post-filter puts it back in the decoder, with the
// gain enhanced by 1.3. Lags and gains are given per 60-sample sub-frame and
// interpolated in 5 steps of 12 samples; lags may be fractional (1/8 sample).
//
//   PitchFilterState pre;
//   InitPitchFilterState(&pre);
//   PitchFilterPre(in240, out240, &pre, lags4, gains4);
#ifndef MODULES_AUDIO_PROCESSING_ISAC_PITCH_FILTER_H_
#define MODULES_AUDIO_PROCESSING_ISAC_PITCH_FILTER_H_

namespace vrtc {

constexpr int kPitchFrameSamples = 240, kPitchSubframes = 4, kPitchLookahead = 24,
              kPitchBufferSamples = 190;

// One filter's memory between frames.
struct PitchFilterState {
  double ubuf[kPitchBufferSamples];  // Past filter input + output.
  double ystate[5];                  // Damping filter taps.
  double oldlag;                     // Last lag and gain of the previous
  double oldgain;                    // frame (interpolation start).
};

// Zeros, lag 50, gain 0.
void InitPitchFilterState(PitchFilterState* state);

// Pre-filters 240 samples with the 4 sub-frame `lags` and `gains`.
void PitchFilterPre(const double* in, double* out, PitchFilterState* state, const double* lags,
                    const double* gains);

// As PitchFilterPre, then 24 more look-ahead samples (264 in and out) with
// the last sub-frame's settings; the state is the one after sample 240.
void PitchFilterPreLookahead(const double* in, double* out, PitchFilterState* state,
                             const double* lags, const double* gains);

// Pre-filters 264 samples like PitchFilterPreLookahead and also writes the
// derivative of the output with respect to each sub-frame's gain into
// `out_dg`; leaves the state unchanged.
void PitchFilterPreGains(const double* in, double* out, double out_dg[4][264],
                         PitchFilterState* state, const double* lags, const double* gains);

// Post-filters 240 samples: undoes PitchFilterPre with the same lags and
// gains (gains are applied enhanced by 1.3).
void PitchFilterPost(const double* in, double* out, PitchFilterState* state, const double* lags,
                     const double* gains);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_PITCH_FILTER_H_
