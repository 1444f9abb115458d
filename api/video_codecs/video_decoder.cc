/*
 * Supplies the defaults of the decoder interface: the Decoded overloads chain down to the
 * one-argument form, dropping QP and decode time.
 */
#include "api/video_codecs/video_decoder.h"

namespace vrtc {

int32_t DecodedImageCallback::Decoded(VideoFrame& decoded_image, int64_t /*decode_time_ms*/) {
  return Decoded(decoded_image);
}

void DecodedImageCallback::Decoded(VideoFrame& decoded_image,
                                   absl::optional<int32_t> decode_time_ms,
                                   absl::optional<uint8_t> /*qp*/) {
  // An absent decode time is passed on as -1.
  Decoded(decoded_image, decode_time_ms.value_or(-1));
}

bool VideoDecoder::PrefersLateDecoding() const { return true; }

const char* VideoDecoder::ImplementationName() const { return "unknown"; }

}  // namespace vrtc
