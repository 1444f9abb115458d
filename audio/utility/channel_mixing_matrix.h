// The weights that turn one speaker layout into another: channels present in
// both go one to one, the others are folded into their nearest neighbours at
// half power (1/sqrt(2)).
//
//   vrtc::ChannelMixingMatrix matrix(vrtc::CHANNEL_LAYOUT_5_1, 6,
//                                    vrtc::CHANNEL_LAYOUT_STEREO, 2);
//   std::vector<std::vector<float>> weights;   // [output][input]
//   bool remapping = matrix.CreateTransformationMatrix(&weights);
//
// Mono to a layout of two or more channels feeds front left and right only,
// at full weight, unless "VRTC-VoIPChannelRemixingAdjustmentKillSwitch" is
// enabled.
#ifndef AUDIO_UTILITY_CHANNEL_MIXING_MATRIX_H_
#define AUDIO_UTILITY_CHANNEL_MIXING_MATRIX_H_

#include <vector>

#include "api/audio/channel_layout.h"

namespace vrtc {

class ChannelMixingMatrix {
 public:
  // Unsupported layouts are fatal errors.
  ChannelMixingMatrix(ChannelLayout input_layout, int input_channels,
                      ChannelLayout output_layout, int output_channels);
  ~ChannelMixingMatrix();
  ChannelMixingMatrix(const ChannelMixingMatrix&) = delete;
  ChannelMixingMatrix& operator=(const ChannelMixingMatrix&) = delete;

  // Fills `matrix` (output rows by input columns). True when the result only
  // reorders channels (every weight 0 or 1).
  bool CreateTransformationMatrix(std::vector<std::vector<float>>* matrix);

 private:
  bool IsUnaccounted(Channels channel) const;
  bool HasOutputChannel(Channels channel) const;
  // Sets the weight of `input` at `output` and, for Mix, takes `input` off
  // the unaccounted list.
  void Mix(Channels input, Channels output, float scale);
  void Copy(Channels input, Channels output, float scale);

  const bool use_voip_channel_mapping_adjustments_;
  ChannelLayout input_layout_;
  const int input_channels_;
  const ChannelLayout output_layout_;
  const int output_channels_;
  std::vector<std::vector<float>>* matrix_ = nullptr;
  std::vector<Channels> unaccounted_inputs_;
};

}  // namespace vrtc

#endif  // AUDIO_UTILITY_CHANNEL_MIXING_MATRIX_H_
