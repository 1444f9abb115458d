// A mixed-radix FFT of real or complex data on four-float vectors, for the
// sizes the neural voice activity detector uses (480 and 512 real points):
// four interleaved sub-transforms run lane by lane through radix 2/3/4/5
// passes and are combined by a final twiddle stage.
//
//   vrtc::FftEngine fft(480, vrtc::FftType::kReal);
//   std::unique_ptr<vrtc::FloatBuffer> in = fft.CreateBuffer();
//   std::unique_ptr<vrtc::FloatBuffer> out = fft.CreateBuffer();
//   fft.ForwardTransform(*in, out.get(), /*ordered=*/true);
//   fft.BackwardTransform(*out, in.get(), /*ordered=*/true);   // 480 * input
//
// Spectra come in two layouts. Ordered: for real data element 0 is DC and 1
// Nyquist, then (re, im) of bins 1 .. n/2 - 1; for complex data (re, im) of
// every bin. Unordered: the engine's own blocks of four bins (four real parts,
// then four imaginary parts; for real data the first block's first imaginary
// slot holds Nyquist), valid only as input to FrequencyDomainConvolve and to
// an unordered backward transform. Transforms are unscaled.
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_FFT_ENGINE_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_FFT_ENGINE_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "rtc_base/array_view.h"
#include "rtc_base/memory/aligned_malloc.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

enum class FftType { kReal = 0, kComplex = 1 };

// The plan of one size: factors, lane twiddles and pass twiddles.
struct FftSetup {
  int n = 0;
  // Four-lane complex vectors of one transform: (n / 2 for real, n for
  // complex) / 4; also the length of each lane's sub-transform.
  int ncvec = 0;
  // ncvec, the number of factors, then the radices of the passes.
  std::vector<int> ifac;
  FftType transform = FftType::kReal;
  // 2 * ncvec four-float vectors, 64-byte aligned: `e` (the first 3/4, the
  // final stage's lane twiddles) and `twiddle` (the passes' twiddles).
  std::unique_ptr<float[], AlignedFreeDeleter> data;
  float* e = nullptr;
  float* twiddle = nullptr;
  // Real transforms: cos and sin of 2 pi k / n for the real post-processing.
  std::unique_ptr<float[], AlignedFreeDeleter> real_cos;
  std::unique_ptr<float[], AlignedFreeDeleter> real_sin;
};

// Null when n / 4 has a prime factor above 5, or when n does not suit the
// four-lane layout (real sizes must be multiples of 32, complex of 16).
std::unique_ptr<FftSetup> NewFftSetup(int n, FftType type);

// A 64-byte aligned float array of one transform's size.
class FloatBuffer {
 public:
  explicit FloatBuffer(size_t size);
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;

  size_t size() const { return size_; }
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  rtc::ArrayView<float> view() { return rtc::ArrayView<float>(data_.get(), size_); }

 private:
  const size_t size_;
  std::unique_ptr<float[], AlignedFreeDeleter> data_;
};

class FftEngine {
 public:
  // kPlain runs the same passes without SSE2 (tests, benchmarks).
  enum class Lanes { kSimd, kPlain };

  // Fatal when the size has no setup.
  FftEngine(size_t fft_size, FftType fft_type, Lanes lanes = Lanes::kSimd);
  ~FftEngine();
  FftEngine(const FftEngine&) = delete;
  FftEngine& operator=(const FftEngine&) = delete;

  // fft_size floats for real transforms, 2 * fft_size for complex ones.
  std::unique_ptr<FloatBuffer> CreateBuffer() const;

  // Input and output may be the same buffer.
  void ForwardTransform(const FloatBuffer& in, FloatBuffer* out, bool ordered);
  void BackwardTransform(const FloatBuffer& in, FloatBuffer* out, bool ordered);
  // accumulator += x * y * scaling, bin by bin, on unordered spectra (DC and
  // Nyquist of real spectra as real products).
  void FrequencyDomainConvolve(const FloatBuffer& x, const FloatBuffer& y,
                               FloatBuffer* accumulator, float scaling);

  size_t fft_size() const { return fft_size_; }

 private:
  const size_t fft_size_;
  const FftType fft_type_;
  const Lanes lanes_;
  std::unique_ptr<FftSetup> setup_;
  // Two work arrays of one transform each.
  std::unique_ptr<FloatBuffer> scratch_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_FFT_ENGINE_H_
