/*
 * Answers lookups on the ChannelLayout and Channels enums. Two tables indexed by layout code give
 * each layout's channel count and, for each speaker position, the interleaved index of that
 * channel. A layout or position out of range yields 0 or -1 instead of reading past the tables.
 * GuessChannelLayout maps a bare channel count to one fixed default layout.
 */
#include "api/audio/channel_layout.h"

namespace vrtc {
namespace {

// This gives 33 rows, for codes 0 through CHANNEL_LAYOUT_BITSTREAM; both tables must stay in enum
// order.
constexpr int kLayoutCount = CHANNEL_LAYOUT_MAX + 1;

// Interleaved index of each position (L, R, C, LFE, BL, BR, LC, RC, BC, SL,
// SR) per layout; -1 where absent.
constexpr int kChannelOrderings[kLayoutCount][CHANNELS_MAX + 1] = {
    // NONE
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // UNSUPPORTED
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // MONO
    {-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1},
    // STEREO
    {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // 2.1
    {0, 1, -1, -1, -1, -1, -1, -1, 2, -1, -1},
    // SURROUND
    {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1},
    // 4.0
    {0, 1, 2, -1, -1, -1, -1, -1, 3, -1, -1},
    // 2_2
    {0, 1, -1, -1, -1, -1, -1, -1, -1, 2, 3},
    // QUAD
    {0, 1, -1, -1, 2, 3, -1, -1, -1, -1, -1},
    // 5.0
    {0, 1, 2, -1, -1, -1, -1, -1, -1, 3, 4},
    // 5.1
    {0, 1, 2, 3, -1, -1, -1, -1, -1, 4, 5},
    // 5.0 back
    {0, 1, 2, -1, 3, 4, -1, -1, -1, -1, -1},
    // 5.1 back
    {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1},
    // 7.0
    {0, 1, 2, -1, 5, 6, -1, -1, -1, 3, 4},
    // 7.1
    {0, 1, 2, 3, 6, 7, -1, -1, -1, 4, 5},
    // 7.1 wide
    {0, 1, 2, 3, -1, -1, 6, 7, -1, 4, 5},
    // STEREO_DOWNMIX
    {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // 2POINT1
    {0, 1, -1, 2, -1, -1, -1, -1, -1, -1, -1},
    // 3.1
    {0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1},
    // 4.1
    {0, 1, 2, 4, -1, -1, -1, -1, 3, -1, -1},
    // 6.0
    {0, 1, 2, -1, -1, -1, -1, -1, 5, 3, 4},
    // 6.0 front
    {0, 1, -1, -1, -1, -1, 4, 5, -1, 2, 3},
    // HEXAGONAL
    {0, 1, 2, -1, 3, 4, -1, -1, 5, -1, -1},
    // 6.1
    {0, 1, 2, 3, -1, -1, -1, -1, 6, 4, 5},
    // 6.1 back
    {0, 1, 2, 3, 4, 5, -1, -1, 6, -1, -1},
    // 6.1 front
    {0, 1, -1, 6, -1, -1, 4, 5, -1, 2, 3},
    // 7.0 front
    {0, 1, 2, -1, -1, -1, 5, 6, -1, 3, 4},
    // 7.1 wide back
    {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1},
    // OCTAGONAL
    {0, 1, 2, -1, 5, 6, -1, -1, 7, 3, 4},
    // DISCRETE
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // STEREO_AND_KEYBOARD_MIC
    {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1},
    // 4.1 quad side
    {0, 1, -1, 4, -1, -1, -1, -1, -1, 2, 3},
    // BITSTREAM
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};

// Entry i is the channel count of layout code i; NONE, UNSUPPORTED, DISCRETE and BITSTREAM count
// 0.
constexpr int kChannelCounts[kLayoutCount] = {
    0, 0, 1, 2, 3, 3, 4, 4, 4, 5, 6, 5, 6, 7, 8, 8, 2,
    3, 4, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8, 0, 3, 5, 0,
};

bool Known(ChannelLayout layout) {
  // Guards the array index, so a layout value cast from an integer outside 0..32 is rejected.
  return layout >= 0 && layout < kLayoutCount;
}

}  // namespace

int ChannelLayoutToChannelCount(ChannelLayout layout) {
  return Known(layout) ? kChannelCounts[layout] : 0;
}

int ChannelOrder(ChannelLayout layout, Channels channel) {
  // Both indices are range-checked; for example, CHANNEL_LAYOUT_5_1 with LFE reads row 10, column
  // 3, which gives 3.
  if (!Known(layout) || channel < 0 || channel > CHANNELS_MAX)
    return -1;
  return kChannelOrderings[layout][channel];
}

ChannelLayout GuessChannelLayout(int channels) {
  switch (channels) {
    case 1:
      return CHANNEL_LAYOUT_MONO;
    case 2:
      return CHANNEL_LAYOUT_STEREO;
    case 3:
      return CHANNEL_LAYOUT_SURROUND;
    case 4:
      return CHANNEL_LAYOUT_QUAD;
    case 5:
      return CHANNEL_LAYOUT_5_0;
    case 6:
      return CHANNEL_LAYOUT_5_1;
    case 7:
      // Seven channels map to 6.1, code 23.
      return CHANNEL_LAYOUT_6_1;
    case 8:
      return CHANNEL_LAYOUT_7_1;
    default:
      // Counts of 0, negative counts and anything above 8 all land here.
      return CHANNEL_LAYOUT_UNSUPPORTED;
  }
}

}  // namespace vrtc
