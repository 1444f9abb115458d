// The libavcodec decoding both software decoders (H.264 and H.265) share:
// context set-up, the packet/frame exchange, the buffer hook that lets the
// library decode straight into pooled I420 buffers, the colour space, the
// QP from the codec's bitstream parser, and the once-per-instance event
// samples. H264DecoderImpl and H265DecoderImpl each own one and forward to
// it.
//
//   vrtc::FfmpegVideoDecoder::Config config;
//   config.codec_type = vrtc::kVideoCodecH264; ...
//   vrtc::FfmpegVideoDecoder decoder(config, std::make_unique<vrtc::H264BitstreamParser>());
//   decoder.RegisterDecodeCompleteCallback(&sink);
//   decoder.InitDecode(nullptr, 1);
//   decoder.Decode(image);
//
// Pixel formats: 8-bit 4:2:0 is decoded into the pool without a copy; 10-bit
// 4:2:0 (HEVC Main 10, H.264 High 10) is decoded into the library's own
// buffers and delivered as 8-bit I420; any other format (4:2:2, 4:4:4) is
// refused with an error and never decoded. Pictures above 4096 x 2304 pixels
// are refused too.
#ifndef MODULES_VIDEO_CODING_CODECS_INTERNAL_FFMPEG_VIDEO_DECODER_H_
#define MODULES_VIDEO_CODING_CODECS_INTERNAL_FFMPEG_VIDEO_DECODER_H_

#include <stdint.h>

#include <memory>

#include "api/video/video_codec_type.h"
#include "api/video_codecs/video_decoder.h"
#include "common_video/bitstream_parser.h"
#include "modules/video_coding/codecs/internal/codec_event_reporter.h"
#include "modules/video_coding/i420_buffer_pool.h"

struct AVCodecContext;
struct AVFrame;

namespace vrtc {

class FfmpegVideoDecoder {
 public:
  struct Config {
    VideoCodecType codec_type = kVideoCodecH264;
    int av_codec_id = 0;                 // AVCodecID
    const char* not_found_message = "";  // logged when libavcodec lacks the decoder
    const char* event_histogram = "";
    // 8-bit pictures whose transfer is SMPTE ST 2084 become 10-bit buffers.
    bool hdr_to_i010 = false;
  };

  FfmpegVideoDecoder(const Config& config, std::unique_ptr<BitstreamParser> parser);
  ~FfmpegVideoDecoder();

  int32_t InitDecode(const VideoCodec* codec, int32_t number_of_cores);
  int32_t Decode(const EncodedImage& image);
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback);
  int32_t Release();

  const CodecEventReporter& events() const { return events_; }

 private:
  static int AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int flags);
  static void AVFreeBuffer2(void* opaque, uint8_t* data);
  void ReportError() { events_.ReportError(); }

  const Config config_;
  const std::unique_ptr<BitstreamParser> parser_;
  I420BufferPool pool_;
  AVCodecContext* av_context_ = nullptr;
  AVFrame* av_frame_ = nullptr;
  DecodedImageCallback* decoded_image_callback_ = nullptr;
  CodecEventReporter events_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_INTERNAL_FFMPEG_VIDEO_DECODER_H_
