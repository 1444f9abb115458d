// The radix-2 complex Fourier transform of the denoiser, in place on separate
// real and imaginary arrays. Forward uses the kernel e^(-j2πkn/N) and is not
// scaled; Inverse divides by N, so Forward then Inverse returns the input.
//
//   vexo::RadixTwoFft fft(512);
//   fft.Forward(re, im);   // 512 floats each
//   fft.Inverse(re, im);
//
// Each object keeps its own sine and bit-reversal tables, built once in the
// constructor, so transforms on different objects may run on different
// threads at once and a transform allocates nothing.
#ifndef DENOISE_INTERNAL_FFT_H_
#define DENOISE_INTERNAL_FFT_H_

#include <vector>

namespace vexo {

class RadixTwoFft {
 public:
  // `size` a power of two, at least 8.
  explicit RadixTwoFft(int size);

  int size() const { return size_; }
  void Forward(float* re, float* im) const { Transform(re, im, false); }
  void Inverse(float* re, float* im) const { Transform(re, im, true); }

 private:
  void Transform(float* re, float* im, bool inverse) const;

  int size_;
  // sin(2πi/N) for i = 0 .. N + N/4 - 1: cosines are read a quarter further on.
  std::vector<float> sine_;
  std::vector<int> bit_reversal_;
};

}  // namespace vexo

#endif  // DENOISE_INTERNAL_FFT_H_
