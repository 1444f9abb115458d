// A float IIR filter of second-order sections run one after the other, each
// with its own history carried from call to call.
//
//   const vrtc::BiquadCoefficients kCoefficients = {0.97261f, -1.94523f, 0.97261f,
//                                                   -1.94448f, 0.94598f};
//   vrtc::BiquadCascade filter(kCoefficients, /*num_sections=*/2);
//   filter.Process(samples);             // in place
//   filter.Process(input, output);       // or from one array into another
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_BIQUAD_CASCADE_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_BIQUAD_CASCADE_H_

#include <complex>
#include <cstddef>
#include <vector>

#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct BiquadCoefficients {
  float b[3];
  float a[2];
};

// A section from its zeros and poles: zeros at zero and its conjugate (or, with
// mirror_zero, at zero.real() and -zero.real()), poles at pole and its
// conjugate, numerator scaled by gain.
struct BiquadPoleZero {
  std::complex<float> zero;
  std::complex<float> pole;
  float gain = 1.0f;
  bool mirror_zero = false;
};

class BiquadCascade {
 public:
  BiquadCascade(const BiquadCoefficients& coefficients, size_t num_sections);
  explicit BiquadCascade(const std::vector<BiquadPoleZero>& pole_zeros);
  ~BiquadCascade();
  BiquadCascade(const BiquadCascade&) = delete;
  BiquadCascade& operator=(const BiquadCascade&) = delete;

  // The first section reads `x` and writes `y`, the others run in place on
  // `y`; with no sections `x` is copied. `y` holds at least x.size() values.
  void Process(rtc::ArrayView<const float> x, rtc::ArrayView<float> y);
  void Process(rtc::ArrayView<float> y);

  static BiquadCoefficients FromPoleZero(const BiquadPoleZero& pole_zero);

 private:
  struct Section {
    BiquadCoefficients coefficients;
    float x[2] = {0.0f, 0.0f};
    float y[2] = {0.0f, 0.0f};
  };
  static void ApplySection(Section& section, const float* x, size_t length, float* y);

  std::vector<Section> sections_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_BIQUAD_CASCADE_H_
