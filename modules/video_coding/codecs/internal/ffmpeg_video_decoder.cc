/*
 * Decodes H.264 or H.265 through libavcodec on behalf of a codec-specific owner. InitDecode builds
 * and opens a context whose buffer hook AVGetBuffer2 lets the library decode 8-bit 4:2:0 pictures
 * straight into pooled I420 buffers, each held through a heap VideoFrame that AVFreeBuffer2
 * deletes when the library drops the picture. Decode sends one packet, reads the QP through the
 * parser, takes at most one picture and hands it to the registered callback with its colour space
 * and RTP timestamp. Release frees the context and frame and may be called again; failures are
 * counted once per instance in the event reporter.
 */
#include "modules/video_coding/codecs/internal/ffmpeg_video_decoder.h"

#include <limits>
#include <mutex>

extern "C" {
#include "libavcodec/avcodec.h"
#include "libavutil/imgutils.h"
#include "libavutil/log.h"
}

#include "api/video/color_space.h"
#include "api/video/i010_buffer.h"
#include "api/video/video_frame.h"
#include "libyuv/convert.h"
#include "modules/video_coding/nv12_to_i420_scaling.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The largest picture a peer's parameter sets may make us allocate: 4096 x
// 2304, above the largest size this system sends (3840 x 2160). Without it a
// few bytes of SPS ask libavcodec for pictures of a gigabyte or more.
constexpr int64_t kMaxDecodedPixels = 4096 * 2304;

// H.273 code points map one to one onto ours, except reserved values and
// those this system has no name for, which become "unspecified".
ColorSpace ColorSpaceFromContext(const AVCodecContext& context) {
  // Fields not set below keep the ColorSpace defaults: primaries 14 falls in 13..21 and stays at
  // the default, while 22 is copied across.
  ColorSpace color_space;
  const int primaries = context.color_primaries;
  if (primaries >= 1 && primaries <= 22 && primaries != 3 &&
      !(primaries >= 13 && primaries <= 21)) {
    color_space.primaries = static_cast<ColorSpace::PrimaryID>(primaries);
  }
  const int transfer = context.color_trc;
  if (transfer >= 1 && transfer <= 18 && transfer != 3) {
    color_space.transfer = static_cast<ColorSpace::TransferID>(transfer);
  }
  const int matrix = context.colorspace;
  if (matrix >= 0 && matrix <= 11 && matrix != 3) {
    color_space.matrix = static_cast<ColorSpace::MatrixID>(matrix);
  }
  // Limited (MPEG) and full (JPEG) range map across; any other value, unspecified included,
  // becomes kInvalid.
  switch (context.color_range) {
    case AVCOL_RANGE_MPEG:
      color_space.range = ColorSpace::RangeID::kLimited;
      break;
    case AVCOL_RANGE_JPEG:
      color_space.range = ColorSpace::RangeID::kFull;
      break;
    default:
      color_space.range = ColorSpace::RangeID::kInvalid;
      break;
  }
  return color_space;
}

