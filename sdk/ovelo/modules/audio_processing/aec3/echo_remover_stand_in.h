// STAND-IN until the engine's echo remover is merged: vrtc::ovelo::EchoRemover,
// the per-block stage that removes the echo from one 64-sample capture block
// once the render history is aligned with it. This header declares the
// interface the block processor drives; the real remover replaces this file
// (and `echo_remover_stand_in.cc`) with `echo_remover.h` and its library.
//
// The creator here returns a pass-through remover: the capture block leaves
// unchanged, the linear output is the capture's lowest band (nothing
// subtracted) and the metrics stay at zero. It exists so that the canceller's
// front end, block processor and factory link and run end to end before the
// remover lands; it cancels no echo.
//
//   auto remover = vrtc::ovelo::EchoRemover::Create(config, 16000, 1, 1);
//   remover->ProcessCaptureBlock(change, saturated, delay, aligned_render,
//                                /*linear_output=*/nullptr, &capture_block);
//   vrtc::ovelo::EchoMetrics metrics;
//   remover->ReportMetrics(&metrics);   // fills erl_db and erle_db
//
// Capture thread only.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_STAND_IN_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_STAND_IN_H_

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
  static std::unique_ptr<EchoRemover> Create(const EchoCanceller3Config& config,
                                             int sample_rate_hz, size_t num_render_channels,
                                             size_t num_capture_channels);
  virtual ~EchoRemover() = default;

  // Fills `erl_db` and `erle_db`; the caller fills the delay.
  virtual void ReportMetrics(EchoMetrics* metrics) const = 0;
  // `capture`: every band and capture channel, processed in place.
  // `linear_output` (1 band x capture channels), when given, receives the
  // linear filter's output. `external_delay` is the delay controller's last
  // estimate (none with an external delay estimator).
  virtual void ProcessCaptureBlock(const EchoPathChange& echo_path_change,
                                   bool capture_signal_saturation,
                                   const absl::optional<EchoDelayEstimate>& external_delay,
                                   const RenderHistoryView& aligned_render,
                                   Aec3Block* linear_output, Aec3Block* capture) = 0;
  virtual void SetEchoLeakageDetected(bool leakage_detected) = 0;
  // False while nobody uses the capture output: the block may stay as it is.
  virtual void SetCaptureOutputUsed(bool capture_output_used) = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_STAND_IN_H_
