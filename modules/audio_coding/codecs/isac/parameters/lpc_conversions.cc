#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace {

// Reflection coefficients at or beyond +-1 (unstable or degenerate
// filters) are clipped here so the log-area ratio stays finite (about +-9.9).
constexpr double kIsacMaxReflectionMagnitude = 0.9999;

}  // namespace

void IsacPolyToLar(const double* a, int order, double* lar) {
  order = std::clamp(order, 0, kIsacMaxLarOrder);
  double current[kIsacMaxLarOrder + 1];
  double next[kIsacMaxLarOrder + 1];
  std::copy(a, a + order + 1, current);
  // Step down from order `m` to m - 1; a_m[m] is the reflection coefficient.
  for (int m = order; m >= 1; --m) {
    const double k = std::clamp(current[m], -kIsacMaxReflectionMagnitude,
                                kIsacMaxReflectionMagnitude);
    lar[m - 1] = std::log((1.0 + k) / (1.0 - k));
    const double denominator = 1.0 - k * k;
    for (int i = 1; i < m; ++i) {
      next[i] = (current[i] - k * current[m - i]) / denominator;
    }
    std::copy(next + 1, next + m, current + 1);
  }
}

void IsacLarToPoly(const double* lar, int order, double* a) {
  order = std::clamp(order, 0, kIsacMaxLarOrder);
  double previous[kIsacMaxLarOrder + 1];
  a[0] = 1.0;
  previous[0] = 1.0;
  // Step up: a_m[i] = a_{m-1}[i] + k * a_{m-1}[m - i], a_m[m] = k, where
  // k = tanh(lar / 2) inverts log((1 + k) / (1 - k)).
  for (int m = 1; m <= order; ++m) {
    const double k = std::tanh(0.5 * lar[m - 1]);
    for (int i = 1; i < m; ++i) {
      a[i] = previous[i] + k * previous[m - i];
    }
    a[m] = k;
    std::copy(a + 1, a + m + 1, previous + 1);
  }
}

}  // namespace vrtc