// The J variant is the full-range flavour of the same planar 8-bit 4:2:0 layout, so both go into
// the pool unchanged.
bool IsEightBit420(int pixel_format) {
  return pixel_format == AV_PIX_FMT_YUV420P || pixel_format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

FfmpegVideoDecoder::FfmpegVideoDecoder(const Config& config,
                                       std::unique_ptr<BitstreamParser> parser)
    : config_(config),
      parser_(std::move(parser)),
      pool_(/*zero_initialize=*/true),
      events_(config.event_histogram) {}

// Frees the libavcodec objects if InitDecode left any.
FfmpegVideoDecoder::~FfmpegVideoDecoder() { Release(); }

int32_t FfmpegVideoDecoder::InitDecode(const VideoCodec* codec, int32_t /*number_of_cores*/) {
  // libavcodec writes a line to stderr for every NAL unit it refuses: a peer
  // sending a frame of thousands of bad NAL units would cost a second of
  // console writes per megabyte. Our own error lines say what failed.
  static std::once_flag quiet_library_log;
  std::call_once(quiet_library_log, [] { av_log_set_level(AV_LOG_FATAL); });
  // Counted once per instance, so a second InitDecode adds no further sample.
  events_.ReportInit();
  // A null codec is accepted and leaves the coded size for the stream to set.
  if (codec && codec->codecType != config_.codec_type) {
    ReportError();
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Drops any previous context, so InitDecode can be called again to restart decoding.
  int32_t ret = Release();
  if (ret != VRTC_VIDEO_CODEC_OK) {
    ReportError();
    return ret;
  }

  av_context_ = avcodec_alloc_context3(nullptr);
  av_context_->codec_type = AVMEDIA_TYPE_VIDEO;
  av_context_->codec_id = static_cast<AVCodecID>(config_.av_codec_id);
  if (codec) {
    av_context_->coded_width = codec->width;
    av_context_->coded_height = codec->height;
  }
  av_context_->pix_fmt = AV_PIX_FMT_YUV420P;
  // The library rejects pictures above kMaxDecodedPixels, such as 4096 x 2305, before allocating
  // them.
  av_context_->max_pixels = kMaxDecodedPixels;
  av_context_->extradata = nullptr;
  av_context_->extradata_size = 0;
  // One thread, slice threading: the buffer hook and the pool are used from
  // the decoding thread only.
  av_context_->thread_count = 1;
  av_context_->thread_type = FF_THREAD_SLICE;
  // Routes picture allocation to AVGetBuffer2, which finds this object again through opaque.
  av_context_->get_buffer2 = AVGetBuffer2;
  av_context_->opaque = this;

  const AVCodec* av_codec = avcodec_find_decoder(av_context_->codec_id);
  if (!av_codec) {
    RTC_LOG(LS_ERROR) << config_.not_found_message;
    // Frees the half-built context, so a later Decode returns uninitialised.
    Release();
    ReportError();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  const int result = avcodec_open2(av_context_, av_codec, nullptr);
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_open2 error: " << result;
    Release();
    ReportError();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  // Reused for every picture; Decode unreferences it after each delivery.
  av_frame_ = av_frame_alloc();
  return VRTC_VIDEO_CODEC_OK;
}

int32_t FfmpegVideoDecoder::Release() {
  // Both free functions null the pointer they are given, so a second Release does nothing.
  if (av_context_) avcodec_free_context(&av_context_);
  if (av_frame_) av_frame_free(&av_frame_);
  return VRTC_VIDEO_CODEC_OK;
}

int32_t FfmpegVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decoded_image_callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

// Called by libavcodec whenever it needs a picture to decode into; returns 0, or a negative
// AVERROR to refuse the picture.
int FfmpegVideoDecoder::AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int flags) {
  FfmpegVideoDecoder* decoder = static_cast<FfmpegVideoDecoder*>(context->opaque);
  if (context->pix_fmt == AV_PIX_FMT_YUV420P10LE) {
    // Delivered as an 8-bit copy; the library's own buffers serve.
    return avcodec_default_get_buffer2(context, av_frame, flags);
  }
  if (!IsEightBit420(context->pix_fmt)) {
    // A peer may send 4:2:2 or 4:4:4; the pool holds only 4:2:0 pictures.
    RTC_LOG(LS_ERROR) << "Unsupported pixel format " << context->pix_fmt << " ("
                      << (av_get_pix_fmt_name(context->pix_fmt)
                              ? av_get_pix_fmt_name(context->pix_fmt)
                              : "?")
                      << ")";
    decoder->ReportError();
    return AVERROR(ENOSYS);
  }
  RTC_CHECK_EQ(context->lowres, 0);

  int width = av_frame->width;
  int height = av_frame->height;
  // Pads the size to what the codec needs for its block-aligned writes, so the pool buffer may be
  // larger than the picture later reported in the frame's width and height.
  avcodec_align_dimensions(context, &width, &height);
  RTC_CHECK_GE(width, 0);
  RTC_CHECK_GE(height, 0);
  const int ret = av_image_check_size(static_cast<unsigned int>(width),
                                      static_cast<unsigned int>(height), 0, nullptr);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "Invalid picture size " << width << "x" << height;
    decoder->ReportError();
    return ret;
  }

  rtc::scoped_refptr<I420Buffer> frame_buffer = decoder->pool_.CreateBuffer(width, height);
  if (!frame_buffer) return AVERROR(ENOMEM);
  av_frame->format = context->pix_fmt;
  av_frame->reordered_opaque = context->reordered_opaque;
  av_frame->data[0] = frame_buffer->MutableDataY();
  av_frame->linesize[0] = frame_buffer->StrideY();
  av_frame->data[1] = frame_buffer->MutableDataU();
  av_frame->linesize[1] = frame_buffer->StrideU();
  av_frame->data[2] = frame_buffer->MutableDataV();
  av_frame->linesize[2] = frame_buffer->StrideV();

  // The plane sizes give the length libavcodec tracks for buf[0]; for an aligned 1280 x 720 that
  // is 921600 + 2 x 230400 = 1382400 bytes.
  const size_t y_size = static_cast<size_t>(width) * height;
  const size_t uv_size = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  // The library holds the pooled buffer through this frame until it frees
  // the picture.
  VideoFrame* video_frame = new VideoFrame(VideoFrame::Builder()
                                               .set_video_frame_buffer(frame_buffer)
                                               .set_timestamp_us(0)
                                               .set_rotation(kVideoRotation_0)
                                               .Build());
  // AVFreeBuffer2 runs with video_frame as opaque when the last reference to buf[0] goes, deleting
  // the frame and with it this hold on the pooled buffer.
  av_frame->buf[0] = av_buffer_create(av_frame->data[0], static_cast<int>(y_size + 2 * uv_size),
                                      AVFreeBuffer2, static_cast<void*>(video_frame), 0);
  RTC_CHECK(av_frame->buf[0]);
  return 0;
}

void FfmpegVideoDecoder::AVFreeBuffer2(void* opaque, uint8_t* /*data*/) {
  delete static_cast<VideoFrame*>(opaque);
}

int32_t FfmpegVideoDecoder::Decode(const EncodedImage& image) {
  // Each refusal below is also counted as an error sample, at most once per instance.
  if (!av_context_) {
    ReportError();
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!decoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitDecode() has been called, but a callback function has not been "
                           "set with RegisterDecodeCompleteCallback()";
    ReportError();
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!image.data() || image.size() == 0) {
    ReportError();
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // AVPacket sizes are int, so larger images cannot be passed.
  if (image.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    ReportError();
    return VRTC_VIDEO_CODEC_ERROR;
  }

  AVPacket* packet = av_packet_alloc();
  // The library only reads the bytes.
  packet->data = const_cast<uint8_t*>(image.data());
  packet->size = static_cast<int>(image.size());
  // The RTP timestamp rides with the packet, so a reordered picture comes
  // out with its own.
  packet->pts = image.Timestamp();
  av_context_->reordered_opaque = image.ntp_time_ms_ * 1000;
  int result = avcodec_send_packet(av_context_, packet);
  av_packet_free(&packet);
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_send_packet error: " << result;
    ReportError();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  // The parser reads the image only after the library accepts it, and before any picture is taken,
  // so an image that yields no output still updates the parser's state.
  parser_->ParseBitstream(image.data(), image.size());
  const absl::optional<int32_t> last_qp = parser_->GetLastSliceQp();

  result = avcodec_receive_frame(av_context_, av_frame_);
  if (result == AVERROR(EAGAIN)) {
    // The picture is held back for reordering; a later packet releases it.
    return VRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "avcodec_receive_frame error: " << result;
    ReportError();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  absl::optional<uint8_t> qp;
  // A QP outside 0..255, or none from the parser, is delivered as no QP.
  if (last_qp && *last_qp >= 0 && *last_qp <= 255) qp = static_cast<uint8_t>(*last_qp);

  rtc::scoped_refptr<VideoFrameBuffer> output;
  // 10-bit pictures sit in the library's own buffers, so they are converted into a fresh pool
  // buffer; linesizes are in bytes and are halved into 16-bit sample strides.
  if (av_frame_->format == AV_PIX_FMT_YUV420P10LE) {
    rtc::scoped_refptr<I420Buffer> converted =
        pool_.CreateBuffer(av_frame_->width, av_frame_->height);
    libyuv::I010ToI420(
        reinterpret_cast<const uint16_t*>(av_frame_->data[0]), av_frame_->linesize[0] / 2,
        reinterpret_cast<const uint16_t*>(av_frame_->data[1]), av_frame_->linesize[1] / 2,
        reinterpret_cast<const uint16_t*>(av_frame_->data[2]), av_frame_->linesize[2] / 2,
        converted->MutableDataY(), converted->StrideY(), converted->MutableDataU(),
        converted->StrideU(), converted->MutableDataV(), converted->StrideV(), av_frame_->width,
        av_frame_->height);
    output = converted;
  } else {
    VideoFrame* input_frame = static_cast<VideoFrame*>(av_buffer_get_opaque(av_frame_->buf[0]));
    RTC_DCHECK(input_frame);
    // Captured by the no-op release callback below, this reference keeps the pooled memory alive
    // after av_frame_unref drops the library's hold.
    rtc::scoped_refptr<VideoFrameBuffer> pooled = input_frame->video_frame_buffer();
    // The decoded picture may be a cropped view into the pooled buffer.
    output = WrapI420Planes(av_frame_->width, av_frame_->height, av_frame_->data[0],
                            av_frame_->linesize[0], av_frame_->data[1], av_frame_->linesize[1],
                            av_frame_->data[2], av_frame_->linesize[2], [pooled] {});
  }

  // Colour information carried with the encoded image wins over what the bitstream signals.
  const ColorSpace color_space =
      image.ColorSpaceInfo() ? *image.ColorSpaceInfo() : ColorSpaceFromContext(*av_context_);
  // Widened only with hdr_to_i010 set, and only when the output is I420.
  if (config_.hdr_to_i010 && color_space.transfer == ColorSpace::TransferID::kSMPTEST2084 &&
      output->type() == VideoFrameBuffer::Type::kI420) {
    output = I010Buffer::Copy(*output->GetI420());
  }
  // The pts set in Decode comes back with the picture, possibly from an earlier packet after
  // reordering; without one the current image's timestamp is used.
  const uint32_t rtp_timestamp =
      av_frame_->pts != AV_NOPTS_VALUE ? static_cast<uint32_t>(av_frame_->pts) : image.Timestamp();
  VideoFrame decoded_frame = VideoFrame::Builder()
                                 .set_video_frame_buffer(output)
                                 .set_timestamp_rtp(rtp_timestamp)
                                 .set_timestamp_us(0)
                                 .set_rotation(kVideoRotation_0)
                                 .set_color_space(color_space)
                                 .Build();
  // Unreferencing before the callback leaves av_frame_ ready for the next receive, while output
  // keeps its own hold on the pixels.
  av_frame_unref(av_frame_);
  decoded_image_callback_->Decoded(decoded_frame, absl::nullopt, qp);
  return VRTC_VIDEO_CODEC_OK;
}

}  // namespace vrtc
