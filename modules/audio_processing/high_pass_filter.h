// Removes DC and low-frequency rumble from captured audio before the other
// processing steps: one fixed second-order section per channel, whose corner
// follows the rate of the filtered band (about 100 Hz at 16 kHz, 50 Hz at
// 8 kHz).
//
//   vrtc::HighPassFilter filter(/*num_channels=*/2);
//   filter.Process(&channels);   // each channel's samples, in place
//
// The audio buffer of the processing module hands in band 0 of each channel.
#ifndef MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_
#define MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "modules/audio_processing/utility/biquad_cascade.h"
#include "rtc_base/array_view.h"

namespace vrtc {

class HighPassFilter {
 public:
  explicit HighPassFilter(size_t num_channels);
  ~HighPassFilter();
  HighPassFilter(const HighPassFilter&) = delete;
  HighPassFilter& operator=(const HighPassFilter&) = delete;

  // Filters each vector in place with its channel's filter; at most
  // num_channels() vectors.
  void Process(std::vector<std::vector<float>>* channels);
  // Filters `samples` in place with the filter of `channel`.
  void Process(size_t channel, rtc::ArrayView<float> samples);

  size_t num_channels() const { return filters_.size(); }

 private:
  std::vector<std::unique_ptr<BiquadCascade>> filters_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_HIGH_PASS_FILTER_H_
