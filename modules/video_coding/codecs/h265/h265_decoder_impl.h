// H265DecoderImpl: H.265 over libavcodec, built like the H.264 decoder but
// always delivering 8-bit I420 (no 10-bit output, whatever the transfer).
//
//   vrtc::H265DecoderImpl decoder;
//   decoder.RegisterDecodeCompleteCallback(&sink);
//   decoder.InitDecode(nullptr, 1);
//   decoder.Decode(image, false, 0);
#ifndef MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_

#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/internal/ffmpeg_video_decoder.h"

namespace vrtc {

class H265DecoderImpl : public H265Decoder {
 public:
  H265DecoderImpl();
  ~H265DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec, int32_t number_of_cores) override {
    return decoder_.InitDecode(codec, number_of_cores);
  }
  int32_t Decode(const EncodedImage& image, bool /*missing_frames*/,
                 int64_t /*render_time_ms*/) override {
    return decoder_.Decode(image);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    return decoder_.RegisterDecodeCompleteCallback(callback);
  }
  int32_t Release() override { return decoder_.Release(); }
  const char* ImplementationName() const override { return "FFmpeg"; }

  const CodecEventReporter& events() const { return decoder_.events(); }

 private:
  FfmpegVideoDecoder decoder_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_H265_DECODER_IMPL_H_
