/*
 * Resamples by convolving the input with a windowed-sinc kernel chosen for each output's
 * fractional source position. The constructor precomputes 33 kernels, and Flush lays out the input
 * buffer. Resample then walks a fractional source index through each block in steps of the io
 * ratio. At the end of a block it copies the block's last 32 samples to the front as history and
 * pulls request_frames new samples through the callback. The first load lands half a kernel into
 * the buffer and later loads a full kernel in, so block_size_ is request_frames - 16 once and
 * request_frames afterwards.
 */
#include "common_audio/resampler/sinc_resampler.h"

#include <cmath>
#include <cstring>

#include "common_audio/resampler/sinc_convolve.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<float[], AlignedFreeDeleter> AlignedFloats(size_t count) {
  std::unique_ptr<float[], AlignedFreeDeleter> block(
      AlignedMalloc<float>(count * sizeof(float), 16));
  std::memset(block.get(), 0, count * sizeof(float));
  return block;
}

// Below unity (down-sampling) the cut-off follows the output's Nyquist
// frequency; 0.9 leaves room for the transition band.
double SincScaleFactor(double io_ratio) {
  // A ratio of 3.0 (48 kHz to 16 kHz) gives 0.9 / 3 = 0.3, while any up-sampling ratio gives 0.9.
  double factor = io_ratio > 1.0 ? 1.0 / io_ratio : 1.0;
  return factor * 0.9;
}

}  // namespace

SincResampler::SincResampler(size_t request_frames, double io_sample_rate_ratio,
                             SincResamplerCallback* read_cb)
    : io_sample_rate_ratio_(io_sample_rate_ratio),
      read_cb_(read_cb),
      request_frames_(request_frames),
      input_buffer_size_(request_frames + kKernelSize),
      kernel_storage_(AlignedFloats(kKernelStorageSize)),
      kernel_pre_sinc_storage_(AlignedFloats(kKernelStorageSize)),
      kernel_window_storage_(AlignedFloats(kKernelStorageSize)),
      input_buffer_(AlignedFloats(input_buffer_size_)),
      r1_(input_buffer_.get()),
      r2_(input_buffer_.get() + kKernelSize / 2) {
  // Flush sets block_size_ to request_frames - 16 through UpdateRegions, so it must run before the
  // check, which then needs request_frames above 48.
  Flush();
  // A block must leave room for the kernel's history on both sides.
  RTC_CHECK_GT(block_size_, kKernelSize);
  InitializeKernel();
}

SincResampler::~SincResampler() = default;

void SincResampler::UpdateRegions(bool second_load) {
  // With request_frames 480, the first layout puts r0 at 16 and gives a 464-sample block ending at
  // r4 = 480. The second puts r0 at 32, r3 at 480 and r4 at 496, giving a 480-sample block.
  r0_ = input_buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r0_ + request_frames_ - kKernelSize / 2;
  block_size_ = static_cast<size_t>(r4_ - r2_);
}

void SincResampler::InitializeKernel() {
  // Blackman window terms.
  constexpr double kAlpha = 0.16;
  constexpr double kA0 = 0.5 * (1.0 - kAlpha);
  constexpr double kA1 = 0.5;
  constexpr double kA2 = 0.5 * kAlpha;
  const double sinc_scale_factor = SincScaleFactor(io_sample_rate_ratio_);

  // offset_idx runs up to 32 inclusive, giving 33 kernels, so k2 = k1 + 32 still exists when
  // offset_idx is 31.
  for (size_t offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx) {
    const float subsample_offset = static_cast<float>(offset_idx) / kKernelOffsetCount;
    for (size_t i = 0; i < kKernelSize; ++i) {
      const size_t idx = i + offset_idx * kKernelSize;
      // Tap 16 is the sinc centre, shifted by the sub-sample offset; for example, offset 16/32
      // puts tap 16 at -π/2.
      const float pre_sinc = static_cast<float>(
          kPi * (static_cast<int>(i) - static_cast<int>(kKernelSize / 2) - subsample_offset));
      kernel_pre_sinc_storage_[idx] = pre_sinc;

      const float x = (i - subsample_offset) / kKernelSize;
      const float window = static_cast<float>(kA0 - kA1 * std::cos(2.0 * kPi * x) +
                                              kA2 * std::cos(4.0 * kPi * x));
      kernel_window_storage_[idx] = window;

      // At pre_sinc 0 it uses the limit of sin(s x) / x, which is s, to avoid dividing by zero.
      kernel_storage_[idx] = static_cast<float>(
          window * (pre_sinc == 0 ? sinc_scale_factor
                                  : std::sin(sinc_scale_factor * pre_sinc) / pre_sinc));
    }
  }
}

void SincResampler::Resample(size_t frames, float* destination) {
  size_t remaining_frames = frames;

  // The first request fills r0 as well as the rest of the buffer's tail.
  if (!buffer_primed_ && remaining_frames) {
    // Priming happens only for a non-zero request, so Resample(0) pulls nothing.
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }

  const double ratio = io_sample_rate_ratio_;
  const float* const kernel = kernel_storage_.get();
  while (remaining_frames) {
    // Counts the outputs left in this block: with a block of 464, an index of 0 and a ratio of
    // 3.0, that is ceil(464 / 3) = 155.
    for (int i = static_cast<int>(
             std::ceil((static_cast<double>(block_size_) - virtual_source_idx_) / ratio));
         i > 0; --i) {
      // An index of 10.3 gives source 10 and remainder 0.3, hence 9.6, so kernels 9 and 10 are
      // blended with factor 0.6.
      const int source_idx = static_cast<int>(virtual_source_idx_);
      const double subsample_remainder = virtual_source_idx_ - source_idx;
      const double virtual_offset_idx = subsample_remainder * kKernelOffsetCount;
      const int offset_idx = static_cast<int>(virtual_offset_idx);
      const float* const k1 = kernel + offset_idx * kKernelSize;
      const float* const k2 = k1 + kKernelSize;
      const double kernel_interpolation_factor = virtual_offset_idx - offset_idx;
      *destination++ = SincConvolve(r1_ + source_idx, k1, k2, kernel_interpolation_factor);

      virtual_source_idx_ += ratio;
      // Returning here leaves virtual_source_idx_ inside the block, so the next call resumes at
      // the same phase.
      if (!--remaining_frames)
        return;
    }

    // Keeps only the carry past the block end: after 155 outputs at ratio 3.0 the index is 465,
    // which becomes 1 in the next block.
    virtual_source_idx_ -= static_cast<double>(block_size_);
    // The tail of this block is the history of the next.
    std::memcpy(r1_, r3_, sizeof(float) * kKernelSize);
    // Only after the first block, while r0 still equals r2, does the layout switch to the
    // full-kernel one; r0 stays there from then on.
    if (r0_ == r2_)
      UpdateRegions(true);
    read_cb_->Run(request_frames_, r0_);
  }
}

size_t SincResampler::ChunkSize() const {
  // Truncates block_size_ / ratio for the current block size; right after Flush, 464 / 3.0 gives
  // 154.
  return static_cast<size_t>(static_cast<double>(block_size_) / io_sample_rate_ratio_);
}

void SincResampler::Flush() {
  // Zeroing the whole buffer makes the first block's history silence, and the phase and layout
  // return to their first-load state.
  virtual_source_idx_ = 0.0;
  buffer_primed_ = false;
  std::memset(input_buffer_.get(), 0, sizeof(float) * input_buffer_size_);
  UpdateRegions(false);
}

}  // namespace vrtc
