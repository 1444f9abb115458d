/*
 * Wraps one libavcodec decoder per instance. InitDecode opens a single-threaded context for the
 * codec fixed at construction. Decode copies each encoded image into a packet and passes every
 * picture the decoder then returns to the registered callback as an I420 copy. Release frees
 * everything. A process-wide log hook counts error-level messages, and I420Md5 hashes a buffer's
 * visible planes.
 */
#include "modules/video_coding/test/avcodec_test_decoder.h"

#include <stdarg.h>

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
}

#include "api/video/video_frame.h"
#include "api/video_codecs/video_error_codes.h"

namespace test {

namespace {

// Shared by every instance and never reset, so it accumulates over every decoder in the process.
std::atomic<int> error_log_count{0};

void CountingLogCallback(void* avcl, int level, const char* format, va_list args) {
  // In libavutil lower levels are more severe, so this counts error, fatal and panic messages.
  if (level <= AV_LOG_ERROR) ++error_log_count;
  av_log_default_callback(avcl, level, format, args);
}

void InstallLogCallback() {
  // call_once installs the hook once per process, even when decoders are constructed on several
  // threads. Raising the level to error also hides warnings from the default output.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&CountingLogCallback);
  });
}

AVCodecID CodecId(vrtc::VideoCodecType codec) {
  switch (codec) {
    case vrtc::kVideoCodecVP8:
      return AV_CODEC_ID_VP8;
    case vrtc::kVideoCodecVP9:
      return AV_CODEC_ID_VP9;
    case vrtc::kVideoCodecH264:
      return AV_CODEC_ID_H264;
    case vrtc::kVideoCodecH265:
      return AV_CODEC_ID_HEVC;
    // Other codec types give NONE, for which no decoder is found, so InitDecode returns an error.
    default:
      return AV_CODEC_ID_NONE;
  }
}

void CopyPlane(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
               int height) {
  // Rows are copied one at a time because linesize can be wider than the visible width.
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, width);
}

}  // namespace

AvcodecTestDecoder::AvcodecTestDecoder(vrtc::VideoCodecType codec) : codec_(codec) {
  InstallLogCallback();
}

AvcodecTestDecoder::~AvcodecTestDecoder() { Release(); }

int AvcodecTestDecoder::ErrorLogCount() { return error_log_count.load(); }

int32_t AvcodecTestDecoder::InitDecode(const vrtc::VideoCodec*, int32_t) {
  // Releasing first lets a second InitDecode replace the earlier context instead of leaking it.
  Release();
  const AVCodec* codec = avcodec_find_decoder(CodecId(codec_));
  if (codec == nullptr) return VRTC_VIDEO_CODEC_ERROR;
  context_ = avcodec_alloc_context3(codec);
  context_->thread_count = 1;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Release();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  return VRTC_VIDEO_CODEC_OK;
}

int32_t AvcodecTestDecoder::Decode(const vrtc::EncodedImage& image, bool, int64_t) {
  // Calling Decode before InitDecode, or before a callback is registered, fails without touching
  // libavcodec.
  if (context_ == nullptr || callback_ == nullptr) return VRTC_VIDEO_CODEC_ERROR;
  if (av_new_packet(packet_, static_cast<int>(image.size())) < 0) return VRTC_VIDEO_CODEC_ERROR;
  std::memcpy(packet_->data, image.data(), image.size());
  // The RTP timestamp travels as pts and is read back below, so each output picture keeps its own
  // input's timestamp even if the decoder reorders pictures.
  packet_->pts = image.Timestamp();
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return VRTC_VIDEO_CODEC_ERROR;
  bool output = false;
  // Every picture ready after this packet is drained. If the decoder is still buffering and
  // returns none, the result is NO_OUTPUT.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    const int width = frame_->width;
    const int height = frame_->height;
    rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
    CopyPlane(frame_->data[0], frame_->linesize[0], buffer->MutableDataY(), buffer->StrideY(),
              width, height);
    // Chroma sizes round up: a width of 33 gives 17 chroma columns.
    CopyPlane(frame_->data[1], frame_->linesize[1], buffer->MutableDataU(), buffer->StrideU(),
              (width + 1) / 2, (height + 1) / 2);
    CopyPlane(frame_->data[2], frame_->linesize[2], buffer->MutableDataV(), buffer->StrideV(),
              (width + 1) / 2, (height + 1) / 2);
    vrtc::VideoFrame picture = vrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).Build();
    picture.set_timestamp(static_cast<uint32_t>(frame_->pts));
    // The picture has already been copied, so the AVFrame can be unreferenced before the callback
    // runs.
    av_frame_unref(frame_);
    callback_->Decoded(picture, absl::nullopt, absl::nullopt);
    output = true;
  }
  return output ? VRTC_VIDEO_CODEC_OK : VRTC_VIDEO_CODEC_NO_OUTPUT;
}

int32_t AvcodecTestDecoder::RegisterDecodeCompleteCallback(vrtc::DecodedImageCallback* callback) {
  callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

int32_t AvcodecTestDecoder::Release() {
  // Each pointer is checked and then nulled by its free function, so Release can run repeatedly
  // and on a decoder that was never initialised.
  if (packet_ != nullptr) av_packet_free(&packet_);
  if (frame_ != nullptr) av_frame_free(&frame_);
  if (context_ != nullptr) avcodec_free_context(&context_);
  return VRTC_VIDEO_CODEC_OK;
}

std::string I420Md5(const vrtc::I420BufferInterface& buffer) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int width = buffer.width();
  const int height = buffer.height();
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  // Only the visible bytes of each row are hashed, so stride padding does not change the digest.
  for (int y = 0; y < height; ++y) av_md5_update(md5, buffer.DataY() + y * buffer.StrideY(), width);
  for (int y = 0; y < chroma_height; ++y)
    av_md5_update(md5, buffer.DataU() + y * buffer.StrideU(), chroma_width);
  for (int y = 0; y < chroma_height; ++y)
    av_md5_update(md5, buffer.DataV() + y * buffer.StrideV(), chroma_width);
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  // Each call writes two hex digits plus a terminator into 3 bytes, and the last terminator lands
  // at hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

}  // namespace test
