// vrtc::ovelo::ChannelAlignmentMixer: turns band 0 of a multichannel block
// into the one 64-sample signal the echo canceller's delay estimation works
// on, by taking the first channel, averaging all of them, or following the
// channel with the most energy over time.
//
// The adaptive choice switches only to a channel with twice the energy of
// the current one, and once channel 0 or 1 has carried more than half a
// second of strong blocks (with `prefer_first_two_channels`) only those two
// are considered.
//
//   vrtc::ovelo::ChannelAlignmentMixer mixer(
//       /*num_channels=*/2, config.delay.render_alignment_mixing);
//   std::array<float, vrtc::ovelo::kBlockSize> mixed;
//   mixer.ProduceOutput(render_block, mixed);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_CHANNEL_ALIGNMENT_MIXER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_CHANNEL_ALIGNMENT_MIXER_H_

#include <array>
#include <cstddef>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "rtc_base/array_view.h"

namespace vrtc {
namespace ovelo {

class ChannelAlignmentMixer {
 public:
  enum class Mode { kDownmix = 0, kAdaptive = 1, kFixed = 2 };

  ChannelAlignmentMixer(size_t num_channels,
                        const EchoCanceller3Config::AlignmentMixingSettings& settings);
  ChannelAlignmentMixer(const ChannelAlignmentMixer&) = delete;
  ChannelAlignmentMixer& operator=(const ChannelAlignmentMixer&) = delete;

  // Band 0 of `block` ([band][channel][64]) mixed into `out` (64 samples).
  void ProduceOutput(const Aec3Block& block, rtc::ArrayView<float> out);

  Mode mode() const { return mode_; }
  int selected_channel() const { return selected_channel_; }

 private:
  int SelectChannel(const Aec3Block& block);

  const size_t num_channels_;
  const float inverse_num_channels_;
  const float strong_block_energy_;
  const bool prefer_first_two_channels_;
  const Mode mode_;
  std::array<size_t, 2> strong_block_counts_ = {0, 0};
  std::vector<float> cumulative_energies_;
  int selected_channel_ = 0;
  size_t block_counter_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_CHANNEL_ALIGNMENT_MIXER_H_
