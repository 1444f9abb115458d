// Finds how far the echo in the capture signal lags the render signal and
// turns that lag into a render buffer delay in blocks, with a headroom so the
// filters see the echo's onset and a hysteresis against one-block jitter.
//
//   auto controller = vrtc::RenderDelayController::Create(settings, 16000);
//   absl::optional<vrtc::EchoDelayEstimate> delay = controller->EstimateDelay(
//       buffer->DownsampledHistory(), buffer->CurrentDelayBlocks(), capture[0]);
//   if (delay) buffer->ApplyEstimatedDelay(delay->delay);
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_

#include <array>
#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"

namespace vrtc {

class RenderDelayController {
 public:
  static std::unique_ptr<RenderDelayController> Create(
      const Aec3Settings& settings, int sample_rate_hz,
      Aec3Optimization optimization = DetectAec3Optimization());
  virtual ~RenderDelayController() = default;

  // With `reset_delay_confidence` the next delay must win the votes anew
  // before it counts as refined.
  virtual void ResetEstimation(bool reset_delay_confidence) = 0;
  virtual void NoteRenderCall() = 0;
  // The buffer delay in blocks; empty until a first estimate.
  virtual absl::optional<EchoDelayEstimate> EstimateDelay(
      const DownsampledRenderRing& render_history, int current_buffer_delay_blocks,
      rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0) = 0;
  virtual bool HasClockDrift() const = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_
