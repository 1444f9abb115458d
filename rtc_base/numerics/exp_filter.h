// Exponential smoothing with an optional cap.
//
//   rtc::ExponentialFilter loss(0.9f);
//   float smoothed = loss.Apply(1.0f, sample);
#ifndef RTC_BASE_NUMERICS_EXP_FILTER_H_
#define RTC_BASE_NUMERICS_EXP_FILTER_H_

namespace rtc {

class ExponentialFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExponentialFilter(float alpha, float max = kValueUndefined)
      : alpha_(alpha), filtered_(kValueUndefined), max_(max) {}

  // Resets the filter to no value with a new smoothing factor.
  void Reset(float alpha) {
    alpha_ = alpha;
    filtered_ = kValueUndefined;
  }
  // `exp` scales the smoothing for irregular sample spacing (alpha^exp).
  float Apply(float exp, float sample);
  float filtered() const { return filtered_; }
  void UpdateBase(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float filtered_;
  const float max_;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_EXP_FILTER_H_
