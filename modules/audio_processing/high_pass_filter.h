// Removes DC and low-frequency rumble from captured audio before the other
// processing steps: one second-order Butterworth section per channel with its
// corner near 100 Hz.
//
//   vrtc::HighPassFilter filter(/*num_channels=*/2);
//   filter.Process(&channels);   // each channel's samples, in place
//
// The SDK's processing module hands in band 0 of each channel, always at
// 16 kHz, so by default the filter uses the 16 kHz coefficients (its corner
// moves with the rate it is run at: 50 Hz at 8 kHz). The audio engine also
// filters full-band 32 and 48 kHz signals and asks for the coefficients of
// that rate:
//
//   vrtc::HighPassFilter filter(2, vrtc::HighPassFilter::CoefficientsForRate(48000));
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_
#define MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "modules/audio_processing/utility/biquad_cascade.h"
#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class AudioBuffer;

class HighPassFilter {
 public:
  // Rows for 16, 32 and 48 kHz: 32000 and 48000 get their own, every other
  // rate the 16 kHz row.
  static BiquadCoefficients CoefficientsForRate(int sample_rate_hz);

  // With the 16 kHz row.
  explicit HighPassFilter(size_t num_channels);
  HighPassFilter(size_t num_channels, const BiquadCoefficients& coefficients);
  ~HighPassFilter();
  HighPassFilter(const HighPassFilter&) = delete;
  HighPassFilter& operator=(const HighPassFilter&) = delete;

  // Filters each vector in place with its channel's filter; at most
  // num_channels() vectors.
  void Process(std::vector<std::vector<float>>* channels);
  // Filters `samples` in place with the filter of `channel`.
  void Process(size_t channel, rtc::ArrayView<float> samples);
  // Filters band 0 of each channel in use (`use_split_band_data`) or the
  // full band; at most num_channels() channels.
  void Process(AudioBuffer* audio, bool use_split_band_data);

  size_t num_channels() const { return filters_.size(); }

 private:
  std::vector<std::unique_ptr<BiquadCascade>> filters_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_
