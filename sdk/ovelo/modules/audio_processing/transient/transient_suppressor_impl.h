// The engine's key-click suppressor: the interface the capture pipeline
// holds, its implementation over the shared suppressor core, and the line
// that delays the voice probability by the core's analysis overlap.
//
// The core pulls spectral peaks of typing clicks back to the running
// spectral mean once the application reports key presses; its output is one
// overlap late, so the voice probability handed on downstream must be too.
//
//   std::unique_ptr<vrtc::ovelo::TransientSuppressor> ts =
//       vrtc::ovelo::CreateTransientSuppressor(
//           /*disabled_by_override=*/false,
//           vrtc::ovelo::TransientSuppressor::VadMode::kRnnVad,
//           48000, 16000, /*num_channels=*/1);
//   float p = ts->Suppress(data, 480, 1, detection, 160, nullptr, 0,
//                          voice_probability, key_pressed);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_IMPL_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_IMPL_H_

#include <cstddef>
#include <memory>

#include "modules/audio_processing/transient/transient_suppressor.h"

namespace vrtc {
namespace ovelo {

class TransientSuppressor {
 public:
  enum class VadMode {
    // The pipeline's own voice probability: unvoiced below 0.02.
    kDefault = 0,
    // The neural detector's probability: unvoiced below 0.7.
    kRnnVad = 1,
    // No probability at all: never unvoiced, so restoration stays soft.
    kNoVad = 2,
  };

  virtual ~TransientSuppressor() = default;

  // Rates 8000, 16000, 32000 or 48000 Hz; any other rate keeps the previous
  // state.
  virtual void Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels) = 0;

  // Replaces `data` (channel-major) by its repaired copy one overlap late and
  // returns the voice probability delayed alike. On arguments that do not
  // match the initialised ones, a probability outside [0, 1] or a failed
  // detection, the audio stays untouched and `voice_probability` comes back
  // undelayed.
  virtual float Suppress(float* data, size_t data_length, int num_channels,
                         const float* detection_data, size_t detection_length,
                         const float* reference_data, size_t reference_length,
                         float voice_probability, bool key_pressed) = 0;
};

// Null when `disabled_by_override` (the creation override of the trial
// text) is set.
std::unique_ptr<TransientSuppressor> CreateTransientSuppressor(
    bool disabled_by_override, TransientSuppressor::VadMode vad_mode, int sample_rate_hz,
    int detection_rate_hz, int num_channels);

// Delays a once-per-chunk value by a number of samples, interpolating
// linearly between the chunk values around the delayed instant (delays of up
// to two chunks).
class ProbabilityDelayLine {
 public:
  ProbabilityDelayLine() = default;
  // The rate must be a multiple of 100 Hz (fatal check).
  void Initialize(int delay_samples, int sample_rate_hz);
  float Delay(float probability);

 private:
  float weights_[3] = {0.f, 0.f, 1.f};
  float history_[2] = {0.f, 0.f};
};

class TransientSuppressorImpl : public TransientSuppressor {
 public:
  TransientSuppressorImpl(VadMode vad_mode, int sample_rate_hz, int detection_rate_hz,
                          int num_channels);
  ~TransientSuppressorImpl() override;
  TransientSuppressorImpl(const TransientSuppressorImpl&) = delete;
  TransientSuppressorImpl& operator=(const TransientSuppressorImpl&) = delete;

  void Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels) override;
  float Suppress(float* data, size_t data_length, int num_channels, const float* detection_data,
                 size_t detection_length, const float* reference_data, size_t reference_length,
                 float voice_probability, bool key_pressed) override;

  // For tests.
  const transient_core::TransientSuppressor& core() const { return core_; }

 private:
  const VadMode vad_mode_;
  ProbabilityDelayLine probability_delay_;
  transient_core::TransientSuppressor core_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_IMPL_H_
