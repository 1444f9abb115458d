/*
 * Blends each sample into the filtered value with weight 1 - alpha^exp, starts from the first
 * sample as is, and caps the result at max_ when a cap was given.
 */
#include "rtc_base/numerics/exp_filter.h"

#include <cmath>

namespace rtc {

constexpr float ExponentialFilter::kValueUndefined;

float ExponentialFilter::Apply(float exp, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else if (exp == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    // For alpha 0.9 and exp 2, the weight on the old value is 0.81.
    float alpha = std::pow(alpha_, exp);
    filtered_ = alpha * filtered_ + (1 - alpha) * sample;
  }
  if (max_ != kValueUndefined && filtered_ > max_)
    filtered_ = max_;
  return filtered_;
}

}  // namespace rtc
