#include "modules/audio_coding/codecs/isac/bands/internal/lattice_filter.h"

#include <cmath>

namespace vrtc {
namespace isac_internal {

// A model the analysis produced is minimum phase, so its reflection
// coefficients lie inside (-1, 1); a decoded one is too. The bound only keeps
// a damaged model from dividing by zero.
constexpr double kIsacMaxReflection = 0.9999;

void PolyToNormalizedLattice(const double* a, int order, float* k,
                             float* factors) {
  double poly[kIsacLatticeMaxOrder + 1];
  double lower[kIsacLatticeMaxOrder + 1];
  for (int i = 0; i <= order; ++i)
    poly[i] = a[i];
  for (int i = order; i >= 1; --i) {
    double ki = poly[i];
    if (ki > kIsacMaxReflection)
      ki = kIsacMaxReflection;
    if (ki < -kIsacMaxReflection)
      ki = -kIsacMaxReflection;
    k[i - 1] = static_cast<float>(ki);
    const double denominator = 1.0 - ki * ki;
    for (int j = 1; j < i; ++j)
      lower[j] = (poly[j] - ki * poly[i - j]) / denominator;
    for (int j = 1; j < i; ++j)
      poly[j] = lower[j];
  }
  for (int i = 0; i < order; ++i)
    factors[i] = std::sqrt(1.0f - k[i] * k[i]);
}

}  // namespace isac_internal

namespace {

// Reflection coefficients and factors of one sub-frame's model [gain, a...];
// returns gain * prod(c_i), the scale between the lattice and gain * A(z).
float IsacLatticeSubframeScale(const double* model, int order, float* k,
                               float* c) {
  double poly[kIsacLatticeMaxOrder + 1];
  poly[0] = 1.0;
  for (int i = 1; i <= order; ++i)
    poly[i] = model[i];
  isac_internal::PolyToNormalizedLattice(poly, order, k, c);
  float product = 1.0f;
  for (int i = 0; i < order; ++i)
    product *= c[i];
  return static_cast<float>(model[0]) * product;
}

}  // namespace

// Stage i maps (f, b delayed) through the hyperbolic rotation
//   f_i = (f_{i-1} + k_i b_{i-1}[n-1]) / c_i,  b_i = (k_i f_{i-1} + b_{i-1}[n-1]) / c_i
// with c_i = sqrt(1 - k_i^2), so f_order = A(z) x / prod(c_i).

void IsacLatticeAnalysis(const double* models, int order, int subframe_count,
                         const float* in, float* out,
                         IsacLatticeState* state) {
  float k[kIsacLatticeMaxOrder];
  float c[kIsacLatticeMaxOrder];
  for (int sub = 0; sub < subframe_count; ++sub) {
    const float output_gain = IsacLatticeSubframeScale(
        models + sub * (order + 1), order, k, c);
    const float* x = in + sub * kIsacLatticeSubframeSamples;
    float* y = out + sub * kIsacLatticeSubframeSamples;
    for (int n = 0; n < kIsacLatticeSubframeSamples; ++n) {
      float f = x[n];
      float b = x[n];
      for (int i = 0; i < order; ++i) {
        const float delayed = state->backward[i];
        state->backward[i] = b;
        const float inverse_c = 1.0f / c[i];
        const float next_f = (f + k[i] * delayed) * inverse_c;
        b = (k[i] * f + delayed) * inverse_c;
        f = next_f;
      }
      y[n] = f * output_gain;
    }
  }
}

void IsacLatticeSynthesis(const double* models, int order, int subframe_count,
                          const float* in, float* out,
                          IsacLatticeState* state) {
  float k[kIsacLatticeMaxOrder];
  float c[kIsacLatticeMaxOrder];
  for (int sub = 0; sub < subframe_count; ++sub) {
    // A zero gain (a damaged stream) would make the output infinite.
    const float divisor = IsacLatticeSubframeScale(
        models + sub * (order + 1), order, k, c);
    const float input_gain = divisor != 0.0f ? 1.0f / divisor : 0.0f;
    const float* x = in + sub * kIsacLatticeSubframeSamples;
    float* y = out + sub * kIsacLatticeSubframeSamples;
    for (int n = 0; n < kIsacLatticeSubframeSamples; ++n) {
      float f[kIsacLatticeMaxOrder + 1];
      f[order] = x[n] * input_gain;
      for (int i = order - 1; i >= 0; --i)
        f[i] = c[i] * f[i + 1] - k[i] * state->backward[i];
      float b = f[0];
      for (int i = 0; i < order; ++i) {
        const float delayed = state->backward[i];
        state->backward[i] = b;
        b = (k[i] * f[i] + delayed) / c[i];
      }
      y[n] = f[0];
    }
  }
}

}  // namespace vrtc
