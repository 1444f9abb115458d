// The mean of a power spectrum over the last n blocks (the current one and
// the n - 1 before it), from a ring of the previous n - 1 spectra sized at
// construction; n = 1 passes the spectrum through.
//
//   vrtc::SpectrumAverager averager(/*num_blocks=*/2);
//   std::array<float, 65> smoothed;
//   averager.Average(nearend_power, &smoothed);
//
// Capture thread only. Both libraries build this file (the engine into its
// own namespace, see rtc_base/system/library_namespace.h).
#ifndef MODULES_AUDIO_PROCESSING_AEC3_POWER_MOVING_AVERAGE_H_
#define MODULES_AUDIO_PROCESSING_AEC3_POWER_MOVING_AVERAGE_H_

#include <array>
#include <cstddef>
#include <vector>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Mean of the current spectrum and the n - 1 before it.
class SpectrumAverager {
 public:
  explicit SpectrumAverager(size_t num_blocks);
  void Average(const std::array<float, kFftLengthBy2Plus1>& current,
               std::array<float, kFftLengthBy2Plus1>* average);

 private:
  const float scaling_;
  std::vector<std::array<float, kFftLengthBy2Plus1>> memory_;
  size_t write_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_POWER_MOVING_AVERAGE_H_
