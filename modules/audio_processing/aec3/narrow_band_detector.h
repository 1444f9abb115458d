// Finds narrow-band render components (tones) so that the adaptive filters do
// not adapt next to them, where a tone would teach them a wrong echo path,
// and holds the bin of a strong isolated peak.
//
//   vrtc::NarrowBandDetector detector(settings);
//   detector.Update(history, delay_partitions);          // once per capture block
//   std::array<float, 65> mu = ...;
//   detector.MaskRegionsAroundNarrowBands(&mu);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_NARROW_BAND_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_NARROW_BAND_DETECTOR_H_

#include <array>
#include <cstddef>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class NarrowBandDetector {
 public:
  explicit NarrowBandDetector(const Aec3Settings& settings);

  // `delay_partitions`: where the echo path's peak sits in the render
  // history; without it no bin counts as narrow.
  void Update(const RenderHistoryView& history, const absl::optional<size_t>& delay_partitions);
  // Zeroes the bins around every bin narrow for more than 5 blocks.
  void MaskRegionsAroundNarrowBands(std::array<float, kFftLengthBy2Plus1>* v) const;
  // A bin narrow for more than 10 blocks.
  bool PoorSignalExcitation() const;
  absl::optional<int> NarrowPeakBand() const { return narrow_peak_band_; }

 private:
  void UpdateNarrowBandCounters(const RenderSpectra& X2);
  void IdentifyStrongNarrowBandComponent(const RenderHistoryView& history);

  const size_t strong_peak_freeze_duration_;
  std::array<size_t, kFftLengthBy2 - 1> narrow_band_counters_{};
  absl::optional<int> narrow_peak_band_;
  size_t narrow_peak_counter_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_NARROW_BAND_DETECTOR_H_
