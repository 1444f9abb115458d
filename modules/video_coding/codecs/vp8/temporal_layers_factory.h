// vrtc::Vp8TemporalLayersFactory: the default frame-buffer controller of a
// VP8 encoder: one temporal-layer pattern per simulcast stream, or the
// screen-sharing controller for the lowest stream of conference-mode screen
// sharing, all behind one vrtc::Vp8TemporalLayers.
//
//   vrtc::Vp8TemporalLayersFactory factory;
//   std::unique_ptr<vrtc::Vp8FrameBufferController> controller =
//       factory.Create(codec, settings, fec_controller_override);
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_TEMPORAL_LAYERS_FACTORY_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_TEMPORAL_LAYERS_FACTORY_H_

#include <memory>

#include "api/video_codecs/vp8_frame_buffer_controller_factory.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class Vp8TemporalLayersFactory : public Vp8FrameBufferControllerFactory {
 public:
  // The screen-sharing controller paces frames by `clock`, which must
  // outlive every controller made.
  explicit Vp8TemporalLayersFactory(Clock* clock = Clock::SystemInstance()) : clock_(clock) {}
  ~Vp8TemporalLayersFactory() override = default;

  std::unique_ptr<Vp8FrameBufferControllerFactory> Clone() const override;
  // More than 4 temporal layers on a stream are clamped to 4 with a warning.
  std::unique_ptr<Vp8FrameBufferController> Create(
      const VideoCodec& codec, const VideoEncoder::Settings& settings,
      FecControllerOverride* fec_controller_override) override;

 private:
  Clock* const clock_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_TEMPORAL_LAYERS_FACTORY_H_
