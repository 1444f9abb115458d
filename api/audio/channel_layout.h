// Speaker layouts of multi-channel audio and the layout guessed from a
// channel count.
//
//   vrtc::ChannelLayout layout = vrtc::GuessChannelLayout(2);  // CHANNEL_LAYOUT_STEREO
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
};

// 1 mono, 2 stereo, 3 surround, 4 quad, 5 5.0, 6 5.1, 7 6.1, 8 7.1; any other
// count (0 or more than 8) is unsupported.
ChannelLayout GuessChannelLayout(int channels);

}  // namespace vrtc

#endif  // API_AUDIO_CHANNEL_LAYOUT_H_
