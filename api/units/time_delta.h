// A signed length of time in microseconds, with two infinities.
//
// The largest 64-bit value stands for plus infinity and the smallest for minus
// infinity, so "never" and "always overdue" fit the same type as real delays.
// Arithmetic keeps infinities infinite; finite results are plain integer
// arithmetic.
//
//   vrtc::TimeDelta delay = vrtc::TimeDelta::Millis(100);
//   delay = delay - vrtc::TimeDelta::Micros(30000);  // 70 ms
//   RTC_LOG(LS_INFO) << "next run in " << delay;      // "70 ms"
//   if (delay.IsPlusInfinity()) { ... stopped ... }
#ifndef API_UNITS_TIME_DELTA_H_
#define API_UNITS_TIME_DELTA_H_

#include <stdint.h>

#include <limits>
#include <string>

namespace vrtc {

namespace units_internal {
constexpr int64_t kPlusInfinityVal = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinusInfinityVal = std::numeric_limits<int64_t>::min();

// Rounds a / b half away from zero; b > 0.
constexpr int64_t DivideRoundToNearest(int64_t a, int64_t b) {
  return a >= 0 ? (a + b / 2) / b : (a - b / 2) / b;
}
}  // namespace units_internal

// a - b where the largest value is plus infinity and the smallest is minus
// infinity: an infinite left side or a minus-infinite right side gives plus
// infinity, the reverse gives minus infinity, anything else the difference.
constexpr int64_t SubtractWithInfinity(int64_t a, int64_t b) {
  if (a == units_internal::kPlusInfinityVal || b == units_internal::kMinusInfinityVal) {
    return units_internal::kPlusInfinityVal;
  }
  if (a == units_internal::kMinusInfinityVal || b == units_internal::kPlusInfinityVal) {
    return units_internal::kMinusInfinityVal;
  }
  return a - b;
}

// a + b with the same infinities; plus infinity wins over minus infinity.
constexpr int64_t AddWithInfinity(int64_t a, int64_t b) {
  if (a == units_internal::kPlusInfinityVal || b == units_internal::kPlusInfinityVal) {
    return units_internal::kPlusInfinityVal;
  }
  if (a == units_internal::kMinusInfinityVal || b == units_internal::kMinusInfinityVal) {
    return units_internal::kMinusInfinityVal;
  }
  return a + b;
}

class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  static constexpr TimeDelta Zero() { return TimeDelta(0); }
  static constexpr TimeDelta PlusInfinity() {
    return TimeDelta(units_internal::kPlusInfinityVal);
  }
  static constexpr TimeDelta MinusInfinity() {
    return TimeDelta(units_internal::kMinusInfinityVal);
  }
  static constexpr TimeDelta Micros(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta Millis(int64_t ms) { return TimeDelta(ms * 1000); }
  static constexpr TimeDelta Seconds(int64_t s) { return TimeDelta(s * 1000000); }

  // The raw count; infinities read as the extreme 64-bit values.
  constexpr int64_t us() const { return us_; }
  // Rounded half away from zero; infinities stay the extreme values.
  constexpr int64_t ms() const {
    return IsFinite() ? units_internal::DivideRoundToNearest(us_, 1000) : us_;
  }
  constexpr int64_t seconds() const {
    return IsFinite() ? units_internal::DivideRoundToNearest(us_, 1000000) : us_;
  }

  constexpr bool IsZero() const { return us_ == 0; }
  constexpr bool IsPlusInfinity() const { return us_ == units_internal::kPlusInfinityVal; }
  constexpr bool IsMinusInfinity() const { return us_ == units_internal::kMinusInfinityVal; }
  constexpr bool IsFinite() const { return !IsPlusInfinity() && !IsMinusInfinity(); }

  constexpr TimeDelta operator+(TimeDelta other) const {
    return TimeDelta(AddWithInfinity(us_, other.us_));
  }
  constexpr TimeDelta operator-(TimeDelta other) const {
    return TimeDelta(SubtractWithInfinity(us_, other.us_));
  }
  constexpr TimeDelta operator-() const {
    return IsPlusInfinity()    ? MinusInfinity()
           : IsMinusInfinity() ? PlusInfinity()
                               : TimeDelta(-us_);
  }
  TimeDelta& operator+=(TimeDelta other) { return *this = *this + other; }
  TimeDelta& operator-=(TimeDelta other) { return *this = *this - other; }
  // Scaling is meant for finite values.
  constexpr TimeDelta operator*(int64_t factor) const { return TimeDelta(us_ * factor); }
  constexpr TimeDelta operator/(int64_t divisor) const { return TimeDelta(us_ / divisor); }

  constexpr bool operator==(TimeDelta other) const { return us_ == other.us_; }
  constexpr bool operator!=(TimeDelta other) const { return us_ != other.us_; }
  constexpr bool operator<(TimeDelta other) const { return us_ < other.us_; }
  constexpr bool operator<=(TimeDelta other) const { return us_ <= other.us_; }
  constexpr bool operator>(TimeDelta other) const { return us_ > other.us_; }
  constexpr bool operator>=(TimeDelta other) const { return us_ >= other.us_; }

  // The text of TimeDeltaToString, so log statements can stream the value.
  std::string ToString() const;

 private:
  explicit constexpr TimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// "+inf ms" / "-inf ms"; "0 us"; microseconds with " us" when the value is
// not a whole number of milliseconds; otherwise whole seconds with " s" or
// milliseconds with " ms".
std::string TimeDeltaToString(TimeDelta value);

}  // namespace vrtc

#endif  // API_UNITS_TIME_DELTA_H_
