/*
 * Reduces band 0 of a multichannel render block to one 64-sample signal, in a mode fixed at
 * construction: channel 0 only, the sample-wise mean of all channels, or an adaptively chosen
 * channel. In adaptive mode each ProduceOutput call runs SelectChannel. That call updates
 * per-channel energy statistics, the strong-block counts of channels 0 and 1, and the selected
 * channel. So it must be called exactly once per block, in order, for the block counter and the
 * averages to hold.
 */
#include "modules/audio_processing/aec3/channel_alignment_mixer.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

// Half a second of strong blocks makes the first two channels preferred.
constexpr size_t kStrongBlocksForPreference = 125;
// Sixty seconds of plain sums, then a ten-second smoothing.
constexpr size_t kBlocksToAccumulate = 15000;
constexpr float kSmoothing = 1.f / 2500.f;

// A single channel is always fixed, whatever the settings; downmix takes precedence over adaptive
// selection.
ChannelAlignmentMixer::Mode ChooseMode(
    size_t num_channels, const EchoCanceller3Config::AlignmentMixingSettings& settings) {
  if (num_channels == 1) return ChannelAlignmentMixer::Mode::kFixed;
  if (settings.downmix) return ChannelAlignmentMixer::Mode::kDownmix;
  if (settings.adaptive_selection) return ChannelAlignmentMixer::Mode::kAdaptive;
  return ChannelAlignmentMixer::Mode::kFixed;
}

}  // namespace

ChannelAlignmentMixer::ChannelAlignmentMixer(
    size_t num_channels, const EchoCanceller3Config::AlignmentMixingSettings& settings)
    : num_channels_(num_channels),
      inverse_num_channels_(1.f / static_cast<float>(num_channels)),
      strong_block_energy_(settings.activity_power_threshold * kBlockSize),
      prefer_first_two_channels_(settings.prefer_first_two_channels),
      mode_(ChooseMode(num_channels, settings)) {
  RTC_DCHECK_GT(num_channels, 0);
  // Only the adaptive mode indexes the energy vector, so the other modes leave it empty.
  if (mode_ == Mode::kAdaptive) cumulative_energies_.assign(num_channels_, 0.f);
}

void ChannelAlignmentMixer::ProduceOutput(const Aec3Block& block, rtc::ArrayView<float> out) {
  RTC_DCHECK_EQ(out.size(), kBlockSize);
  const auto& band0 = block[0];
  if (mode_ == Mode::kDownmix) {
    std::copy(band0[0].begin(), band0[0].end(), out.begin());
    for (size_t ch = 1; ch < num_channels_; ++ch) {
      for (size_t i = 0; i < kBlockSize; ++i) out[i] += band0[ch][i];
    }
    // Scales by the precomputed reciprocal; for example, samples 3, 5 and 1 over three channels
    // give 9 * (1/3) = 3.
    for (float& v : out) v *= inverse_num_channels_;
    return;
  }
  const int channel = mode_ == Mode::kAdaptive ? SelectChannel(block) : 0;
  std::copy(band0[channel].begin(), band0[channel].end(), out.begin());
}

int ChannelAlignmentMixer::SelectChannel(const Aec3Block& block) {
  const bool good_first_two =
      prefer_first_two_channels_ && (strong_block_counts_[0] > kStrongBlocksForPreference ||
                                     strong_block_counts_[1] > kStrongBlocksForPreference);
  // Once the first two are preferred, channels 2 and up are neither measured nor compared, so
  // their stored energies stay frozen.
  const size_t n = good_first_two ? 2 : num_channels_;
  ++block_counter_;
  for (size_t ch = 0; ch < n; ++ch) {
    float e = 0.f;
    for (float s : block[0][ch]) e += s * s;
    if (ch < 2 && e > strong_block_energy_) ++strong_block_counts_[ch];
    if (block_counter_ <= kBlocksToAccumulate) {
      cumulative_energies_[ch] += e;
    } else {
      // Each step moves 1/2500 of the gap; for example, a mean of 0 and a block energy of 5000
      // give 2.
      cumulative_energies_[ch] += kSmoothing * (e - cumulative_energies_[ch]);
    }
  }
  if (block_counter_ == kBlocksToAccumulate) {
    // The sums become means, from which the smoothing continues.
    constexpr float kInverse = 1.f / kBlocksToAccumulate;
    for (size_t ch = 0; ch < n; ++ch) cumulative_energies_[ch] *= kInverse;
  }
  size_t strongest = 0;
  for (size_t ch = 1; ch < n; ++ch) {
    if (cumulative_energies_[ch] > cumulative_energies_[strongest]) strongest = ch;
  }
  // When the first two become preferred, a selection of channel 2 or above is replaced at once.
  // Otherwise the strongest must exceed twice the current channel's value, so 7 against 3 switches
  // and 5 against 3 does not.
  if (good_first_two && selected_channel_ > 1) {
    selected_channel_ = static_cast<int>(strongest);
  } else if (cumulative_energies_[strongest] > 2.f * cumulative_energies_[selected_channel_]) {
    selected_channel_ = static_cast<int>(strongest);
  }
  return selected_channel_;
}

}  // namespace ovelo
}  // namespace vrtc
