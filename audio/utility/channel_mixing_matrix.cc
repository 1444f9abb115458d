/*
 * Builds the output-by-input weight table that ChannelMixer applies. The constructor reads the
 * VoIP kill switch once, treats invalid layouts as fatal, and for 5.x BACK inputs going to 7.x
 * substitutes the plain 5.x layout. CreateTransformationMatrix zero-fills the caller's table and
 * handles the discrete and VoIP-mono cases directly. Otherwise it maps channels present in both
 * layouts one to one, listing input channels that the output lacks. It then folds each listed
 * group into neighbouring outputs in a fixed order, with Mix and Copy writing weights through
 * matrix_ and taking channels off unaccounted_inputs_.
 */
#include "audio/utility/channel_mixing_matrix.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Half power: 1/sqrt(2).
constexpr float kEqualPowerScale = static_cast<float>(M_SQRT1_2);

// DISCRETE is rejected here, so callers must test for it before validating.
void ValidateLayout(ChannelLayout layout) {
  RTC_CHECK(layout != CHANNEL_LAYOUT_NONE);
  RTC_CHECK(layout <= CHANNEL_LAYOUT_MAX);
  RTC_CHECK(layout != CHANNEL_LAYOUT_UNSUPPORTED);
  RTC_CHECK(layout != CHANNEL_LAYOUT_DISCRETE);
  RTC_CHECK(layout != CHANNEL_LAYOUT_STEREO_AND_KEYBOARD_MIC);
}

}  // namespace

ChannelMixingMatrix::ChannelMixingMatrix(ChannelLayout input_layout, int input_channels,
                                         ChannelLayout output_layout, int output_channels)
    : use_voip_channel_mapping_adjustments_(
          !IsFieldTrialEnabled("VRTC-VoIPChannelRemixingAdjustmentKillSwitch")),
      input_layout_(input_layout),
      input_channels_(input_channels),
      output_layout_(output_layout),
      output_channels_(output_channels) {
  // A down-mix layout is only ever a source.
  RTC_CHECK(output_layout != CHANNEL_LAYOUT_STEREO_DOWNMIX);

  // Discrete layouts are not validated; they only get the index-to-index mapping.
  if (input_layout != CHANNEL_LAYOUT_DISCRETE)
    ValidateLayout(input_layout);
  if (output_layout != CHANNEL_LAYOUT_DISCRETE)
    ValidateLayout(output_layout);

  // The back pair of 5.0/5.1 back plays on the side pair of 7.0/7.1.
  if (input_layout_ == CHANNEL_LAYOUT_5_0_BACK && output_layout_ == CHANNEL_LAYOUT_7_0) {
    // From here on, ChannelOrder lookups use the substituted layout for the input.
    input_layout_ = CHANNEL_LAYOUT_5_0;
  } else if (input_layout_ == CHANNEL_LAYOUT_5_1_BACK && output_layout_ == CHANNEL_LAYOUT_7_1) {
    input_layout_ = CHANNEL_LAYOUT_5_1;
  }
}

ChannelMixingMatrix::~ChannelMixingMatrix() = default;

