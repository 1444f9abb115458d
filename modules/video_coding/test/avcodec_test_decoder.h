// test::AvcodecTestDecoder: a vrtc::VideoDecoder over libavcodec's H.264,
// H.265, VP8 and VP9 decoders, for tests and benchmarks of the decode stage
// until the project's own libavcodec decoders are in place. Pictures come
// out as I420 copies; libavcodec's complaints (for example a missing
// reference) are counted.
//
//   test::AvcodecTestDecoder decoder(vrtc::kVideoCodecVP8);
//   decoder.InitDecode(&settings, 1);
//   decoder.RegisterDecodeCompleteCallback(&callback);
//   decoder.Decode(image, /*missing_frames=*/false, render_time_ms);
//   std::string md5 = test::I420Md5(*picture.video_frame_buffer()->ToI420());
#ifndef MODULES_VIDEO_CODING_TEST_AVCODEC_TEST_DECODER_H_
#define MODULES_VIDEO_CODING_TEST_AVCODEC_TEST_DECODER_H_

#include <stdint.h>

#include <atomic>
#include <string>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace test {

class AvcodecTestDecoder : public vrtc::VideoDecoder {
 public:
  explicit AvcodecTestDecoder(vrtc::VideoCodecType codec);
  ~AvcodecTestDecoder() override;

  int32_t InitDecode(const vrtc::VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const vrtc::EncodedImage& image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(vrtc::DecodedImageCallback* callback) override;
  int32_t Release() override;
  const char* ImplementationName() const override { return "libavcodec (test)"; }

  // Lines libavcodec logged at error level or above since the start, over
  // every decoder in the process.
  static int ErrorLogCount();

 private:
  const vrtc::VideoCodecType codec_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  vrtc::DecodedImageCallback* callback_ = nullptr;
};

// The md5 of the picture's planes packed as yuv420p, as ffmpeg's framemd5
// prints it.
std::string I420Md5(const vrtc::I420BufferInterface& buffer);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_AVCODEC_TEST_DECODER_H_
