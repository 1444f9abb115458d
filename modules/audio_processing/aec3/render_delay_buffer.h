// The echo canceller's render history: render blocks, their power spectra,
// their 128-point transforms and a downsampled copy for the delay search, in
// rings whose read positions are moved so that the echo remover sees render
// aligned with the echo in the capture signal.
//
//   auto buffer = vrtc::RenderDelayBuffer::Create(settings, 16000, /*render_channels=*/1);
//   buffer->InsertRenderBlock(render_block);               // per render block
//   if (buffer->PrepareCaptureProcessing() == vrtc::RenderBufferEvent::kUnderrun) ...
//   buffer->ApplyEstimatedDelay(delay_blocks);             // from the delay controller
//   const vrtc::RenderHistoryView& history = buffer->RenderHistory();
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_

#include <cstddef>
#include <memory>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"

namespace vrtc {

// Ring sizes for a configuration: the downsampled ring holds the delay
// search's whole lag range plus its window, the block rings that many blocks
// plus the refined filter's length and one.
size_t DownsampledRenderRingSize(const Aec3Settings& settings);
size_t RenderRingSizeBlocks(const Aec3Settings& settings);

class RenderDelayBuffer {
 public:
  static std::unique_ptr<RenderDelayBuffer> Create(const Aec3Settings& settings,
                                                   int sample_rate_hz,
                                                   size_t num_render_channels);
  virtual ~RenderDelayBuffer() = default;

  virtual void ResetAlignment() = 0;
  // kOverrun when the write position caught up with a read position; the
  // alignment is then reset.
  virtual RenderBufferEvent InsertRenderBlock(const Aec3Block& block) = 0;
  // Called before each capture block: moves the read positions one block.
  virtual RenderBufferEvent PrepareCaptureProcessing() = 0;
  // Aligns the history to `delay` blocks; false when that delay is held already.
  virtual bool ApplyEstimatedDelay(size_t delay) = 0;
  virtual void ApplyExternalDelay() = 0;
  virtual int CurrentDelayBlocks() const = 0;
  virtual int MaxDelayBlocks() const = 0;
  virtual const RenderHistoryView& RenderHistory() const = 0;
  virtual const DownsampledRenderRing& DownsampledHistory() const = 0;
  virtual void SetExternalDelayMs(int delay_ms) = 0;
  virtual bool HasExternalDelay() const = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_BUFFER_H_
