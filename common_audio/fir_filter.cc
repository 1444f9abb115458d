/*
 * Runs a float FIR filter over a sliding buffer. The constructor stores the taps reversed and
 * zero-padded. Each Filter call appends its input after the kept history, takes one four-lane dot
 * product per output sample, then shifts the newest history to the front.
 */
#include "common_audio/fir_filter.h"

#include <cstring>

#include "common_audio/internal/four_lane_dot.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Taps round up to a multiple of four: (7 + 3) & ~3 = 8, so 7 taps give one leading zero tap and a
// 7-sample history.
FIRFilterNEON::FIRFilterNEON(const float* coefficients, size_t coefficients_length,
                             size_t max_input_length)
    : padded_length_((coefficients_length + 3) & ~static_cast<size_t>(3)),
      state_length_(padded_length_ - 1),
      max_input_length_(max_input_length),
      coefficients_(AlignedMalloc<float>(sizeof(float) * padded_length_, 16)),
      state_(AlignedMalloc<float>(sizeof(float) * (state_length_ + max_input_length_), 16)) {
  RTC_CHECK(coefficients_length > 0);
  const size_t padding = padded_length_ - coefficients_length;
  memset(coefficients_.get(), 0, sizeof(float) * padded_length_);
  // Reversed so that the newest sample, at the end of each window, meets coefficients[0].
  for (size_t i = 0; i < coefficients_length; ++i)
    coefficients_[padding + i] = coefficients[coefficients_length - 1 - i];
  memset(state_.get(), 0, sizeof(float) * (state_length_ + max_input_length_));
}

FIRFilterNEON::~FIRFilterNEON() = default;

void FIRFilterNEON::Filter(const float* in, size_t length, float* out) {
  // More would write past the state buffer.
  RTC_CHECK(length <= max_input_length_);
  memcpy(&state_[state_length_], in, length * sizeof(float));
  // Output i is the dot product of the window state_[i .. i + padded_length_ - 1] with the padded
  // taps.
  for (size_t i = 0; i < length; ++i)
    out[i] = internal::FourLaneDotSse2(&state_[i], coefficients_.get(), padded_length_);
  // Keeps the last state_length_ samples for the next call.
  memmove(state_.get(), &state_[length], state_length_ * sizeof(float));
}

}  // namespace vrtc
