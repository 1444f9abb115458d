// The built-in video decoder factory: the internal software decoders (VP8
// over libvpx, H.264 and H.265 over libavcodec), so that what the built-in
// encoder factory sends is also received and decoded.
//
//   std::unique_ptr<vrtc::VideoDecoderFactory> decoders = vrtc::CreateBuiltinVideoDecoderFactory();
//   auto decoder = decoders->CreateVideoDecoder(vrtc::SdpVideoFormat("VP8"));
//
// A peer-connection factory given no video decoder factory makes this one
// (vrtc::FillMediaDependencyDefaults).
#ifndef API_VIDEO_CODECS_BUILTIN_VIDEO_DECODER_FACTORY_H_
#define API_VIDEO_CODECS_BUILTIN_VIDEO_DECODER_FACTORY_H_

#include <memory>

#include "api/video_codecs/video_decoder_factory.h"

namespace vrtc {

// A new vrtc::InternalDecoderFactory.
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_BUILTIN_VIDEO_DECODER_FACTORY_H_
