/*
 * Runs the cascade: each section applies the difference equation to a block while keeping its last
 * two inputs and outputs, and later sections run in place on the previous section's output.
 */
#include "modules/audio_processing/utility/biquad_cascade.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

BiquadCascade::BiquadCascade(const BiquadCoefficients& coefficients, size_t num_sections) {
  Section section;
  section.coefficients = coefficients;
  // Every section shares the coefficients but has its own zeroed history.
  sections_.assign(num_sections, section);
}

BiquadCascade::BiquadCascade(const std::vector<BiquadPoleZero>& pole_zeros) {
  for (const BiquadPoleZero& pz : pole_zeros) {
    Section section;
    section.coefficients = FromPoleZero(pz);
    sections_.push_back(section);
  }
}

BiquadCascade::~BiquadCascade() = default;

BiquadCoefficients BiquadCascade::FromPoleZero(const BiquadPoleZero& pz) {
  const float zr = pz.zero.real();
  const float zi = pz.zero.imag();
  const float pr = pz.pole.real();
  const float pi = pz.pole.imag();
  const float g = pz.gain;
  BiquadCoefficients c;
  c.b[0] = g;
  if (pz.mirror_zero) {
    c.b[1] = 0.0f;
    // Zeros at zr and -zr give (z - zr)(z + zr) = z^2 - zr^2, so there is no middle term.
    c.b[2] = -g * zr * zr;
  } else {
    c.b[1] = -2.0f * g * zr;
    c.b[2] = g * (zr * zr + zi * zi);
  }
  // Poles p and its conjugate give z^2 - 2 Re(p) z + |p|^2; e.g. a pole at 0.5 + 0.5i gives a =
  // {-1, 0.5}.
  c.a[0] = -2.0f * pr;
  c.a[1] = pr * pr + pi * pi;
  return c;
}

void BiquadCascade::ApplySection(Section& s, const float* x, size_t length, float* y) {
  const BiquadCoefficients& c = s.coefficients;
  // In place works because x[k] is read before y[k] is written.
  for (size_t k = 0; k < length; ++k) {
    const float xk = x[k];
    // The terms in this order so that results are reproducible.
    const float yk = c.b[0] * xk + c.b[1] * s.x[0] + c.b[2] * s.x[1] - c.a[0] * s.y[0] -
                     c.a[1] * s.y[1];
    s.x[1] = s.x[0];
    s.x[0] = xk;
    s.y[1] = s.y[0];
    s.y[0] = yk;
    y[k] = yk;
  }
}

void BiquadCascade::Process(rtc::ArrayView<const float> x, rtc::ArrayView<float> y) {
  RTC_CHECK(y.size() >= x.size());
  if (sections_.empty()) {
    std::copy(x.begin(), x.end(), y.begin());
    return;
  }
  ApplySection(sections_[0], x.data(), x.size(), y.data());
  for (size_t i = 1; i < sections_.size(); ++i)
    ApplySection(sections_[i], y.data(), x.size(), y.data());
}

void BiquadCascade::Process(rtc::ArrayView<float> y) {
  for (Section& s : sections_)
    ApplySection(s, y.data(), y.size(), y.data());
}

}  // namespace vrtc
