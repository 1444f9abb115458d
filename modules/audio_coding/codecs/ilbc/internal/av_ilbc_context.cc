#include "modules/audio_coding/codecs/ilbc/internal/av_ilbc_context.h"

#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

namespace vrtc {
namespace ilbc_internal {

size_t IlbcSamplesPerFrame(size_t frame_bytes) {
  if (frame_bytes == kIlbc20MsFrameBytes) return kIlbc20MsFrameSamples;
  if (frame_bytes == kIlbc30MsFrameBytes) return kIlbc30MsFrameSamples;
  return 0;
}

std::unique_ptr<AvIlbcContext> AvIlbcContext::Open(size_t frame_bytes) {
  if (IlbcSamplesPerFrame(frame_bytes) == 0) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
  if (codec == nullptr) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (context != nullptr) {
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    // The decoder reads its mode from the frame size.
    context->block_align = static_cast<int>(frame_bytes);
  }
  if (context == nullptr || packet == nullptr || frame == nullptr ||
      avcodec_open2(context, codec, nullptr) < 0) {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return nullptr;
  }
  return std::unique_ptr<AvIlbcContext>(
      new AvIlbcContext(frame_bytes, context, packet, frame));
}

AvIlbcContext::AvIlbcContext(size_t frame_bytes, AVCodecContext* context,
                             AVPacket* packet, AVFrame* frame)
    : frame_bytes_(frame_bytes),
      context_(context),
      packet_(packet),
      frame_(frame) {}

AvIlbcContext::~AvIlbcContext() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

int AvIlbcContext::Decode(const uint8_t* encoded, size_t size,
                          int16_t* decoded) {
  if (size == 0 || size % frame_bytes_ != 0) return -1;
  const size_t frame_samples = IlbcSamplesPerFrame(frame_bytes_);
  // libavcodec takes one iLBC frame per packet (it drops what follows the
  // first), so a payload of several goes in frame by frame.
  for (size_t offset = 0; offset < size; offset += frame_bytes_) {
    if (DecodeOneFrame(encoded + offset, decoded) != frame_samples) return -1;
    decoded += frame_samples;
  }
  return static_cast<int>(size / frame_bytes_ * frame_samples);
}

size_t AvIlbcContext::DecodeOneFrame(const uint8_t* encoded, int16_t* decoded) {
  // Not reference-counted, so libavcodec copies the bytes into a padded
  // buffer of its own before reading them: the caller's buffer may end
  // exactly at the frame.
  packet_->data = const_cast<uint8_t*>(encoded);
  packet_->size = static_cast<int>(frame_bytes_);
  const int sent = avcodec_send_packet(context_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) return 0;

  const size_t frame_samples = IlbcSamplesPerFrame(frame_bytes_);
  size_t written = 0;
  bool failed = false;
  // One decoded frame, then EAGAIN; the bound only keeps a misbehaving
  // decoder from spinning. After a failure the owner reopens the context,
  // so nothing left queued here outlives it.
  for (int round = 0; round < 3; ++round) {
    const int received = avcodec_receive_frame(context_, frame_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return 0;
    const size_t samples = static_cast<size_t>(frame_->nb_samples);
    if (frame_->format == AV_SAMPLE_FMT_S16 && frame_->ch_layout.nb_channels == 1 &&
        written + samples <= frame_samples) {
      memcpy(decoded + written, frame_->data[0], samples * sizeof(int16_t));
      written += samples;
    } else {
      failed = true;
    }
    av_frame_unref(frame_);
    if (failed) return 0;
  }
  return written;
}

}  // namespace ilbc_internal
}  // namespace vrtc
