// The step sizes of the two adaptive filters. The refined gain is
// error-controlled (a per-bin estimate of the filter's misadjustment sets the
// step); the coarse gain is a fixed normalised step. Both stop while render
// is poorly exciting or capture saturates, and both cross-fade to new
// settings over a number of blocks.
//
//   vrtc::RefinedFilterGain gain(settings.filter.refined_initial, 250);
//   vrtc::ComplexSpectrum G;
//   gain.Compute(X2, detector, result, erl, partitions, saturated, &G);
//   filter.Adapt(history, G);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_FILTER_GAINS_H_
#define MODULES_AUDIO_PROCESSING_AEC3_FILTER_GAINS_H_

#include <array>
#include <cstddef>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

struct SubtractorResult;

class RefinedFilterGain {
 public:
  using Settings = Aec3Settings::Filter::RefinedConfiguration;
  RefinedFilterGain(const Settings& settings, size_t config_change_duration_blocks);

  // `disallow_leakage_diverged`: leak at the converged rate even where the
  // coarse filter does better (right after the coarse filter was reseeded
  // from this one, their errors say nothing about divergence).
  void Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
               const NarrowBandDetector& detector, const SubtractorResult& result,
               const std::array<float, kFftLengthBy2Plus1>& erl, size_t size_partitions,
               bool saturated_capture, ComplexSpectrum* G,
               bool disallow_leakage_diverged = false);
  void HandleEchoPathChange(const EchoPathChange& change);
  void SetSettings(const Settings& settings, bool immediate_effect);
  const std::array<float, kFftLengthBy2Plus1>& error_estimate() const { return H_error_; }

 private:
  void UpdateCurrentSettings();

  const int config_change_duration_blocks_;
  const float one_by_config_change_duration_blocks_;
  Settings current_settings_;
  Settings target_settings_;
  Settings old_target_settings_;
  int config_change_counter_ = 0;
  std::array<float, kFftLengthBy2Plus1> H_error_;
  size_t poor_excitation_counter_ = 1000;
  size_t call_counter_ = 0;
};

class CoarseFilterGain {
 public:
  using Settings = Aec3Settings::Filter::CoarseConfiguration;
  CoarseFilterGain(const Settings& settings, size_t config_change_duration_blocks);

  void Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
               const NarrowBandDetector& detector, const ComplexSpectrum& E,
               size_t size_partitions, bool saturated_capture, ComplexSpectrum* G);
  void HandleEchoPathChange();
  void SetSettings(const Settings& settings, bool immediate_effect);

 private:
  void UpdateCurrentSettings();

  const int config_change_duration_blocks_;
  const float one_by_config_change_duration_blocks_;
  Settings current_settings_;
  Settings target_settings_;
  Settings old_target_settings_;
  int config_change_counter_ = 0;
  size_t poor_excitation_counter_ = 0;
  size_t call_counter_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_FILTER_GAINS_H_
