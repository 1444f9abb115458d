// A point in time in microseconds of some clock, with two infinities.
//
// Like vrtc::TimeDelta the largest 64-bit value is plus infinity ("never")
// and the smallest is minus infinity. Differences of two time stamps are
// durations; a time stamp plus a duration is a time stamp.
//
//   vrtc::Timestamp next = vrtc::Timestamp::Micros(rtc::MonotonicMicros());
//   next = next + vrtc::TimeDelta::Millis(100);
//   vrtc::TimeDelta late = now - next;
//   RTC_LOG(LS_INFO) << "due at " << next;   // e.g. "1234 ms" or "5 s"
#ifndef API_UNITS_TIMESTAMP_H_
#define API_UNITS_TIMESTAMP_H_

#include <stdint.h>

#include <string>

#include "api/units/time_delta.h"

namespace vrtc {

class Timestamp {
 public:
  constexpr Timestamp() = default;

  static constexpr Timestamp PlusInfinity() {
    return Timestamp(units_internal::kPlusInfinityVal);
  }
  static constexpr Timestamp MinusInfinity() {
    return Timestamp(units_internal::kMinusInfinityVal);
  }
  static constexpr Timestamp Micros(int64_t us) { return Timestamp(us); }
  static constexpr Timestamp Millis(int64_t ms) { return Timestamp(ms * 1000); }
  static constexpr Timestamp Seconds(int64_t s) { return Timestamp(s * 1000000); }

  constexpr int64_t us() const { return us_; }
  constexpr int64_t ms() const {
    return IsFinite() ? units_internal::DivideRoundToNearest(us_, 1000) : us_;
  }

  constexpr bool IsPlusInfinity() const { return us_ == units_internal::kPlusInfinityVal; }
  constexpr bool IsMinusInfinity() const { return us_ == units_internal::kMinusInfinityVal; }
  constexpr bool IsFinite() const { return !IsPlusInfinity() && !IsMinusInfinity(); }

  constexpr TimeDelta operator-(Timestamp other) const {
    return TimeDelta::Micros(SubtractWithInfinity(us_, other.us_));
  }
  constexpr Timestamp operator+(TimeDelta delta) const {
    return Timestamp(AddWithInfinity(us_, delta.us()));
  }
  constexpr Timestamp operator-(TimeDelta delta) const {
    return Timestamp(SubtractWithInfinity(us_, delta.us()));
  }
  Timestamp& operator+=(TimeDelta delta) { return *this = *this + delta; }
  Timestamp& operator-=(TimeDelta delta) { return *this = *this - delta; }

  constexpr bool operator==(Timestamp other) const { return us_ == other.us_; }
  constexpr bool operator!=(Timestamp other) const { return us_ != other.us_; }
  constexpr bool operator<(Timestamp other) const { return us_ < other.us_; }
  constexpr bool operator<=(Timestamp other) const { return us_ <= other.us_; }
  constexpr bool operator>(Timestamp other) const { return us_ > other.us_; }
  constexpr bool operator>=(Timestamp other) const { return us_ >= other.us_; }

  // The text of TimestampToString, so log statements can stream the value.
  std::string ToString() const;

 private:
  explicit constexpr Timestamp(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// "+inf ms" / "-inf ms"; otherwise the value rounded to milliseconds with
// " ms", or whole seconds with " s" when those milliseconds are a whole
// number of seconds. Never microseconds.
std::string TimestampToString(Timestamp value);

}  // namespace vrtc

#endif  // API_UNITS_TIMESTAMP_H_
