// Decimates band 0 of a 64-sample block by 2, 4 or 8 for the delay search,
// after an anti-aliasing and a noise-reduction biquad cascade. The render
// history and the capture side of the delay search use the same filters, so
// that both see the same phase.
//
//   vrtc::RenderDecimator decimator(/*down_sampling_factor=*/4);
//   std::array<float, 16> out;
//   decimator.Decimate(block[0], /*downmix=*/true, out);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_RENDER_DECIMATOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_RENDER_DECIMATOR_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/utility/biquad_cascade.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class RenderDecimator {
 public:
  explicit RenderDecimator(size_t down_sampling_factor);
  RenderDecimator(const RenderDecimator&) = delete;
  RenderDecimator& operator=(const RenderDecimator&) = delete;

  // `channels`: band 0 of every channel. With `downmix` and more than one
  // channel their average is decimated, else channel 0. `out` takes
  // 64 / factor samples, oldest first.
  void Decimate(rtc::ArrayView<const std::array<float, kBlockSize>> channels, bool downmix,
                rtc::ArrayView<float> out);

 private:
  const size_t down_sampling_factor_;
  BiquadCascade anti_aliasing_filter_;
  BiquadCascade noise_reduction_filter_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_RENDER_DECIMATOR_H_
