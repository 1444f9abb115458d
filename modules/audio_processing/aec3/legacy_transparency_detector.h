// The rule that treats the echo path as absent (transparent mode) when the
// adaptive filters show no sign of an echo: after more than 6 s of strong,
// unsaturated render with no recent convergence during activity near a sane
// filter (a consistent one with its peak within 4 blocks), and no finite-ERL
// evidence (more than 50 converged blocks, forgotten after 60 s of active
// render without convergence). A bounded ERL never allows it.
//
//   vrtc::LegacyTransparencyDetector detector(settings.echo_removal_control
//                                                 .linear_and_stable_echo_path,
//                                             settings.ep_strength.bounded_erl);
//   detector.Update(filter_delay_blocks, any_consistent, any_converged, all_diverged,
//                   active_render, saturated_capture);             // per block
//   if (detector.IsActive()) treat_echo_as_absent();
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_LEGACY_TRANSPARENCY_DETECTOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_LEGACY_TRANSPARENCY_DETECTOR_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class LegacyTransparencyDetector {
 public:
  LegacyTransparencyDetector(bool linear_and_stable_echo_path, bool bounded_erl);

  void Update(int filter_delay_blocks, bool any_filter_consistent, bool any_filter_converged,
              bool all_filters_diverged, bool active_render, bool saturated_capture);
  // After an echo path delay change: the strong-render count and the
  // convergence runs start again; the rest of the evidence survives.
  void Reset();
  bool IsActive() const { return transparent_; }

 private:
  const bool linear_and_stable_echo_path_;
  const bool bounded_erl_;
  size_t capture_block_counter_ = 0;
  bool transparent_ = false;
  size_t active_blocks_since_sane_filter_ = 10000;
  bool sane_filter_seen_ = false;
  bool finite_erl_recently_ = false;
  size_t non_converged_run_ = 10000;
  size_t diverged_run_ = 0;
  size_t active_non_converged_run_ = 0;
  size_t converged_blocks_ = 0;
  bool recent_convergence_during_activity_ = false;
  size_t strong_blocks_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_LEGACY_TRANSPARENCY_DETECTOR_H_
