// Decides when the near end clearly dominates the echo, which switches the
// suppressor to its more transparent tuning for a hold time. Per capture
// channel it compares the low-frequency energy (bins 1-15) of the near end
// with the residual echo's and the comfort noise's: a run of blocks where
// the echo is well below the near end and the near end well above the noise
// triggers the hold, a block of strong echo ends it. The near end dominates
// while any channel holds.
//
//   vrtc::NearendDominanceDetector detector(settings.suppressor.dominant_nearend_detection,
//                                           /*num_capture_channels=*/2);
//   detector.Update(nearend, residual_echo, comfort_noise, initial_state);  // per block
//   if (detector.IsNearendState()) use_nearend_tuning();
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DOMINANCE_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DOMINANCE_DETECTOR_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class NearendDominanceDetector {
 public:
  using PowerSpectrum = std::array<float, kFftLengthBy2Plus1>;

  // The counters for every capture channel are sized here.
  explicit NearendDominanceDetector(
      const Aec3Settings::Suppressor::DominantNearendDetection& settings,
      size_t num_capture_channels = 1);

  // One spectrum per capture channel in each view.
  void Update(rtc::ArrayView<const PowerSpectrum> nearend,
              rtc::ArrayView<const PowerSpectrum> residual_echo,
              rtc::ArrayView<const PowerSpectrum> comfort_noise, bool initial_state);
  // One capture channel.
  void Update(const PowerSpectrum& nearend, const PowerSpectrum& residual_echo,
              const PowerSpectrum& comfort_noise, bool initial_state) {
    Update(rtc::ArrayView<const PowerSpectrum>(&nearend, 1),
           rtc::ArrayView<const PowerSpectrum>(&residual_echo, 1),
           rtc::ArrayView<const PowerSpectrum>(&comfort_noise, 1), initial_state);
  }
  bool IsNearendState() const { return nearend_state_; }

 private:
  const Aec3Settings::Suppressor::DominantNearendDetection settings_;
  bool nearend_state_ = false;
  std::vector<int> trigger_counters_;
  std::vector<int> hold_counters_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DOMINANCE_DETECTOR_H_
