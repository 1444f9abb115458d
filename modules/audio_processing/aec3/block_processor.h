// Sits between the echo canceller's front end and its block-level parts:
// stores each 64-sample render block, and for each capture block prepares
// the render history, asks for a delay estimate, aligns the history to it
// and lets the echo remover process the block. It decides when processing
// may start, when the alignment must be reset and which echo-path change the
// remover is told about.
//
//   auto processor = vrtc::BlockProcessor::Create(settings, 16000, 1, 1);
//   processor->BufferRenderBlock(render_block);
//   processor->ProcessCaptureBlock(/*gain_change=*/false, saturated, &capture_block);
//
// Capture thread only (render blocks are buffered from the capture thread).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_

#include <cstddef>
#include <memory>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_remover.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"

namespace vrtc {

class BlockProcessor {
 public:
  static std::unique_ptr<BlockProcessor> Create(const Aec3Settings& settings, int sample_rate_hz,
                                                size_t num_render_channels,
                                                size_t num_capture_channels);
  // With the parts given; `delay_controller` is null with an external delay
  // estimator.
  static std::unique_ptr<BlockProcessor> Create(
      const Aec3Settings& settings, int sample_rate_hz,
      std::unique_ptr<RenderDelayBuffer> render_buffer,
      std::unique_ptr<RenderDelayController> delay_controller,
      std::unique_ptr<EchoRemover> echo_remover);
  virtual ~BlockProcessor() = default;

  virtual void FillMetrics(EchoMetrics* metrics) const = 0;
  virtual void SetAudioBufferDelayMs(int delay_ms) = 0;
  virtual void ProcessCaptureBlock(bool gain_change, bool capture_saturated,
                                   Aec3Block* capture) = 0;
  virtual void BufferRenderBlock(const Aec3Block& render) = 0;
  virtual void SetEchoLeakageDetected(bool leakage_detected) = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_
