// vrtc::ovelo::RenderDelayBuffer: the engine echo canceller's render history.
// Render blocks, their power spectra, their 128-point transforms and a
// decimated copy for the delay estimator sit in rings whose read positions
// are moved so that the echo remover sees render aligned with the echo in the
// current capture block.
//
// The rings and the aligned view are the SDK's (`Aec3Ring`,
// `RenderHistoryView`), so the shared filters and trackers read them as they
// are. What differs from the SDK's buffer: the render channels reach the
// delay estimator through the channel alignment mixer, the render can be
// scaled by a fixed gain, a capture block may skip preparation, the reported
// audio buffer delay is applied less the delay headroom, and no log line is
// throttled.
//
//   auto buffer = vrtc::ovelo::RenderDelayBuffer::Create(config, 48000, /*channels=*/2);
//   buffer->InsertRender(render_block);                      // per render block
//   buffer->PrepareCaptureProcessing();                      // per capture block
//   buffer->AlignToDelay(delay_blocks);                      // from the delay controller
//   const vrtc::ovelo::RenderHistoryView& aligned = buffer->AlignedRender();
//
// `config` must have passed ValidateEchoCanceller3Config. Capture
// processing thread only.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_

#include <cstddef>
#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"

namespace vrtc {
namespace ovelo {

// Ring sizes: the decimated ring holds the matched filters' whole lag range
// plus one window (2448 samples with the defaults), the block rings that many
// blocks plus the refined filter's length and one (167).
size_t DownsampledRenderRingSize(const EchoCanceller3Config& config);
size_t RenderRingSizeBlocks(const EchoCanceller3Config& config);

class RenderDelayBuffer {
 public:
  // Built and reset.
  static std::unique_ptr<RenderDelayBuffer> Create(const EchoCanceller3Config& config,
                                                   int sample_rate_hz,
                                                   size_t num_render_channels);
  virtual ~RenderDelayBuffer() = default;

  // Back to the default delay, or to the reported one less two blocks.
  virtual void Reset() = 0;
  // `block`: every band and render channel. kOverrun when the write position
  // caught up with a read position; the buffer is then reset.
  virtual RenderBufferEvent InsertRender(const Aec3Block& block) = 0;
  // Once per capture block, before the echo remover runs.
  virtual RenderBufferEvent PrepareCaptureProcessing() = 0;
  // For a capture block that does not prepare the buffer.
  virtual void SkipCaptureProcessing() = 0;
  // `delay` in blocks; false when that delay is held already.
  virtual bool AlignToDelay(size_t delay) = 0;
  // Render ahead of capture plus the reported delay, less the headroom,
  // within [0, MaximumDelay()]. Nothing without a reported delay.
  virtual void AlignToReportedDelay() = 0;
  virtual int CurrentDelay() const = 0;
  virtual int MaximumDelay() const = 0;
  // Written by PrepareCaptureProcessing (render activity) only.
  virtual RenderHistoryView& AlignedRender() = 0;
  virtual const DownsampledRenderRing& DownsampledRender() const = 0;
  virtual void ReportAudioBufferDelay(int delay_ms) = 0;
  virtual bool HasReportedAudioBufferDelay() const = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_
