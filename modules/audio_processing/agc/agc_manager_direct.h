// The experimental analog gain control: steers the platform microphone
// volume (0..255) and the legacy digital gain control's compression from the
// measured loudness of near-end speech, and backs the volume off when the
// capture clips. Built by the processing module only where experimental gain
// control is switched on.
//
//   vrtc::AgcManagerDirect manager(gain_control, volume_callbacks,
//                                  /*startup_min_level=*/0, /*clipped_level_min=*/70,
//                                  false, false);
//   manager.Initialize();
//   // every 10 ms, on the capture thread:
//   manager.AnalyzeClipping(full_band, channels, samples_per_channel);
//   manager.ProcessCapture(mono, samples, rate);
#ifndef MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
#define MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/gain_control.h"

namespace vrtc {

// A field trial's value by name (empty when unset).
using AgcTrialLookup = std::function<std::string(const std::string&)>;
// Reads the process's trial store.
AgcTrialLookup DefaultAgcTrialLookup();

class AgcManagerDirect {
 public:
  static constexpr int kMaxMicLevel = 255;
  static constexpr int kDefaultMinMicLevel = 12;
  static constexpr int kClippedWaitFrames = 300;

  AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks, int startup_min_level,
                   int clipped_level_min, bool use_agc2_level_estimation,
                   bool disable_digital_adaptive,
                   const AgcTrialLookup& trial_lookup = DefaultAgcTrialLookup());
  // With a given level analyser.
  AgcManagerDirect(std::unique_ptr<Agc> agc, GainControl* gctrl,
                   VolumeCallbacks* volume_callbacks, int startup_min_level,
                   int clipped_level_min, bool disable_digital_adaptive,
                   const AgcTrialLookup& trial_lookup = DefaultAgcTrialLookup());
  ~AgcManagerDirect();
  AgcManagerDirect(const AgcManagerDirect&) = delete;
  AgcManagerDirect& operator=(const AgcManagerDirect&) = delete;

  // Resets the gains and configures the digital gain control; 0, or -1 at
  // its first refusal.
  int Initialize();
  // Clipping analysis of the full-band capture (int16-range floats, channels
  // one after another); analysed samples are left rounded to int16.
  void AnalyzeClipping(float* audio, int num_channels, size_t samples_per_channel);
  // The gain update on 10 ms of mono capture.
  void ProcessCapture(const float* audio, size_t length, int sample_rate_hz);
  void SetCaptureMuted(bool muted);

  float voice_probability() const { return agc_->VoiceProbability(); }
  int level() const { return level_; }
  int max_level() const { return max_level_; }
  int min_mic_level() const { return min_mic_level_; }
  int startup_min_level() const { return startup_min_level_; }
  int target_compression() const { return target_compression_; }
  int compression() const { return compression_; }
  int max_compression_gain() const { return max_compression_gain_; }
  int frames_since_clipped() const { return frames_since_clipped_; }
  bool capture_muted() const { return capture_muted_; }

 private:
  void SetLevel(int new_level);
  void SetMaxLevel(int level);
  int CheckVolumeAndReset();
  void UpdateGain();
  void UpdateCompressor();

  std::unique_ptr<Agc> agc_;
  GainControl* gctrl_;
  VolumeCallbacks* volume_callbacks_;
  int frames_since_clipped_ = kClippedWaitFrames;
  int level_ = 0;
  int max_level_ = kMaxMicLevel;
  int max_compression_gain_;
  int target_compression_;
  int compression_;
  float compression_accumulator_;
  bool capture_muted_ = false;
  bool check_volume_on_next_process_ = true;
  bool startup_ = true;
  int min_mic_level_;
  bool disable_digital_adaptive_;
  int startup_min_level_;
  int clipped_level_min_;
  int calls_since_last_gain_log_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
