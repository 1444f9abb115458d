// Auto-correlation and Levinson-Durbin recursion in double precision, used by
// the iSAC LPC analysis and the pitch analysis's weighting filter.
//
//   double r[7], a[7], k[6];
//   AutoCorr(r, frame, 240, 6);
//   double residual = LevDurb(a, k, r, 6);  // A(z) = a[0] + a[1] z^-1 + ...
#ifndef MODULES_AUDIO_PROCESSING_ISAC_LPC_ROUTINES_H_
#define MODULES_AUDIO_PROCESSING_ISAC_LPC_ROUTINES_H_

#include <stddef.h>

namespace vrtc {

// r[lag] = sum over n of x[n] * x[n + lag] for lag = 0..order (lags at or
// beyond `length` give 0).
void AutoCorr(double* r, const double* x, size_t length, size_t order);

// Solves for the prediction polynomial a[0..order] (a[0] = 1) and the
// reflection coefficients k[0..order-1] from the auto-correlation r[0..order];
// returns the residual energy. A near-silent input (r[0] < 1e-10) gives
// a = (1, 0, ...), k = 0 and 0.
double LevDurb(double* a, double* k, const double* r, size_t order);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_LPC_ROUTINES_H_
