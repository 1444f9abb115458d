// vrtc::TransientSuppressor: removes keyboard clicks from the capture
// signal while the user types.
//
// Key presses reported by the audio device switch detection on; sustained
// typing (two presses within about a second) switches suppression on; four
// seconds without a press switch both off. While detecting, every channel
// runs through a windowed FFT one analysis window late; while suppressing,
// spectral peaks above a running spectral mean are pulled back toward it in
// proportion to the transient detector's likelihood. Otherwise the output
// is the input delayed by the analysis window minus one chunk.
//
//   vrtc::TransientSuppressor ts;
//   ts.Initialize(48000, 16000, /*num_channels=*/1);
//   ts.Suppress(data, 480, 1, detection, 160, nullptr, 0,
//               voice_probability, key_pressed);   // 0, or -1 on bad input
#ifndef MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_
#define MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/transient/transient_detector.h"
#include "rtc_base/system/library_namespace.h"

// Both shared libraries build this source. The engine's own suppressor
// interface already takes the name vrtc::ovelo::TransientSuppressor, so the
// engine's copy of this class lives one namespace further down and serves as
// the core behind that interface.
#if defined(NORVANE_OVELO_ENGINE)
#define NORVANE_TRANSIENT_CORE_NAMESPACE vrtc::ovelo::transient_core
#else
#define NORVANE_TRANSIENT_CORE_NAMESPACE vrtc
#endif

namespace NORVANE_TRANSIENT_CORE_NAMESPACE {

class TransientSuppressor {
 public:
  TransientSuppressor();
  ~TransientSuppressor();
  TransientSuppressor(const TransientSuppressor&) = delete;
  TransientSuppressor& operator=(const TransientSuppressor&) = delete;

  // Rates 8000, 16000, 32000 or 48000 Hz and at least one channel; 0, else
  // -1 with nothing changed. Resets every buffer and flag.
  int Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels);

  // `data`: channel-major chunks, replaced by the delayed (and, while
  // suppressing, repaired) audio. `detection_data` may be null (the first
  // channel is used), as may `reference_data`. -1 for a length or channel
  // count other than the initialised ones, a voice probability outside
  // [0, 1], or a failed detection.
  int Suppress(float* data, size_t data_length, int num_channels, const float* detection_data,
               size_t detection_length, const float* reference_data, size_t reference_length,
               float voice_probability, bool key_pressed);

  // A chunk counts as unvoiced (so restoration may turn hard) when the
  // voice probability is below this; 0.02 by default. 0 never counts a
  // chunk as unvoiced, keeping restoration soft.
  void set_unvoiced_below(float probability) { unvoiced_below_ = probability; }

  bool detection_enabled() const { return detection_enabled_; }
  bool suppression_enabled() const { return suppression_enabled_; }
  // The smoothed detector value of the last analysed chunk.
  float detection_result() const { return detection_result_; }
  size_t analysis_length() const { return analysis_length_; }
  size_t buffer_delay() const { return buffer_delay_; }

 private:
  void Suppress(float* in_ptr, float* spectral_mean, float* out_ptr);
  void UpdateKeypress(bool key_pressed);
  void UpdateRestoration(float voice_probability);
  void UpdateBuffers(const float* data);
  void HardRestoration(float* spectral_mean);
  void SoftRestoration(float* spectral_mean);

  std::unique_ptr<TransientDetector> detector_;
  size_t data_length_ = 0;
  size_t detection_length_ = 0;
  size_t analysis_length_ = 0;
  size_t buffer_delay_ = 0;
  size_t complex_analysis_length_ = 0;
  int num_channels_ = 0;
  std::vector<float> in_buffer_;
  std::vector<float> detection_buffer_;
  std::vector<float> out_buffer_;
  std::vector<size_t> ip_;
  std::vector<float> wfft_;
  std::vector<float> spectral_mean_;
  std::vector<float> fft_buffer_;
  std::vector<float> magnitudes_;
  std::vector<float> window_;
  std::vector<float> mean_factor_;
  float detection_result_ = 0.f;
  int keypress_counter_ = 0;
  int chunks_since_keypress_ = 0;
  bool detection_enabled_ = false;
  bool suppression_enabled_ = false;
  bool use_hard_restoration_ = false;
  int chunks_since_voice_change_ = 0;
  uint32_t seed_ = 182;
  bool using_reference_ = false;
  float unvoiced_below_ = 0.02f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_
