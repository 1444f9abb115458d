// A video decoder that puts a primary (usually hardware) decoder and a
// software decoder behind one interface, and switches to the software one
// when the primary fails to initialise, asks for it while decoding
// (VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE), or when the trial
// "VRTC-Video-ForcedSwDecoderFallback" is on.
//
//   std::unique_ptr<vrtc::VideoDecoder> decoder =
//       vrtc::CreateVideoDecoderSoftwareFallbackWrapper(std::move(software), std::move(hardware));
//   decoder->InitDecode(&codec, 2);
//
// Once on the software decoder it stays there until Release and a new
// InitDecode.
#ifndef API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_
#define API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_

#include <memory>

#include "api/video_codecs/video_decoder.h"

namespace vrtc {

std::unique_ptr<VideoDecoder> CreateVideoDecoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoDecoder> sw_fallback_decoder, std::unique_ptr<VideoDecoder> hw_decoder);

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_DECODER_SOFTWARE_FALLBACK_WRAPPER_H_
