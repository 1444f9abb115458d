// The public built-in video factories, above the codec subsystems they are
// made of: each installs or makes those pieces itself, so a process needs no
// start-up call before its first factory has video.
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media/engine/internal_decoder_factory.h"
#include "media/engine/internal_encoder_factory.h"

namespace vrtc {

std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory() {
  RegisterBuiltinVideoCodecProviders();
  return CreateVideoEncoderFactoryOverRegisteredProviders();
}

std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory() {
  return std::make_unique<InternalDecoderFactory>();
}

}  // namespace vrtc
