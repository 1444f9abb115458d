// Removes the echo from one 64-sample capture block once the render history
// is aligned: the subtractor's linear stage, the echo state, the residual
// echo estimate, comfort noise and the suppression gains, in that order.
//
//   auto remover = vrtc::EchoRemover::Create(settings, 16000, /*render=*/1, /*capture=*/1);
//   remover->ProcessCaptureBlock(change, saturated, delay, history, &capture_block);
//   vrtc::EchoMetrics metrics;
//   remover->FillMetrics(&metrics);
//
// Capture thread only.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_
#define MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_

#include <cstddef>
#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "modules/audio_processing/include/echo_control.h"

namespace vrtc {

// Echo return loss and enhancement in dB, delay in ms.
using EchoMetrics = EchoControl::Metrics;

class EchoRemover {
 public:
  static std::unique_ptr<EchoRemover> Create(const Aec3Settings& settings, int sample_rate_hz,
                                             size_t num_render_channels,
                                             size_t num_capture_channels);
  virtual ~EchoRemover() = default;

  virtual void FillMetrics(EchoMetrics* metrics) const = 0;
  // Processes every band of `capture` ([band][channel][64]) in place.
  virtual void ProcessCaptureBlock(const EchoPathChange& change, bool capture_saturated,
                                   const absl::optional<EchoDelayEstimate>& delay_estimate,
                                   const RenderHistoryView& history, Aec3Block* capture) = 0;
  virtual void SetEchoLeakageDetected(bool leakage_detected) = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_ECHO_REMOVER_H_
