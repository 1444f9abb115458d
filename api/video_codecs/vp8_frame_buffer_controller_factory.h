// vrtc::Vp8FrameBufferControllerFactory: builds the frame-buffer controller
// of a whole VP8 encoder (one controller answering for every simulcast
// stream) each time the encoder is initialised, so that an embedder can put
// its own layering in place of the built-in temporal-layer patterns.
//
//   class MyFactory : public vrtc::Vp8FrameBufferControllerFactory { ... };
//   auto encoder = vrtc::CreateLibvpxVp8Encoder(std::make_unique<MyFactory>());
//   // InitEncode calls factory->Create(codec, settings, fec_override).
#ifndef API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_FACTORY_H_
#define API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_FACTORY_H_

#include <memory>

#include "api/fec_controller_override.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/vp8_frame_buffer_controller.h"

namespace vrtc {

class Vp8FrameBufferControllerFactory {
 public:
  virtual ~Vp8FrameBufferControllerFactory() = default;

  virtual std::unique_ptr<Vp8FrameBufferControllerFactory> Clone() const = 0;

  // `fec_controller_override` may be null.
  virtual std::unique_ptr<Vp8FrameBufferController> Create(
      const VideoCodec& codec, const VideoEncoder::Settings& settings,
      FecControllerOverride* fec_controller_override) = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VP8_FRAME_BUFFER_CONTROLLER_FACTORY_H_
