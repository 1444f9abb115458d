// A pole-zero (IIR) filter of order up to 24 that takes int16 input and keeps
// its input and output history from one call to the next, so a signal can be
// filtered in chunks of any length.
//
//   auto hpf = vrtc::PoleZeroFilter::Create(b, 2, a, 2);
//   float out[160];
//   hpf->Filter(in160, 160, out);
#ifndef MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_
#define MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class PoleZeroFilter {
 public:
  static constexpr size_t kMaxFilterOrder = 24;

  // Null when an order exceeds kMaxFilterOrder, a pointer is null or
  // denominator[0] is 0. Both coefficient sets are normalised by
  // denominator[0].
  static std::unique_ptr<PoleZeroFilter> Create(const float* numerator_coefficients,
                                                size_t order_numerator,
                                                const float* denominator_coefficients,
                                                size_t order_denominator);

  // Filters `num_input_samples` of `in` into `output`; 0, or -1 for a null
  // pointer.
  int Filter(const int16_t* in, size_t num_input_samples, float* output);

 private:
  PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                 const float* denominator_coefficients, size_t order_denominator);

  int16_t past_input_[kMaxFilterOrder * 2] = {};
  float past_output_[kMaxFilterOrder * 2] = {};
  float numerator_coefficients_[kMaxFilterOrder + 1] = {};
  float denominator_coefficients_[kMaxFilterOrder + 1] = {};
  size_t order_numerator_;
  size_t order_denominator_;
  size_t highest_order_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_
