// vrtc::ovelo::TransparentMode: the echo canceller's detector for a capture
// signal that carries no echo. When it is active the residual echo estimate,
// and with it the suppression, is made tiny.
//
// The factory picks, from the configuration and field trials, no detector
// (bounded ERL or the kill switch), the two-state hidden Markov model driven
// by coarse-filter convergence ("VRTC-Aec3TransparentModeHmm"), or the
// shared rule on convergence, divergence and render counters.
//
//   std::unique_ptr<vrtc::ovelo::TransparentMode> mode =
//       vrtc::ovelo::TransparentMode::Create(config);
//   if (mode) {
//     mode->Update(delay_blocks, any_consistent, any_converged, any_coarse_converged,
//                  all_diverged, active_render, saturated_capture);   // per block
//     transparent = mode->IsActive();
//   }
//
// Capture thread only.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TRANSPARENT_MODE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TRANSPARENT_MODE_H_

#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/legacy_transparency_detector.h"

namespace vrtc {
namespace ovelo {

class TransparentMode {
 public:
  // Null when transparent mode is disabled; logs which detector it chose.
  static std::unique_ptr<TransparentMode> Create(const EchoCanceller3Config& config);

  virtual ~TransparentMode() = default;
  virtual bool IsActive() const = 0;
  virtual void Reset() = 0;
  virtual void Update(int filter_delay_blocks, bool any_filter_consistent,
                      bool any_filter_converged, bool any_coarse_filter_converged,
                      bool all_filters_diverged, bool active_render, bool saturated_capture) = 0;
};

// A hidden Markov model with a normal and a transparent state, observing
// whether any coarse filter converged while the render is active.
class TransparentModeImpl : public TransparentMode {
 public:
  bool IsActive() const override { return transparency_activated_; }
  void Reset() override;
  void Update(int filter_delay_blocks, bool any_filter_consistent, bool any_filter_converged,
              bool any_coarse_filter_converged, bool all_filters_diverged, bool active_render,
              bool saturated_capture) override;
  float TransparentProbability() const { return prob_transparent_state_; }
  // The decision after a probability update: on above 0.95, off below 0.5,
  // else as it was.
  static bool NextActivation(float prob_transparent_state, bool activated);

 private:
  bool transparency_activated_ = false;
  float prob_transparent_state_ = 0.f;
};

// The shared counter rule (legacy_transparency_detector.h).
class LegacyTransparentModeImpl : public TransparentMode {
 public:
  explicit LegacyTransparentModeImpl(const EchoCanceller3Config& config);
  bool IsActive() const override { return detector_.IsActive(); }
  void Reset() override { detector_.Reset(); }
  void Update(int filter_delay_blocks, bool any_filter_consistent, bool any_filter_converged,
              bool any_coarse_filter_converged, bool all_filters_diverged, bool active_render,
              bool saturated_capture) override;

 private:
  LegacyTransparencyDetector detector_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TRANSPARENT_MODE_H_