bool ChannelMixingMatrix::CreateTransformationMatrix(std::vector<std::vector<float>>* matrix) {
  matrix_ = matrix;
  // Resizes and zeroes the caller's table, dropping anything it held, and clears the list so that
  // repeated calls start from scratch.
  matrix_->assign(output_channels_, std::vector<float>(input_channels_, 0.0f));
  unaccounted_inputs_.clear();

  if (input_layout_ == CHANNEL_LAYOUT_DISCRETE || output_layout_ == CHANNEL_LAYOUT_DISCRETE) {
    // Extra inputs are dropped and extra outputs stay silent; with only 0 and 1 weights, the
    // result is a pure remap.
    const int count = std::min(input_channels_, output_channels_);
    for (int i = 0; i < count; ++i)
      (*matrix_)[i][i] = 1.0f;
    return true;
  }

  // Voice calls: mono goes to the front pair only; centre or surround
  // speakers would make a talker sound displaced.
  if (use_voip_channel_mapping_adjustments_ && input_layout_ == CHANNEL_LAYOUT_MONO &&
      ChannelLayoutToChannelCount(output_layout_) >= 2) {
    (*matrix_)[0][0] = 1.0f;
    (*matrix_)[1][0] = 1.0f;
    return true;
  }

  // Channels absent from the input are skipped. Channels present in both layouts get weight 1, and
  // channels present only in the input are listed for folding.
  for (int ch = LEFT; ch <= CHANNELS_MAX; ++ch) {
    const Channels channel = static_cast<Channels>(ch);
    const int input_ch_index = ChannelOrder(input_layout_, channel);
    if (input_ch_index < 0)
      continue;
    const int output_ch_index = ChannelOrder(output_layout_, channel);
    if (output_ch_index < 0) {
      unaccounted_inputs_.push_back(channel);
      continue;
    }
    (*matrix_)[output_ch_index][input_ch_index] = 1.0f;
  }
  // Nothing is left to fold. For example, stereo to 5.1 maps L and R directly and leaves every
  // other output silent.
  if (unaccounted_inputs_.empty())
    return true;

  // The output has no left channel, so both front channels fold into the centre. Stereo to mono
  // uses 0.5 here instead of kH.
  if (IsUnaccounted(LEFT)) {
    // Stereo to mono stays at half amplitude so that full-scale stereo does
    // not clip.
    const float scale =
        (output_layout_ == CHANNEL_LAYOUT_MONO && input_channels_ == 2) ? 0.5f : kEqualPowerScale;
    Mix(LEFT, CENTER, scale);
    Mix(RIGHT, CENTER, scale);
  }

  if (IsUnaccounted(CENTER)) {
    // Mono's centre reaches both sides at full weight; other layouts use kH. Copy sets only the
    // weight, and the following Mix also removes the channel from the list.
    const float scale = input_layout_ == CHANNEL_LAYOUT_MONO ? 1.0f : kEqualPowerScale;
    Copy(CENTER, LEFT, scale);
    Mix(CENTER, RIGHT, scale);
  }

  // The back pair goes to the first output that exists among: side pair, back centre, front pair,
  // centre. The `>` compares enum values, so it depends on the order of ChannelLayout. Full weight
  // goes onto the side pair only when the input has no side channels of its own.
  if (IsUnaccounted(BACK_LEFT)) {
    if (HasOutputChannel(SIDE_LEFT)) {
      const float scale =
          ChannelOrder(input_layout_, SIDE_LEFT) >= 0 ? kEqualPowerScale : 1.0f;
      Mix(BACK_LEFT, SIDE_LEFT, scale);
      Mix(BACK_RIGHT, SIDE_RIGHT, scale);
    } else if (HasOutputChannel(BACK_CENTER)) {
      Mix(BACK_LEFT, BACK_CENTER, kEqualPowerScale);
      Mix(BACK_RIGHT, BACK_CENTER, kEqualPowerScale);
    } else if (output_layout_ > CHANNEL_LAYOUT_MONO) {
      Mix(BACK_LEFT, LEFT, kEqualPowerScale);
      Mix(BACK_RIGHT, RIGHT, kEqualPowerScale);
    } else {
      Mix(BACK_LEFT, CENTER, kEqualPowerScale);
      Mix(BACK_RIGHT, CENTER, kEqualPowerScale);
    }
  }

  // The same fallback as the back pair, with the back and side roles swapped.
  if (IsUnaccounted(SIDE_LEFT)) {
    if (HasOutputChannel(BACK_LEFT)) {
      const float scale =
          ChannelOrder(input_layout_, BACK_LEFT) >= 0 ? kEqualPowerScale : 1.0f;
      Mix(SIDE_LEFT, BACK_LEFT, scale);
      Mix(SIDE_RIGHT, BACK_RIGHT, scale);
    } else if (HasOutputChannel(BACK_CENTER)) {
      Mix(SIDE_LEFT, BACK_CENTER, kEqualPowerScale);
      Mix(SIDE_RIGHT, BACK_CENTER, kEqualPowerScale);
    } else if (output_layout_ > CHANNEL_LAYOUT_MONO) {
      Mix(SIDE_LEFT, LEFT, kEqualPowerScale);
      Mix(SIDE_RIGHT, RIGHT, kEqualPowerScale);
    } else {
      Mix(SIDE_LEFT, CENTER, kEqualPowerScale);
      Mix(SIDE_RIGHT, CENTER, kEqualPowerScale);
    }
  }

  // A single back centre is split across a pair at kH each, or added to the centre when no pair
  // exists.
  if (IsUnaccounted(BACK_CENTER)) {
    if (HasOutputChannel(BACK_LEFT)) {
      Copy(BACK_CENTER, BACK_LEFT, kEqualPowerScale);
      Mix(BACK_CENTER, BACK_RIGHT, kEqualPowerScale);
    } else if (HasOutputChannel(SIDE_LEFT)) {
      Copy(BACK_CENTER, SIDE_LEFT, kEqualPowerScale);
      Mix(BACK_CENTER, SIDE_RIGHT, kEqualPowerScale);
    } else if (output_layout_ > CHANNEL_LAYOUT_MONO) {
      Copy(BACK_CENTER, LEFT, kEqualPowerScale);
      Mix(BACK_CENTER, RIGHT, kEqualPowerScale);
    } else {
      Mix(BACK_CENTER, CENTER, kEqualPowerScale);
    }
  }

  // The left- and right-of-centre channels go to the front pair when the output has it, and to the
  // centre otherwise.
  if (IsUnaccounted(LEFT_OF_CENTER)) {
    if (HasOutputChannel(LEFT)) {
      Mix(LEFT_OF_CENTER, LEFT, kEqualPowerScale);
      Mix(RIGHT_OF_CENTER, RIGHT, kEqualPowerScale);
    } else {
      Mix(LEFT_OF_CENTER, CENTER, kEqualPowerScale);
      Mix(RIGHT_OF_CENTER, CENTER, kEqualPowerScale);
    }
  }

  // LFE goes to the centre when there is one, and is split over left and right otherwise. This is
  // why 5.1 to stereo has kH in column 3 of both rows.
  if (IsUnaccounted(LFE)) {
    if (!HasOutputChannel(CENTER)) {
      Copy(LFE, LEFT, kEqualPowerScale);
      Mix(LFE, RIGHT, kEqualPowerScale);
    } else {
      Mix(LFE, CENTER, kEqualPowerScale);
    }
  }

  // Pure remapping when every weight is 0 or 1.
  for (const auto& row : *matrix_) {
    for (float weight : row) {
      if (weight != 0.0f && weight != 1.0f)
        return false;
    }
  }
  return true;
}

