/*
 * Averages the current power spectrum with the n - 1 stored before it, then records it in a ring.
 */
#include "modules/audio_processing/aec3/power_moving_average.h"

#include <array>

namespace NORVANE_NAMESPACE(vrtc) {

SpectrumAverager::SpectrumAverager(size_t num_blocks)
    : scaling_(1.f / static_cast<float>(num_blocks)),
      memory_(num_blocks > 1 ? num_blocks - 1 : 0, std::array<float, kFftLengthBy2Plus1>{}) {}

void SpectrumAverager::Average(const std::array<float, kFftLengthBy2Plus1>& current,
                               std::array<float, kFftLengthBy2Plus1>* average) {
  *average = current;
  for (const std::array<float, kFftLengthBy2Plus1>& m : memory_) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      (*average)[k] += m[k];
  }
  for (float& v : *average)
    v *= scaling_;
  // Zeros from construction count until the ring fills: with n = 2 the first output is current /
  // 2.
  if (!memory_.empty()) {
    memory_[write_] = current;
    write_ = write_ + 1 < memory_.size() ? write_ + 1 : 0;
  }
}

}  // namespace vrtc
