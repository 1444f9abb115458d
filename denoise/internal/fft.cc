/*
 * Builds the tables for an in-place iterative radix-2 transform and runs it. The constructor fills
 * a sine table of N + N/4 entries, so cosine i is sine_[i + N/4], and a bit-reversal permutation.
 * Transform permutes both arrays by that table, then runs butterfly passes of span k = 1, 2, 4 …,
 * reading twiddles at stride N/2k; the inverse negates the sines and divides by N.
 */
#include "denoise/internal/fft.h"

#include <cmath>
#include <utility>

namespace vexo {

RadixTwoFft::RadixTwoFft(int size) : size_(size), sine_(size + size / 4), bit_reversal_(size) {
  const int n = size_;
  const int n2 = n / 2, n4 = n / 4, n8 = n / 8;
  // The first eighth by the trigonometric recurrence in single precision
  // (sine and cosine of growing angles from sin(π/N)), the point π/4 set
  // exactly, and the rest by symmetry.
  float t = static_cast<float>(std::sin(M_PI / n));
  // dc = 2sin²(π/N) = 1 − cos(2π/N), and dc(2 − dc) = sin²(2π/N), giving ds; t = 4sin²(π/N) then
  // bends both increments each step.
  float dc = 2 * t * t;
  float ds = std::sqrt(dc * (2 - dc));
  t = 2 * dc;
  float c = 1.0f;
  float s = 0.0f;
  sine_[n4] = c;
  sine_[0] = s;
  for (int i = 1; i < n8; ++i) {
    c -= dc;
    dc += t * c;
    s += ds;
    ds -= t * s;
    sine_[i] = s;
    sine_[n4 - i] = c;
  }
  if (n8 != 0) sine_[n8] = 0.70710677f;
  // sin(π − x) = sin x fills the second quarter, then sin(x + π) = −sin x fills indices N/2
  // through N + N/4 − 1.
  for (int i = 0; i < n4; ++i) sine_[n2 - i] = sine_[i];
  for (int i = 0; i < n2 + n4; ++i) sine_[i + n2] = -sine_[i];

  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bit_reversal_[i] = r;
  }
}

void RadixTwoFft::Transform(float* re, float* im, bool inverse) const {
  const int n = size_;
  const int n4 = n / 4;
  for (int i = 0; i < n; ++i) {
    int r = bit_reversal_[i];
    // Swapping only when i < r moves each pair once; a second swap at r would undo the first.
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int k = 1; k < n; k *= 2) {
    // Angle 2πj/2k is table entry j·N/2k.
    const int step = n / (2 * k);
    for (int j = 0; j < k; ++j) {
      const float cosine = sine_[j * step + n4];
      const float sine = inverse ? -sine_[j * step] : sine_[j * step];
      for (int i = j; i < n; i += 2 * k) {
        const float dx = sine * im[i + k] + cosine * re[i + k];
        const float dy = cosine * im[i + k] - sine * re[i + k];
        re[i + k] = re[i] - dx;
        re[i] += dx;
        im[i + k] = im[i] - dy;
        im[i] += dy;
      }
    }
  }
  if (inverse) {
    const float count = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      re[i] /= count;
      im[i] /= count;
    }
  }
}

}  // namespace vexo
