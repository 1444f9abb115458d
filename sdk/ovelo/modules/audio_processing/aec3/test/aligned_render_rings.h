// Test only: render history rings filled directly, one block a call, with
// the newest block at the read position (a delay of zero), laid out as the
// render delay buffers lay them out (block ring growing upward, spectrum and
// transform rings downward, transforms of the previous and current block).
// It builds in either library's namespace, so the same render reaches both
// libraries' classes bit for bit.
//
//   vrtc::ovelo::aec3_test_rings::AlignedRenderRings rings(/*size=*/20, /*channels=*/1);
//   const auto& history = rings.Push({block});
//   filter.Filter(history, &S);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ALIGNED_RENDER_RINGS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ALIGNED_RENDER_RINGS_H_

#include <array>
#include <cstddef>
#include <vector>

#include "absl/types/span.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_test_rings {

class AlignedRenderRings {
 public:
  AlignedRenderRings(int size, size_t num_channels)
      : blocks_(size, MakeAec3Block(1, num_channels)),
        spectra_(size, RenderSpectra(num_channels, std::array<float, kFftLengthBy2Plus1>{})),
        ffts_(size, std::vector<ComplexSpectrum>(num_channels, ComplexSpectrum{})),
        previous_(num_channels, std::array<float, kBlockSize>{}),
        view_(&blocks_, &spectra_, &ffts_) {
    for (auto& slot : ffts_.buffer) {
      for (auto& X : slot)
        X.Clear();
    }
  }

  // `render`: one block per channel.
  const RenderHistoryView& Push(const std::vector<std::array<float, kBlockSize>>& render) {
    blocks_.write = blocks_.Inc(blocks_.write);
    spectra_.write = spectra_.Dec(spectra_.write);
    ffts_.write = ffts_.Dec(ffts_.write);
    for (size_t ch = 0; ch < render.size(); ++ch) {
      blocks_.buffer[blocks_.write][0][ch] = render[ch];
      ComplexSpectrum& X = ffts_.buffer[ffts_.write][ch];
      fft_.PaddedFft(render[ch], previous_[ch], BlockFft::Window::kRectangular, &X);
      X.Spectrum(absl::MakeSpan(spectra_.buffer[spectra_.write][ch]));
      previous_[ch] = render[ch];
    }
    blocks_.read = blocks_.write;
    spectra_.read = spectra_.write;
    ffts_.read = ffts_.write;
    return view_;
  }

  const RenderHistoryView& view() const { return view_; }
  RenderFftRing& fft_ring() { return ffts_; }
  RenderSpectrumRing& spectrum_ring() { return spectra_; }

 private:
  BlockFft fft_;
  RenderBlockRing blocks_;
  RenderSpectrumRing spectra_;
  RenderFftRing ffts_;
  std::vector<std::array<float, kBlockSize>> previous_;
  RenderHistoryView view_;
};

}  // namespace aec3_test_rings
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ALIGNED_RENDER_RINGS_H_
