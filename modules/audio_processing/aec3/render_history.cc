/*
 * Sums render power spectra from the history ring over a span of blocks for RenderHistoryView,
 * adding every channel into one bin-wise array.
 */
#include "modules/audio_processing/aec3/render_history.h"

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

void RenderHistoryView::SpectralSum(size_t num_spectra,
                                    std::array<float, kFftLengthBy2Plus1>* sum) const {
  sum->fill(0.f);
  // The walk starts at the read position and goes forward, wrapping at the ring's end through Inc.
  int position = spectra_->read;
  for (size_t j = 0; j < num_spectra; ++j) {
    for (const auto& channel : spectra_->buffer[position]) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        (*sum)[k] += channel[k];
    }
    position = spectra_->Inc(position);
  }
}

void RenderHistoryView::SpectralSums(size_t num_spectra_shorter, size_t num_spectra_longer,
                                     std::array<float, kFftLengthBy2Plus1>* sum_shorter,
                                     std::array<float, kFftLengthBy2Plus1>* sum_longer) const {
  sum_shorter->fill(0.f);
  int position = spectra_->read;
  size_t j = 0;
  for (; j < num_spectra_shorter; ++j) {
    for (const auto& channel : spectra_->buffer[position]) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        (*sum_shorter)[k] += channel[k];
    }
    position = spectra_->Inc(position);
  }
  *sum_longer = *sum_shorter;
  // The longer sum continues from where the shorter one stopped, so shared spectra are added only
  // once; if num_spectra_longer is not above num_spectra_shorter, it equals the shorter sum.
  for (; j < num_spectra_longer; ++j) {
    for (const auto& channel : spectra_->buffer[position]) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        (*sum_longer)[k] += channel[k];
    }
    position = spectra_->Inc(position);
  }
}

}  // namespace vrtc
