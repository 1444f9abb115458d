// Speaker layouts of multi-channel audio and the layout guessed from a
// channel count.
//
//   vrtc::ChannelLayout layout = vrtc::GuessChannelLayout(2);  // CHANNEL_LAYOUT_STEREO
//   int lfe = vrtc::ChannelOrder(vrtc::CHANNEL_LAYOUT_5_1, vrtc::LFE);  // 3
#ifndef API_AUDIO_CHANNEL_LAYOUT_H_
#define API_AUDIO_CHANNEL_LAYOUT_H_

namespace vrtc {

// The codes are stored in frames and compared across modules; never renumber.
enum ChannelLayout : int {
  CHANNEL_LAYOUT_NONE = 0,
  CHANNEL_LAYOUT_UNSUPPORTED = 1,
  CHANNEL_LAYOUT_MONO = 2,
  CHANNEL_LAYOUT_STEREO = 3,
  CHANNEL_LAYOUT_2_1 = 4,
  CHANNEL_LAYOUT_SURROUND = 5,
  CHANNEL_LAYOUT_4_0 = 6,
  CHANNEL_LAYOUT_2_2 = 7,
  CHANNEL_LAYOUT_QUAD = 8,
  CHANNEL_LAYOUT_5_0 = 9,
  CHANNEL_LAYOUT_5_1 = 10,
  CHANNEL_LAYOUT_5_0_BACK = 11,
  CHANNEL_LAYOUT_5_1_BACK = 12,
  CHANNEL_LAYOUT_7_0 = 13,
  CHANNEL_LAYOUT_7_1 = 14,
  CHANNEL_LAYOUT_7_1_WIDE = 15,
  CHANNEL_LAYOUT_STEREO_DOWNMIX = 16,
  CHANNEL_LAYOUT_2POINT1 = 17,
  CHANNEL_LAYOUT_3_1 = 18,
  CHANNEL_LAYOUT_4_1 = 19,
  CHANNEL_LAYOUT_6_0 = 20,
  CHANNEL_LAYOUT_6_0_FRONT = 21,
  CHANNEL_LAYOUT_HEXAGONAL = 22,
  CHANNEL_LAYOUT_6_1 = 23,
  CHANNEL_LAYOUT_6_1_BACK = 24,
  CHANNEL_LAYOUT_6_1_FRONT = 25,
  CHANNEL_LAYOUT_7_0_FRONT = 26,
  CHANNEL_LAYOUT_7_1_WIDE_BACK = 27,
  CHANNEL_LAYOUT_OCTAGONAL = 28,
  // Channels with no positions: mixed one to one by index.
  CHANNEL_LAYOUT_DISCRETE = 29,
  CHANNEL_LAYOUT_STEREO_AND_KEYBOARD_MIC = 30,
  CHANNEL_LAYOUT_4_1_QUAD_SIDE = 31,
  CHANNEL_LAYOUT_BITSTREAM = 32,
  CHANNEL_LAYOUT_MAX = CHANNEL_LAYOUT_BITSTREAM,
};

// Speaker positions within a layout.
enum Channels : int {
  LEFT = 0,
  RIGHT,
  CENTER,
  LFE,
  BACK_LEFT,
  BACK_RIGHT,
  LEFT_OF_CENTER,
  RIGHT_OF_CENTER,
  BACK_CENTER,
  SIDE_LEFT,
  SIDE_RIGHT,
  CHANNELS_MAX = SIDE_RIGHT,
};

// The channel count of a layout; 0 for the layouts without positions.
int ChannelLayoutToChannelCount(ChannelLayout layout);

// The interleaved index of `channel` in `layout`, or -1 when the layout has no
// such position.
int ChannelOrder(ChannelLayout layout, Channels channel);

// 1 mono, 2 stereo, 3 surround, 4 quad, 5 5.0, 6 5.1, 7 6.1, 8 7.1; any other
// count (0 or more than 8) is unsupported.
ChannelLayout GuessChannelLayout(int channels);

}  // namespace vrtc

#endif  // API_AUDIO_CHANNEL_LAYOUT_H_
