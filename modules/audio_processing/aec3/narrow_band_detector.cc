/*
 * Tracks, per frequency bin, how many consecutive blocks the render spectrum at the echo path
 * delay has shown a narrow peak, and separately holds the bin of a strong isolated peak in the
 * newest render block. Update refreshes the counters first and then the held peak.
 * MaskRegionsAroundNarrowBands and PoorSignalExcitation only read the counters, so they reflect
 * the latest Update.
 */
#include "modules/audio_processing/aec3/narrow_band_detector.h"

#include <algorithm>
#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {

// A held peak lasts as many Update calls as the refined filter has partitions, unless a newer
// qualifying peak replaces it.
NarrowBandDetector::NarrowBandDetector(const Aec3Settings& settings)
    : strong_peak_freeze_duration_(settings.filter.refined.partitions) {}

void NarrowBandDetector::Update(const RenderHistoryView& history,
                                const absl::optional<size_t>& delay_partitions) {
  if (!delay_partitions) {
    // Losing the delay restarts every run from zero, so masking stops at once.
    narrow_band_counters_.fill(0);
  } else {
    UpdateNarrowBandCounters(history.Spectrum(static_cast<int>(*delay_partitions)));
  }
  IdentifyStrongNarrowBandComponent(history);
}

void NarrowBandDetector::UpdateNarrowBandCounters(const RenderSpectra& X2) {
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    bool narrow = false;
    for (const auto& channel : X2) {
      // A bin is narrow when any channel's power there exceeds three times its larger neighbour:
      // 10 against neighbours 2 and 3 qualifies, since 10 > 9.
      if (channel[k] > 3 * std::max(channel[k - 1], channel[k + 1])) {
        narrow = true;
        break;
      }
    }
    // Counter k-1 belongs to bin k, and a single non-narrow block resets it.
    narrow_band_counters_[k - 1] = narrow ? narrow_band_counters_[k - 1] + 1 : 0;
  }
}

void NarrowBandDetector::IdentifyStrongNarrowBandComponent(const RenderHistoryView& history) {
  // The held peak is aged first, so a fresh peak found below restarts its count.
  if (narrow_peak_band_ && ++narrow_peak_counter_ > strong_peak_freeze_duration_)
    narrow_peak_band_ = absl::nullopt;

  const RenderSpectra& X2 = history.Spectrum(0);
  const Aec3Block& block = history.Block(0);
  float strongest = 0.f;
  for (size_t ch = 0; ch < X2.size(); ++ch) {
    const auto& x2 = X2[ch];
    const int peak = static_cast<int>(std::max_element(x2.begin(), x2.end()) - x2.begin());
    float side = 0.f;
    // Side lobes are searched 5 to 14 bins from the peak on each side, so the 4 bins next to the
    // peak never count against it.
    for (int k = std::max(0, peak - 14); k < peak - 4; ++k)
      side = std::max(side, x2[k]);
    for (int k = peak + 5; k < std::min(peak + 15, static_cast<int>(kFftLengthBy2Plus1)); ++k)
      side = std::max(side, x2[k]);
    float signal = 0.f;
    for (size_t band = 0; band < std::min<size_t>(2, block.size()); ++band) {
      for (float v : block[band][ch])
        signal = std::max(signal, std::fabs(v));
    }
    // strongest restarts at zero each call, so any qualifying peak replaces the held one; bin 0
    // never qualifies, nor does a block whose first two bands stay at or below 100 in magnitude.
    if (peak > 0 && signal > 100.f && x2[peak] > 100.f * side && x2[peak] > strongest) {
      strongest = x2[peak];
      narrow_peak_band_ = peak;
      narrow_peak_counter_ = 0;
    }
  }
}

void NarrowBandDetector::MaskRegionsAroundNarrowBands(
    std::array<float, kFftLengthBy2Plus1>* v) const {
  // The edge bins 1 and kFftLengthBy2 - 1 mask only up to the array end, while inner bins mask two
  // bins on each side.
  if (narrow_band_counters_[0] > 5)
    (*v)[0] = (*v)[1] = 0.f;
  for (size_t k = 2; k < kFftLengthBy2 - 1; ++k) {
    if (narrow_band_counters_[k - 1] > 5) {
      for (size_t j = k - 2; j <= k + 2; ++j)
        (*v)[j] = 0.f;
    }
  }
  if (narrow_band_counters_[kFftLengthBy2 - 2] > 5)
    (*v)[kFftLengthBy2 - 1] = (*v)[kFftLengthBy2] = 0.f;
}

bool NarrowBandDetector::PoorSignalExcitation() const {
  return std::any_of(narrow_band_counters_.begin(), narrow_band_counters_.end(),
                     [](size_t c) { return c > 10; });
}

}  // namespace vrtc
