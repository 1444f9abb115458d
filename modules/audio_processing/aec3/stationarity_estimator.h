// Decides which render frequency bins carry only stationary noise, whose echo
// is not audible above the far end's own noise floor, and tracks that noise
// floor. EchoAudibilityTracker feeds it from the render history.
//
//   vrtc::EchoAudibilityTracker audibility(settings);
//   audibility.Update(history, reverb_spectrum, delay_blocks, delay_seen);
//   std::array<float, 65> scaling;
//   audibility.GetResidualEchoScaling(filter_had_time_to_converge, &scaling);
#ifndef MODULES_AUDIO_PROCESSING_AEC3_STATIONARITY_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_AEC3_STATIONARITY_ESTIMATOR_H_

#include <array>
#include <cstddef>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/render_history.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class RenderStationarityTracker {
 public:
  static constexpr int kHangoverBlocks = 12;
  static constexpr int kWindowLookBack = 12;  // the window is 13 spectra

  RenderStationarityTracker();

  void Reset();
  // One render spectrum (all channels) into the noise floor.
  void UpdateNoiseEstimator(const RenderSpectra& spectrum);
  // Stationarity over the 13 spectra ending `lookahead` ahead of `index`.
  void UpdateStationarityFlags(const RenderSpectrumRing& spectra,
                               rtc::ArrayView<const float> reverb_spectrum, int index,
                               int lookahead);
  bool IsBandStationary(size_t bin) const {
    return stationarity_flags_[bin] && hangovers_[bin] == 0;
  }
  bool IsBlockStationary() const;
  const std::array<float, kFftLengthBy2Plus1>& noise_spectrum() const { return noise_; }

 private:
  static float AveragePower(const RenderSpectra& spectrum, size_t bin);

  std::array<float, kFftLengthBy2Plus1> noise_;
  size_t block_counter_ = 0;
  std::array<int, kFftLengthBy2Plus1> hangovers_{};
  std::array<bool, kFftLengthBy2Plus1> stationarity_flags_{};
};

class EchoAudibilityTracker {
 public:
  // `full_ring_when_caught_up`: a render ring whose read position has met
  // its write position counts its whole length as look-ahead (else none).
  explicit EchoAudibilityTracker(const Aec3Settings& settings,
                                 bool full_ring_when_caught_up = false);

  // The noise floor learns from the render spectra once a render block of
  // real content (a sample of 10 or more) arrived before `external_delay_seen`
  // first was true; otherwise it never learns.
  void Update(const RenderHistoryView& history, rtc::ArrayView<const float> average_reverb,
              int delay_blocks, bool external_delay_seen);
  // 0 for stationary bins once the filter may have converged (or from the
  // start when so configured), else 1.
  void GetResidualEchoScaling(bool filter_has_had_time_to_converge,
                              std::array<float, kFftLengthBy2Plus1>* scaling) const;
  bool IsBlockStationary() const { return stationarity_.IsBlockStationary(); }
  const RenderStationarityTracker& stationarity() const { return stationarity_; }

 private:
  void UpdateRenderNoiseEstimator(const RenderHistoryView& history, bool delay_seen);
  bool IsRenderTooLow(const RenderBlockRing& blocks);

  absl::optional<int> render_spectrum_write_prev_;
  int render_block_write_prev_ = 0;
  const bool use_stationarity_at_init_;
  const bool full_ring_when_caught_up_;
  bool non_zero_render_seen_ = false;
  RenderStationarityTracker stationarity_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_STATIONARITY_ESTIMATOR_H_
