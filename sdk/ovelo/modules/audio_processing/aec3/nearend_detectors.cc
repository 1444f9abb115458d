/*
 * Builds one of two nearend detectors behind the NearendDetector interface, chosen by the
 * suppressor config's use_subband_nearend_detection flag. The dominance variant copies its config
 * into the shared settings type and hands every Update to the shared detector. The subband variant
 * keeps one spectrum averager per capture channel and makes a fresh decision each block from
 * averaged subband powers. Its subband ranges are checked once at construction and stored as
 * reciprocal lengths, so Update multiplies instead of dividing.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/nearend_detectors.h"

#include <numeric>

#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

// Copies each dominance field into the shared settings type. A field added to either struct must
// also be copied here, or the shared detector sees whatever value default construction gives it.
Aec3Settings::Suppressor::DominantNearendDetection ToSharedDominanceSettings(
    const EchoCanceller3Config::Suppressor::DominantNearendDetection& config) {
  Aec3Settings::Suppressor::DominantNearendDetection shared;
  shared.enr_threshold = config.enr_threshold;
  shared.enr_exit_threshold = config.enr_exit_threshold;
  shared.snr_threshold = config.snr_threshold;
  shared.hold_duration = config.hold_duration;
  shared.trigger_threshold = config.trigger_threshold;
  shared.use_during_initial_phase = config.use_during_initial_phase;
  return shared;
}

// Returns the reciprocal of the inclusive bin count; for example, low 1 and high 4 gives 1/4. The
// checks abort on a reversed range or on a high bin past the last FFT bin, which also keeps
// SubbandSum inside the spectrum.
float SubbandInverseLength(
    const EchoCanceller3Config::Suppressor::SubbandNearendDetection::SubbandRange& range) {
  RTC_CHECK_LE(range.low, range.high);
  RTC_CHECK_LT(range.high, kFftLengthBy2Plus1);
  return 1.f / static_cast<float>(range.high - range.low + 1);
}

float SubbandSum(const NearendDetector::Spectrum& x,
                 const EchoCanceller3Config::Suppressor::SubbandNearendDetection::SubbandRange&
                     range) {
  // Sums bins low..high inclusive, hence the +1 on the end iterator. Multiplied by the inverse
  // length, this gives the mean power of the range.
  return std::accumulate(x.begin() + range.low, x.begin() + range.high + 1, 0.f);
}

}  // namespace

std::unique_ptr<NearendDetector> CreateNearendDetector(
    const EchoCanceller3Config::Suppressor& config, size_t num_capture_channels) {
  if (config.use_subband_nearend_detection) {
    return std::make_unique<SubbandNearendDetector>(config.subband_nearend_detection,
                                                    num_capture_channels);
  }
  return std::make_unique<DominantNearendDetector>(config.dominant_nearend_detection,
                                                   num_capture_channels);
}

DominantNearendDetector::DominantNearendDetector(
    const EchoCanceller3Config::Suppressor::DominantNearendDetection& config,
    size_t num_capture_channels)
    : detector_(ToSharedDominanceSettings(config), num_capture_channels) {}

// All channels' averagers start from the same configured block count. The inverse lengths are set
// in the initializer list, so the range checks run before any Update can index a spectrum.
SubbandNearendDetector::SubbandNearendDetector(
    const EchoCanceller3Config::Suppressor::SubbandNearendDetection& config,
    size_t num_capture_channels)
    : config_(config),
      num_capture_channels_(num_capture_channels),
      nearend_averagers_(num_capture_channels, SpectrumAverager(config.nearend_average_blocks)),
      inv_subband1_length_(SubbandInverseLength(config.subband1)),
      inv_subband2_length_(SubbandInverseLength(config.subband2)) {}

void SubbandNearendDetector::Update(rtc::ArrayView<const Spectrum> nearend_spectrum,
                                    rtc::ArrayView<const Spectrum> /*residual_echo_spectrum*/,
                                    rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                                    bool /*initial_phase*/) {
  // Cleared at the start of every block, so the state is true only if some channel passes both
  // tests in this Update; nothing holds it across blocks.
  nearend_state_ = false;
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    // Every channel's average advances, also once the state is decided.
    Spectrum nearend;
    nearend_averagers_[ch].Average(nearend_spectrum[ch], &nearend);
    // Only the nearend spectrum is averaged; the comfort noise is used as given for this block.
    const float noise1 =
        SubbandSum(comfort_noise_spectrum[ch], config_.subband1) * inv_subband1_length_;
    const float near1 = SubbandSum(nearend, config_.subband1) * inv_subband1_length_;
    const float near2 = SubbandSum(nearend, config_.subband2) * inv_subband2_length_;
    // Once one channel sets the state, later channels still advance their averagers but skip the
    // test, so the result is an OR over channels. For example, with nearend_threshold 0.5,
    // snr_threshold 10, near2 4 and noise1 0.1, any near1 between 1 and 2 counts as nearend.
    if (!nearend_state_) {
      nearend_state_ =
          near1 < config_.nearend_threshold * near2 && near1 > config_.snr_threshold * noise1;
    }
  }
}

}  // namespace ovelo
}  // namespace vrtc
