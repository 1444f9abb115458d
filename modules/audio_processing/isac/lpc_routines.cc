#include "modules/audio_processing/isac/lpc_routines.h"

namespace vrtc {

namespace {
// Below this zero-lag energy the frame counts as silent: no prediction.
constexpr double kLevinsonMinEnergy = 1e-10;
}  // namespace

void AutoCorr(double* r, const double* x, size_t length, size_t order) {
  for (size_t lag = 0; lag <= order; ++lag) {
    double sum = 0.0;
    for (size_t n = 0; n + lag < length; ++n) {
      sum += x[n] * x[n + lag];
    }
    r[lag] = sum;
  }
}

double LevDurb(double* a, double* k, const double* r, size_t order) {
  a[0] = 1.0;
  if (order == 0) {
    return r[0];
  }
  if (r[0] < kLevinsonMinEnergy) {
    for (size_t i = 0; i < order; ++i) {
      k[i] = 0.0;
      a[i + 1] = 0.0;
    }
    return 0.0;
  }
  a[1] = k[0] = -r[1] / r[0];
  double err = r[0] + r[1] * k[0];
  for (size_t i = 1; i < order; ++i) {
    double s = r[i + 1];
    for (size_t j = 1; j <= i; ++j) {
      s += a[j] * r[i + 1 - j];
    }
    k[i] = -s / err;
    err += s * k[i];
    // Update a[1..i] pairwise from both ends so each pair uses the values
    // from before this order's update.
    for (size_t lo = 1, hi = i; lo <= hi; ++lo, --hi) {
      const double a_lo = a[lo];
      const double a_hi = a[hi];
      a[lo] = a_lo + k[i] * a_hi;
      if (hi != lo) {
        a[hi] = a_hi + k[i] * a_lo;
      }
    }
    a[i + 1] = k[i];
  }
  return err;
}

}  // namespace vrtc
