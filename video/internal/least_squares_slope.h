// The least-squares slope of a series against its index 0, 1, 2, ...: the
// trend detector of the limited lip-sync variant.
#ifndef VIDEO_INTERNAL_LEAST_SQUARES_SLOPE_H_
#define VIDEO_INTERNAL_LEAST_SQUARES_SLOPE_H_

#include "absl/types/optional.h"

namespace vrtc {
namespace stream_synchronization_internal {

// (n Sxy - Sx Sy) / (n Sxx - Sx^2); empty when the denominator is 0 (fewer
// than two samples).
template <typename Container>
absl::optional<double> LeastSquaresSlope(const Container& samples) {
  const double n = static_cast<double>(samples.size());
  double sum_x = 0, sum_y = 0, sum_xy = 0, sum_xx = 0;
  double x = 0;
  for (const auto& sample : samples) {
    const double y = static_cast<double>(sample);
    sum_x += x;
    sum_y += y;
    sum_xy += x * y;
    sum_xx += x * x;
    x += 1;
  }
  const double denominator = n * sum_xx - sum_x * sum_x;
  if (denominator == 0.0) return absl::nullopt;
  return (n * sum_xy - sum_x * sum_y) / denominator;
}

}  // namespace stream_synchronization_internal
}  // namespace vrtc

#endif  // VIDEO_INTERNAL_LEAST_SQUARES_SLOPE_H_
