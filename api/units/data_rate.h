// A data rate in bits per second, with two infinities.
//
// Like vrtc::TimeDelta the largest 64-bit value stands for plus infinity and
// the smallest for minus infinity. Rates, sizes and durations combine the
// way their units do: size / duration is a rate, rate * duration a size,
// size / rate a duration.
//
//   vrtc::DataRate target = vrtc::DataRate::KilobitsPerSec(300);
//   vrtc::DataRate padded = target * 1.05;             // rounded to whole bps
//   vrtc::TimeDelta send_time = vrtc::DataSize::Bytes(1200) / target;  // 32 ms
//   RTC_LOG(LS_INFO) << "target " << target;           // "300 kbps"
#ifndef API_UNITS_DATA_RATE_H_
#define API_UNITS_DATA_RATE_H_

#include <stdint.h>

#include <cmath>
#include <string>

#include "api/units/data_size.h"
#include "api/units/time_delta.h"

namespace vrtc {

class DataRate {
 public:
  constexpr DataRate() = default;

  static constexpr DataRate Zero() { return DataRate(0); }
  static constexpr DataRate PlusInfinity() {
    return DataRate(units_internal::kPlusInfinityVal);
  }
  static constexpr DataRate MinusInfinity() {
    return DataRate(units_internal::kMinusInfinityVal);
  }
  static constexpr DataRate BitsPerSec(int64_t bps) { return DataRate(bps); }
  static constexpr DataRate KilobitsPerSec(int64_t kbps) { return DataRate(kbps * 1000); }

  constexpr int64_t bps() const { return bps_; }
  // Rounded half away from zero; infinities stay the extreme values.
  constexpr int64_t kbps() const {
    return IsFinite() ? units_internal::DivideRoundToNearest(bps_, 1000) : bps_;
  }

  constexpr bool IsZero() const { return bps_ == 0; }
  constexpr bool IsPlusInfinity() const { return bps_ == units_internal::kPlusInfinityVal; }
  constexpr bool IsMinusInfinity() const { return bps_ == units_internal::kMinusInfinityVal; }
  constexpr bool IsFinite() const { return !IsPlusInfinity() && !IsMinusInfinity(); }

  constexpr DataRate operator+(DataRate other) const {
    return DataRate(AddWithInfinity(bps_, other.bps_));
  }
  constexpr DataRate operator-(DataRate other) const {
    return DataRate(SubtractWithInfinity(bps_, other.bps_));
  }
  DataRate& operator+=(DataRate other) { return *this = *this + other; }
  DataRate& operator-=(DataRate other) { return *this = *this - other; }
  // Scaling is meant for finite values; a fractional factor rounds to the
  // nearest whole bit per second.
  constexpr DataRate operator*(int64_t factor) const { return DataRate(bps_ * factor); }
  DataRate operator*(double factor) const {
    return DataRate(static_cast<int64_t>(std::llround(static_cast<double>(bps_) * factor)));
  }
  constexpr DataRate operator/(int64_t divisor) const { return DataRate(bps_ / divisor); }
  // The ratio of two finite rates.
  constexpr double operator/(DataRate other) const {
    return static_cast<double>(bps_) / static_cast<double>(other.bps_);
  }

  constexpr bool operator==(DataRate other) const { return bps_ == other.bps_; }
  constexpr bool operator!=(DataRate other) const { return bps_ != other.bps_; }
  constexpr bool operator<(DataRate other) const { return bps_ < other.bps_; }
  constexpr bool operator<=(DataRate other) const { return bps_ <= other.bps_; }
  constexpr bool operator>(DataRate other) const { return bps_ > other.bps_; }
  constexpr bool operator>=(DataRate other) const { return bps_ >= other.bps_; }

  // The text of DataRateToString, so log statements can stream the value.
  std::string ToString() const;

 private:
  explicit constexpr DataRate(int64_t bps) : bps_(bps) {}
  int64_t bps_ = 0;
};

// Finite values only: bytes over a non-zero duration, rounded to whole bits
// per second.
inline DataRate operator/(DataSize size, TimeDelta duration) {
  return DataRate::BitsPerSec(
      static_cast<int64_t>(std::llround(static_cast<double>(size.bytes()) * 8e6 /
                                        static_cast<double>(duration.us()))));
}

// The time `size` takes at a non-zero `rate`, rounded to whole microseconds.
inline TimeDelta operator/(DataSize size, DataRate rate) {
  return TimeDelta::Micros(static_cast<int64_t>(
      std::llround(static_cast<double>(size.bytes()) * 8e6 / static_cast<double>(rate.bps()))));
}

// The bytes sent at `rate` during `duration`, rounded to whole bytes.
inline DataSize operator*(DataRate rate, TimeDelta duration) {
  return DataSize::Bytes(static_cast<int64_t>(
      std::llround(static_cast<double>(rate.bps()) * static_cast<double>(duration.us()) / 8e6)));
}
inline DataSize operator*(TimeDelta duration, DataRate rate) { return rate * duration; }

// The ratio of two finite durations.
inline double operator/(TimeDelta a, TimeDelta b) {
  return static_cast<double>(a.us()) / static_cast<double>(b.us());
}

// "+inf bps" / "-inf bps"; a whole number of kilobits per second prints as
// kilobits with " kbps" (except 0, which is "0 bps"); anything else as bits
// with " bps".
std::string DataRateToString(DataRate value);

}  // namespace vrtc

#endif  // API_UNITS_DATA_RATE_H_
