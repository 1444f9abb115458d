// OpenH264 driven directly, with the parameters the H.264 encoder sets but
// none of its own work: the yardstick for the encoder's quality check and
// its benchmark.
//
//   test::DirectOpenH264Encoder direct(1280, 720, 30, 1500000);
//   std::vector<uint8_t> annex_b = direct.Encode(*picture);
#ifndef MODULES_VIDEO_CODING_CODECS_H264_TEST_DIRECT_OPENH264_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_H264_TEST_DIRECT_OPENH264_ENCODER_H_

#include <stdint.h>

#include <vector>

#include "api/video/video_frame_buffer.h"

class ISVCEncoder;

namespace test {

class DirectOpenH264Encoder {
 public:
  DirectOpenH264Encoder(int width, int height, float fps, int bitrate_bps);
  ~DirectOpenH264Encoder();
  DirectOpenH264Encoder(const DirectOpenH264Encoder&) = delete;
  DirectOpenH264Encoder& operator=(const DirectOpenH264Encoder&) = delete;

  // The frame's NAL units with their start codes; empty when skipped.
  std::vector<uint8_t> Encode(const vrtc::I420BufferInterface& picture);

 private:
  ISVCEncoder* encoder_ = nullptr;
  const int width_;
  const int height_;
  int64_t frames_ = 0;
};

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_H264_TEST_DIRECT_OPENH264_ENCODER_H_
