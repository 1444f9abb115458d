// vrtc::VideoDecoder: the interface every video decoder implements, and the
// callback that receives decoded frames.
//
// A decoder is driven from one task queue at a time (the decoding queue) and
// calls its callback on that same queue.
//
//   decoder->InitDecode(&codec, /*number_of_cores=*/2);
//   decoder->RegisterDecodeCompleteCallback(&renderer_sink);
//   decoder->Decode(encoded_frame, /*missing_frames=*/false, render_time_ms);
#ifndef API_VIDEO_CODECS_VIDEO_DECODER_H_
#define API_VIDEO_CODECS_VIDEO_DECODER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_error_codes.h"

namespace vrtc {

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;

  virtual int32_t Decoded(VideoFrame& decoded_image) = 0;
  // With the time decoding took; by default the time is dropped.
  virtual int32_t Decoded(VideoFrame& decoded_image, int64_t decode_time_ms);
  // With decode time and QP when known; by default both are dropped.
  virtual void Decoded(VideoFrame& decoded_image, absl::optional<int32_t> decode_time_ms,
                       absl::optional<uint8_t> qp);
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;

  // Whether the decoder wants frames as late as possible (true for the
  // software decoders).
  virtual bool PrefersLateDecoding() const;

  virtual const char* ImplementationName() const;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_DECODER_H_
