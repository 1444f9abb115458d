// test::EncodeVpxClip: a short synthetic clip encoded in process with libvpx
// (VP8 with up to three temporal layers, or single-layer VP9), with each
// frame's layer facts as the encoder reported them, for the receive-path
// tests and benchmarks that need known layer ids.
//
//   std::vector<test::VpxFrame> clip = test::EncodeVpxClip(vrtc::kVideoCodecVP8,
//       /*temporal_layers=*/3, /*frames=*/90, 320, 240);
//   test::WriteIvf(clip, "clip.ivf", vrtc::kVideoCodecVP8, 320, 240);
#ifndef MODULES_VIDEO_CODING_TEST_VPX_TEST_ENCODER_H_
#define MODULES_VIDEO_CODING_TEST_VPX_TEST_ENCODER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/video/video_codec_type.h"

namespace test {

struct VpxFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
  uint8_t temporal_id = 0;
  // Only references frames of layer 0 since the last layer-0 frame: a
  // decoder may switch up to this layer here.
  bool layer_sync = false;
  uint8_t tl0_pic_idx = 0;
};

// Empty on failure. VP9 ignores `temporal_layers`.
std::vector<VpxFrame> EncodeVpxClip(vrtc::VideoCodecType codec, int temporal_layers, int frames,
                                    int width, int height);

bool WriteIvf(const std::vector<VpxFrame>& frames, const std::string& path,
              vrtc::VideoCodecType codec, int width, int height);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_VPX_TEST_ENCODER_H_
