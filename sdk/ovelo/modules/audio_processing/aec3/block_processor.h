// vrtc::ovelo::BlockProcessor: the per-block core of the engine's echo
// canceller. It stores each 64-sample render block in the render delay
// buffer and, for each capture block, prepares the render history, asks the
// delay controller for the echo path delay (or applies the delay the audio
// device reported), aligns the history to it and lets the echo remover
// process the block. It decides when processing may start, turns render
// buffer overruns and delay changes into the echo path change the remover is
// told about, and reports buffering histograms every 10 s of blocks.
//
//   auto processor = vrtc::ovelo::BlockProcessor::Create(config, 48000, /*render=*/1,
//                                                        /*capture=*/1);
//   processor->InsertRenderBlock(render_block);            // while draining render
//   processor->ProcessCaptureBlock(/*echo_path_gain_change=*/false, saturated,
//                                  /*linear_output=*/nullptr, &capture_block);
//   vrtc::ovelo::EchoMetrics metrics;
//   processor->ReportMetrics(&metrics);
//
// `config` must have passed ValidateEchoCanceller3Config. Capture thread
// only (render blocks are inserted while the capture thread drains them).
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_

#include <cstddef>
#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/echo_remover.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {
namespace ovelo {

class BlockProcessor {
 public:
  // Builds the render delay buffer, the delay controller (none with an
  // external delay estimator) and the echo remover.
  static std::unique_ptr<BlockProcessor> Create(const EchoCanceller3Config& config,
                                                int sample_rate_hz, size_t num_render_channels,
                                                size_t num_capture_channels);
  // With the parts given; `delay_controller` is null exactly when `config`
  // asks for an external delay estimator.
  static std::unique_ptr<BlockProcessor> Create(
      const EchoCanceller3Config& config, int sample_rate_hz,
      std::unique_ptr<RenderDelayBuffer> render_delay_buffer,
      std::unique_ptr<RenderDelayController> delay_controller,
      std::unique_ptr<EchoRemover> echo_remover);
  virtual ~BlockProcessor() = default;

  // ERL and ERLE from the echo remover, the applied delay in ms.
  virtual void ReportMetrics(EchoMetrics* metrics) const = 0;
  virtual void ReportAudioBufferDelay(int delay_ms) = 0;
  // `capture`: every band and capture channel, in place. `linear_output`
  // (1 band x capture channels) may be null.
  virtual void ProcessCaptureBlock(bool echo_path_gain_change, bool capture_signal_saturation,
                                   Aec3Block* linear_output, Aec3Block* capture) = 0;
  virtual void InsertRenderBlock(const Aec3Block& render) = 0;
  virtual void SetEchoLeakageDetected(bool leakage_detected) = 0;
  virtual void SetCaptureOutputUsed(bool capture_output_used) = 0;
};

// How often rendering went wrong, as categories 0 (never) to 4 (more than
// half the time) reported every 2500 capture blocks (10 s).
class BlockProcessingMetrics {
 public:
  void OnCaptureBlock(bool underrun);
  // `overrun`: any buffering event at the insertion.
  void OnRenderBlock(bool overrun);

 private:
  int capture_blocks_ = 0;
  int underruns_ = 0;
  int overruns_ = 0;
  int render_blocks_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_BLOCK_PROCESSOR_H_
