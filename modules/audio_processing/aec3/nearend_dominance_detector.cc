/*
 * Runs the near-end dominance state machine once per block. Each channel's trigger and hold
 * counters persist across calls. The public state is rebuilt from all channels on every call.
 */
#include "modules/audio_processing/aec3/nearend_dominance_detector.h"

#include <algorithm>
#include <numeric>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// 125 Hz to 1875 Hz, where speech and echo carry most of their energy.
float LowFrequencyEnergy(const std::array<float, kFftLengthBy2Plus1>& x) {
  return std::accumulate(x.begin() + 1, x.begin() + 16, 0.f);
}

}  // namespace

NearendDominanceDetector::NearendDominanceDetector(
    const Aec3Settings::Suppressor::DominantNearendDetection& settings,
    size_t num_capture_channels)
    : settings_(settings),
      trigger_counters_(num_capture_channels, 0),
      hold_counters_(num_capture_channels, 0) {}

void NearendDominanceDetector::Update(rtc::ArrayView<const PowerSpectrum> nearend,
                                      rtc::ArrayView<const PowerSpectrum> residual_echo,
                                      rtc::ArrayView<const PowerSpectrum> comfort_noise,
                                      bool initial_state) {
  nearend_state_ = false;
  // Each view must hold at least as many spectra as the channel count given at construction; extra
  // entries are ignored.
  for (size_t ch = 0; ch < trigger_counters_.size(); ++ch) {
    const float ne = LowFrequencyEnergy(nearend[ch]);
    const float echo = LowFrequencyEnergy(residual_echo[ch]);
    const float noise = LowFrequencyEnergy(comfort_noise[ch]);
    int& trigger = trigger_counters_[ch];
    int& hold = hold_counters_[ch];
    if ((!initial_state || settings_.use_during_initial_phase) &&
        echo < settings_.enr_threshold * ne && ne > settings_.snr_threshold * noise) {
      // Clamping trigger at the threshold lets every further qualifying block re-arm the full hold
      // without counting on.
      if (++trigger >= settings_.trigger_threshold) {
        hold = settings_.hold_duration;
        trigger = settings_.trigger_threshold;
      }
    } else {
      // A failing block cancels one qualifying block rather than restarting the run.
      trigger = std::max(trigger - 1, 0);
    }
    // Strong echo ends the near-end state at once.
    if (echo > settings_.enr_exit_threshold * ne && echo > settings_.snr_threshold * noise)
      hold = 0;
    // The exit check runs after the trigger, so it wins when both hold in one block. Decrementing
    // after setting means a hold_duration of 50 keeps the state on for the last re-arming block
    // and the 48 blocks after it, and a hold_duration of 1 never turns it on.
    hold = std::max(hold - 1, 0);
    nearend_state_ = nearend_state_ || hold > 0;
  }
}

}  // namespace vrtc
