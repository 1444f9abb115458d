// One libavcodec iLBC decoder context, opened for one frame size. libavcodec
// fixes an iLBC decoder's mode (20 or 30 ms) when the context is opened, from
// its `block_align`, so AudioDecoderIlbcImpl keeps one of these per mode.
//
//   std::unique_ptr<AvIlbcContext> ctx = AvIlbcContext::Open(kIlbc20MsFrameBytes);
//   int samples = ctx->Decode(payload.data(), payload.size(), pcm);  // 160 per frame
//
// libavcodec's types stay out of this header, so its users compile without
// FFmpeg's headers.
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_AV_ILBC_CONTEXT_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_AV_ILBC_CONTEXT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vrtc {
namespace ilbc_internal {

// The two iLBC frame sizes (RFC 3951): bytes and 8 kHz samples per frame.
constexpr size_t kIlbc20MsFrameBytes = 38;
constexpr size_t kIlbc30MsFrameBytes = 50;
constexpr size_t kIlbc20MsFrameSamples = 160;
constexpr size_t kIlbc30MsFrameSamples = 240;

// Samples one frame of `frame_bytes` (38 or 50) decodes to; 0 for any other.
size_t IlbcSamplesPerFrame(size_t frame_bytes);

class AvIlbcContext {
 public:
  // A decoder for frames of `frame_bytes` (38 or 50); null when libavcodec
  // has no iLBC decoder or refuses to open it.
  static std::unique_ptr<AvIlbcContext> Open(size_t frame_bytes);
  ~AvIlbcContext();
  AvIlbcContext(const AvIlbcContext&) = delete;
  AvIlbcContext& operator=(const AvIlbcContext&) = delete;

  size_t frame_bytes() const { return frame_bytes_; }

  // Decodes `size` bytes, a whole number of this context's frames, into
  // `decoded`, which holds room for all of them. Returns the samples written,
  // or -1 when the size is not whole frames or libavcodec refuses a frame;
  // after -1 the context's state is undefined and it should be reopened.
  int Decode(const uint8_t* encoded, size_t size, int16_t* decoded);

 private:
  AvIlbcContext(size_t frame_bytes, AVCodecContext* context, AVPacket* packet,
                AVFrame* frame);
  // The samples written (those of one frame on success), 0 on failure.
  size_t DecodeOneFrame(const uint8_t* encoded, int16_t* decoded);

  const size_t frame_bytes_;
  AVCodecContext* context_;
  AVPacket* packet_;
  AVFrame* frame_;
};

}  // namespace ilbc_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ILBC_INTERNAL_AV_ILBC_CONTEXT_H_
