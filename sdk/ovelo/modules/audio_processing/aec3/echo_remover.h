// vrtc::ovelo::EchoRemover: removes the echo from one 64-sample capture
// block at a time, once the render history is aligned with the capture.
// Per block it runs, in order, the render narrowband analysis, the linear
// subtraction (with a cross-faded choice between the refined and the coarse
// filter's output), the spectra, the echo path state, the comfort noise, the
// residual echo estimate, the suppression gain and the suppression filter,
// and its own metrics.
//
//   std::unique_ptr<vrtc::ovelo::EchoRemover> remover =
//       vrtc::ovelo::EchoRemover::Create(config, 48000, /*render=*/1, /*capture=*/1);
//   // per capture block, after the render delay buffer aligned the render:
//   remover->ProcessCaptureBlock(echo_path_change, capture_saturated, external_delay,
//                                render_buffer->AlignedRender(), linear_output_or_null,
//                                &capture_block);
//   vrtc::ovelo::EchoMetrics metrics;
//   remover->ReportMetrics(&metrics);
//
// `config` must have passed ValidateEchoCanceller3Config. Only the thread
// that runs the block processor calls it; nothing is allocated per block.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_

#include <cstddef>
#include <memory>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {
namespace ovelo {

class EchoRemover {
 public:
  // `sample_rate_hz`: the full-band rate (16, 32 or 48 kHz).
  static std::unique_ptr<EchoRemover> Create(const EchoCanceller3Config& config,
                                             int sample_rate_hz, size_t num_render_channels,
                                             size_t num_capture_channels);
  virtual ~EchoRemover() = default;

  // Fills the ERL and ERLE in dB; the block processor fills the delay.
  virtual void ReportMetrics(EchoMetrics* metrics) const = 0;
  // `capture`: every band and capture channel, overwritten with the
  // echo-free signal. `linear_output`, when given, receives the linear
  // stage's output in band 0 of each channel.
  virtual void ProcessCaptureBlock(const EchoPathChange& echo_path_change,
                                   bool capture_saturated,
                                   const absl::optional<EchoDelayEstimate>& external_delay,
                                   const RenderHistoryView& render_buffer,
                                   Aec3Block* linear_output, Aec3Block* capture) = 0;
  // Stored; no processing step reads it.
  virtual void SetEchoLeakageDetected(bool leakage_detected) = 0;
  // While false the capture block is left as it is (no residual echo
  // estimate, gain or suppression).
  virtual void SetCaptureOutputUsed(bool capture_output_used) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_
