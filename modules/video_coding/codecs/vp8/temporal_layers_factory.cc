/*
 * Builds the VP8 encoder's frame-buffer controller by making one per-stream controller for each
 * simulcast stream and wrapping them, in stream order, in a Vp8TemporalLayers that also receives
 * the FEC override. The lowest stream of conference-mode screen sharing gets a ScreenshareLayers
 * paced by the factory's clock. Every other stream gets a DefaultTemporalLayers whose layer count
 * is clamped to DefaultTemporalLayers::kMaxLayers.
 */
#include "modules/video_coding/codecs/vp8/temporal_layers_factory.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "api/video_codecs/vp8_temporal_layers.h"
#include "modules/video_coding/codecs/vp8/default_temporal_layers.h"
#include "modules/video_coding/codecs/vp8/screenshare_layers.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/logging.h"

namespace vrtc {

std::unique_ptr<Vp8FrameBufferControllerFactory> Vp8TemporalLayersFactory::Clone() const {
  // The clone shares the same clock pointer, so the clock must outlive the controllers made by
  // either factory.
  return std::make_unique<Vp8TemporalLayersFactory>(clock_);
}

std::unique_ptr<Vp8FrameBufferController> Vp8TemporalLayersFactory::Create(
    const VideoCodec& codec, const VideoEncoder::Settings&,
    FecControllerOverride* fec_controller_override) {
  std::vector<std::unique_ptr<Vp8FrameBufferController>> controllers;
  // The shown utility answers 1 when no simulcast entry has a maximum bitrate, so a codec without
  // simulcast entries still gets exactly one controller.
  const int num_streams = static_cast<int>(SimulcastUtility::NumberOfSimulcastStreams(codec));
  for (int i = 0; i < num_streams; ++i) {
    int layers = SimulcastUtility::NumberOfTemporalLayers(codec, i);
    if (i == 0 && SimulcastUtility::IsConferenceModeScreenshare(codec)) {
      // A screen share configured with one temporal layer still gets two here.
      controllers.push_back(std::make_unique<ScreenshareLayers>(std::max(2, layers), clock_));
      continue;
    }
    if (layers > DefaultTemporalLayers::kMaxLayers) {
      RTC_LOG(LS_WARNING) << "VP8 stream " << i << " asks for " << layers
                          << " temporal layers; using " << DefaultTemporalLayers::kMaxLayers;
      layers = DefaultTemporalLayers::kMaxLayers;
    }
    controllers.push_back(std::make_unique<DefaultTemporalLayers>(layers));
  }
  // Element i of the vector is stream i's controller.
  return std::make_unique<Vp8TemporalLayers>(std::move(controllers), fec_controller_override);
}

}  // namespace vrtc
