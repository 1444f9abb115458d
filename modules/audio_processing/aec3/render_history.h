// The render history rings of the echo canceller and the read-only view that
// the filters, trackers and the delay search take of them.
//
//   const vrtc::RenderHistoryView& history = buffer->RenderHistory();
//   const auto& newest_aligned = history.Block(0);         // [band][channel][64]
//   const auto& spectra = history.Spectrum(0);             // [channel][65]
//   std::array<float, 65> x2;
//   history.SpectralSum(13, &x2);                          // over 13 blocks
#ifndef MODULES_AUDIO_PROCESSING_AEC3_RENDER_HISTORY_H_
#define MODULES_AUDIO_PROCESSING_AEC3_RENDER_HISTORY_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

using RenderSpectra = std::vector<std::array<float, kFftLengthBy2Plus1>>;  // [channel]

// A ring of `size` entries with a read and a write position. Positions wrap;
// the offset helpers accept any signed offset.
template <typename T>
struct Aec3Ring {
  Aec3Ring(int size, const T& initial) : size(size), buffer(size, initial) {}

  int Offset(int index, int offset) const {
    int i = (index + offset) % size;
    return i < 0 ? i + size : i;
  }
  int Inc(int index) const { return index + 1 < size ? index + 1 : 0; }
  int Dec(int index) const { return index > 0 ? index - 1 : size - 1; }

  const int size;
  std::vector<T> buffer;
  int write = 0;
  int read = 0;
};

using RenderBlockRing = Aec3Ring<Aec3Block>;
using RenderSpectrumRing = Aec3Ring<RenderSpectra>;
using RenderFftRing = Aec3Ring<std::vector<ComplexSpectrum>>;
// Downsampled render samples, newest at the lowest position.
using DownsampledRenderRing = Aec3Ring<float>;

class RenderHistoryView {
 public:
  RenderHistoryView(const RenderBlockRing* blocks, const RenderSpectrumRing* spectra,
                    const RenderFftRing* ffts)
      : blocks_(blocks), spectra_(spectra), ffts_(ffts) {}

  // The block `offset` blocks after the aligned read position (older blocks
  // have negative offsets in this ring, which grows upward).
  const Aec3Block& Block(int offset) const {
    return blocks_->buffer[blocks_->Offset(blocks_->read, offset)];
  }
  // The power spectra `offset` blocks older than the aligned read position.
  const RenderSpectra& Spectrum(int offset) const {
    return spectra_->buffer[spectra_->Offset(spectra_->read, offset)];
  }

  // Bin-wise sum over `num_spectra` spectra from the read position on, over
  // all channels.
  void SpectralSum(size_t num_spectra, std::array<float, kFftLengthBy2Plus1>* sum) const;
  // The sum over `num_spectra_shorter`, and continued to `num_spectra_longer`.
  void SpectralSums(size_t num_spectra_shorter, size_t num_spectra_longer,
                    std::array<float, kFftLengthBy2Plus1>* sum_shorter,
                    std::array<float, kFftLengthBy2Plus1>* sum_longer) const;

  const RenderBlockRing& block_ring() const { return *blocks_; }
  const RenderSpectrumRing& spectrum_ring() const { return *spectra_; }
  const RenderFftRing& fft_ring() const { return *ffts_; }

  // Set for one capture block once render has been active for 20 blocks.
  bool render_activity() const { return render_activity_; }
  void set_render_activity(bool activity) { render_activity_ = activity; }

 private:
  const RenderBlockRing* const blocks_;
  const RenderSpectrumRing* const spectra_;
  const RenderFftRing* const ffts_;
  bool render_activity_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_RENDER_HISTORY_H_