bool ChannelMixingMatrix::IsUnaccounted(Channels channel) const {
  return std::find(unaccounted_inputs_.begin(), unaccounted_inputs_.end(), channel) !=
         unaccounted_inputs_.end();
}

bool ChannelMixingMatrix::HasOutputChannel(Channels channel) const {
  return ChannelOrder(output_layout_, channel) >= 0;
}

// The main loop lists each channel at most once, so erasing the first match fully accounts for it.
void ChannelMixingMatrix::Mix(Channels input, Channels output, float scale) {
  Copy(input, output, scale);
  auto it = std::find(unaccounted_inputs_.begin(), unaccounted_inputs_.end(), input);
  if (it != unaccounted_inputs_.end())
    unaccounted_inputs_.erase(it);
}

// Both channels must exist in their layouts, or the check is fatal; a missing neighbour is a crash
// rather than being dropped.
void ChannelMixingMatrix::Copy(Channels input, Channels output, float scale) {
  const int input_ch_index = ChannelOrder(input_layout_, input);
  const int output_ch_index = ChannelOrder(output_layout_, output);
  RTC_CHECK(input_ch_index >= 0);
  RTC_CHECK(output_ch_index >= 0);
  (*matrix_)[output_ch_index][input_ch_index] = scale;
}

}  // namespace vrtc
