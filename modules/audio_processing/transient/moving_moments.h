// vrtc::MovingMoments: the mean and the mean square of the last `length`
// values of a stream, updated value by value.
//
//   vrtc::MovingMoments moments(10);
//   moments.CalculateMoments(in, n, first, second);   // n outputs each
#ifndef MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_
#define MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_

#include <cstddef>
#include <vector>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class MovingMoments {
 public:
  // `length` > 0 (fatal check); the window starts full of zeros.
  explicit MovingMoments(size_t length);
  void CalculateMoments(const float* in, size_t in_length, float* first, float* second);

 private:
  const size_t length_;
  std::vector<float> queue_;
  size_t oldest_ = 0;
  float sum_ = 0.f;
  float sum_of_squares_ = 0.f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TRANSIENT_MOVING_MOMENTS_H_
