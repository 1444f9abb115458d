// Estimates the echo return loss (capture echo power over render power) per
// frequency bin and over the whole band, from blocks where the adaptive
// filter has converged and render is strong. Estimates fall fast and, after
// a hold of 1000 blocks without support, double back towards the maximum.
//
//   vrtc::ErlTracker erl(/*startup_phase_length_blocks=*/500);
//   erl.Update(filter_converged, render_power, capture_power);
//   float loss = erl.ErlTimeDomain();
//
// With several channels, `Update(converged, render_spectra, capture_spectra)`
// reads the loudest render channel against the loudest converged capture
// channel in each bin.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ERL_TRACKER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ERL_TRACKER_H_

#include <array>
#include <cstddef>

#include <vector>

#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Render power per bin below which a block says nothing about the echo path.
constexpr float kErlErleRenderPowerThreshold = 44015068.0f;

class ErlTracker {
 public:
  explicit ErlTracker(size_t startup_phase_length_blocks);

  // Restarts the startup phase; the estimates keep their values.
  void Reset() { blocks_since_reset_ = 0; }
  void Update(bool converged_filter, const std::array<float, kFftLengthBy2Plus1>& render_power,
              const std::array<float, kFftLengthBy2Plus1>& capture_power);
  // `converged` and `capture_power` per capture channel, `render_power` per
  // render channel: the bin-wise maxima over the converged capture channels
  // and over all render channels enter the estimate.
  void Update(const std::vector<bool>& converged,
              rtc::ArrayView<const std::array<float, kFftLengthBy2Plus1>> render_power,
              rtc::ArrayView<const std::array<float, kFftLengthBy2Plus1>> capture_power);

  const std::array<float, kFftLengthBy2Plus1>& Erl() const { return erl_; }
  float ErlTimeDomain() const { return erl_time_domain_; }

 private:
  const size_t startup_phase_length_blocks_;
  std::array<float, kFftLengthBy2Plus1> erl_;
  std::array<int, kFftLengthBy2 - 1> hold_counters_{};
  float erl_time_domain_;
  int hold_counter_time_domain_ = 0;
  size_t blocks_since_reset_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ERL_TRACKER_H_
