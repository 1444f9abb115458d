/*
 * Keeps a circular window of the last length inputs with a running sum and sum of squares, and
 * after each input emits the window's mean and mean square.
 */
#include "modules/audio_processing/transient/moving_moments.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

MovingMoments::MovingMoments(size_t length) : length_(length), queue_(length, 0.f) {
  RTC_CHECK_GT(length, 0u);
}

void MovingMoments::CalculateMoments(const float* in, size_t in_length, float* first,
                                     float* second) {
  for (size_t i = 0; i < in_length; ++i) {
    const float old = queue_[oldest_];
    queue_[oldest_] = in[i];
    oldest_ = (oldest_ + 1) % length_;
    // Adding the new value and dropping the overwritten one keeps sum_ over exactly the window.
    sum_ += in[i] - old;
    sum_of_squares_ += in[i] * in[i] - old * old;
    first[i] = sum_ / length_;
    // The running sums can dip below zero by rounding.
    second[i] = std::max(0.f, sum_of_squares_ / length_);
  }
}

}  // namespace vrtc
