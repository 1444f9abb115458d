// H264DecoderImpl: H.264 over libavcodec, decoding into pooled I420 buffers
// without a copy. 8-bit pictures carrying the SMPTE ST 2084 transfer come
// out as 10-bit buffers unless "VRTC-8bitH264HdrKillSwitch" is enabled.
//
//   vrtc::H264DecoderImpl decoder;
//   decoder.RegisterDecodeCompleteCallback(&sink);
//   decoder.InitDecode(nullptr, 1);     // any size
//   decoder.Decode(image, false, 0);    // NO_OUTPUT while a picture is held for reordering
#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_

#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/internal/ffmpeg_video_decoder.h"

namespace vrtc {

class H264DecoderImpl : public H264Decoder {
 public:
  H264DecoderImpl();
  ~H264DecoderImpl() override;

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

#endif  // MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
