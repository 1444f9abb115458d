// The fuzz body shared by the encoded-frame parsing fuzzer and its
// regression test: the first byte picks the codec and the layer, the rest is
// the frame, fragmented and QP-parsed on a parser with three layers.
#ifndef JNI_VIDEO_INTERNAL_ENCODED_FRAME_PARSING_FUZZ_H_
#define JNI_VIDEO_INTERNAL_ENCODED_FRAME_PARSING_FUZZ_H_

#include <stddef.h>
#include <stdint.h>

#include "jni/video/encoded_frame_parsing.h"

namespace vrtc {
namespace jni {
namespace internal {

inline void FuzzEncodedFrameParsing(const uint8_t* data, size_t size) {
  if (size == 0) return;
  static const VideoCodecType kCodecs[] = {kVideoCodecGeneric, kVideoCodecVP8, kVideoCodecVP9,
                                           kVideoCodecH264, kVideoCodecH265};
  const VideoCodecType codec = kCodecs[data[0] % 5];
  const int layer = (data[0] >> 4) - 4;  // -4..11: none, in range and beyond
  EncodedFrameQpParser parser;
  parser.ResetLayers(3);
  RTPFragmentationHeader fragments = FragmentEncodedFrame(codec, data + 1, size - 1);
  for (size_t i = 0; i < fragments.Size(); ++i) {
    if (fragments.Offset(i) + fragments.Length(i) > size - 1) __builtin_trap();
  }
  parser.ParseQp(codec, layer < 0 ? absl::nullopt : absl::optional<int>(layer), data + 1, size - 1);
}

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_INTERNAL_ENCODED_FRAME_PARSING_FUZZ_H_
