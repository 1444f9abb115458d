// The engine echo canceller's nearend detectors: each block they decide
// whether the local talker dominates the capture, which makes the
// suppression gain switch to its gentler nearend tuning.
//
// - DominantNearendDetector: the shared dominance detector (low-frequency
//   echo-to-nearend and nearend-to-noise ratios with trigger and hold
//   counters per capture channel).
// - SubbandNearendDetector: compares the averaged nearend power of two
//   configured bin ranges, and the first range against the comfort noise.
//
//   std::unique_ptr<vrtc::ovelo::NearendDetector> detector =
//       vrtc::ovelo::CreateNearendDetector(config.suppressor, num_capture_channels);
//   detector->Update(nearend, residual_echo, comfort_noise, initial_phase);
//   if (detector->IsNearend()) use_nearend_tuning();
//
// Capture processing thread only; Update allocates nothing.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DETECTORS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DETECTORS_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/nearend_dominance_detector.h"
#include "modules/audio_processing/aec3/power_moving_average.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

class NearendDetector {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  virtual ~NearendDetector() = default;
  // True when the local talker dominates, as of the last Update.
  virtual bool IsNearend() const = 0;
  // Each view has one spectrum per capture channel.
  virtual void Update(rtc::ArrayView<const Spectrum> nearend_spectrum,
                      rtc::ArrayView<const Spectrum> residual_echo_spectrum,
                      rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                      bool initial_phase) = 0;
};

// The subband detector when `suppressor.use_subband_nearend_detection` is
// set, else the dominance detector.
std::unique_ptr<NearendDetector> CreateNearendDetector(
    const EchoCanceller3Config::Suppressor& config, size_t num_capture_channels);

class DominantNearendDetector : public NearendDetector {
 public:
  DominantNearendDetector(const EchoCanceller3Config::Suppressor::DominantNearendDetection& config,
                          size_t num_capture_channels);

  bool IsNearend() const override { return detector_.IsNearendState(); }
  void Update(rtc::ArrayView<const Spectrum> nearend_spectrum,
              rtc::ArrayView<const Spectrum> residual_echo_spectrum,
              rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
              bool initial_phase) override {
    detector_.Update(nearend_spectrum, residual_echo_spectrum, comfort_noise_spectrum,
                     initial_phase);
  }

 private:
  NearendDominanceDetector detector_;
};

class SubbandNearendDetector : public NearendDetector {
 public:
  // `config`'s ranges must lie within bins 0..64 with low <= high.
  SubbandNearendDetector(const EchoCanceller3Config::Suppressor::SubbandNearendDetection& config,
                         size_t num_capture_channels);

  bool IsNearend() const override { return nearend_state_; }
  // The residual echo and the initial phase play no part.
  void Update(rtc::ArrayView<const Spectrum> nearend_spectrum,
              rtc::ArrayView<const Spectrum> residual_echo_spectrum,
              rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
              bool initial_phase) override;

 private:
  const EchoCanceller3Config::Suppressor::SubbandNearendDetection config_;
  const size_t num_capture_channels_;
  std::vector<SpectrumAverager> nearend_averagers_;
  const float inv_subband1_length_;
  const float inv_subband2_length_;
  bool nearend_state_ = false;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_NEAREND_DETECTORS_H_
