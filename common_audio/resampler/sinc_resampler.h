// A windowed-sinc resampler for any rate ratio, in the pull model: it asks its
// callback for fixed-size blocks of input whenever it has used up the last one.
//
//   class Source : public vrtc::SincResamplerCallback {
//     void Run(size_t frames, float* destination) override { /* fill */ }
//   };
//   Source source;
//   vrtc::SincResampler resampler(/*request_frames=*/480, /*io_ratio=*/3.0, &source);
//   resampler.Resample(160, out);
//
// Most callers want the push form (push_sinc_resampler.h) instead.
#ifndef COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_

#include <cstddef>
#include <memory>

#include "rtc_base/memory/aligned_malloc.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() {}
  // Must fill exactly `frames` samples of `destination`.
  virtual void Run(size_t frames, float* destination) = 0;
};

class SincResampler {
 public:
  static constexpr size_t kKernelSize = 32;
  static constexpr size_t kKernelOffsetCount = 32;
  static constexpr size_t kKernelStorageSize = kKernelSize * (kKernelOffsetCount + 1);

  // `io_sample_rate_ratio` is input rate / output rate; the callback is asked
  // for `request_frames` samples at a time and is not owned.
  SincResampler(size_t request_frames, double io_sample_rate_ratio,
                SincResamplerCallback* read_cb);
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;
  virtual ~SincResampler();

  // Writes `frames` output samples, pulling input through the callback.
  void Resample(size_t frames, float* destination);

  // Output samples one request of input yields.
  size_t ChunkSize() const;
  size_t request_frames() const { return request_frames_; }

  // Forgets all input: the next Resample starts as a new stream.
  void Flush();

  // The kernel in use, for tests: offset `o` starts at o * kKernelSize.
  const float* kernel_for_testing() const { return kernel_storage_.get(); }

 private:
  void InitializeKernel();
  void UpdateRegions(bool second_load);

  const double io_sample_rate_ratio_;
  double virtual_source_idx_ = 0.0;
  bool buffer_primed_ = false;
  SincResamplerCallback* const read_cb_;
  const size_t request_frames_;
  size_t block_size_ = 0;
  const size_t input_buffer_size_;

  // 32 taps for each of the 33 sub-sample offsets, with the pre-sinc and
  // window terms kept apart; all 16-byte aligned.
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_pre_sinc_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_window_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> input_buffer_;

  // Regions of input_buffer_: r0 where new input lands, r1 the convolution's
  // start, r2 the first output position, r3 the tail copied back to r1 after
  // each block and r4 the end of a block.
  float* r0_ = nullptr;
  float* const r1_;
  float* const r2_;
  float* r3_ = nullptr;
  float* r4_ = nullptr;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_
