// An amount of data in bytes, with two infinities.
//
// Like vrtc::TimeDelta the largest 64-bit value stands for plus infinity and
// the smallest for minus infinity; sums and differences keep infinities
// infinite.
//
//   vrtc::DataSize packet = vrtc::DataSize::Bytes(1200);
//   vrtc::DataSize window = packet * 10;            // 12000 bytes
//   vrtc::DataRate rate = window / vrtc::TimeDelta::Millis(100);  // 960 kbps
//   RTC_LOG(LS_INFO) << "in flight " << window;     // "12000 bytes"
#ifndef API_UNITS_DATA_SIZE_H_
#define API_UNITS_DATA_SIZE_H_

#include <stdint.h>

#include <string>

#include "api/units/time_delta.h"

namespace vrtc {

class DataSize {
 public:
  constexpr DataSize() = default;

  static constexpr DataSize Zero() { return DataSize(0); }
  static constexpr DataSize PlusInfinity() {
    return DataSize(units_internal::kPlusInfinityVal);
  }
  static constexpr DataSize MinusInfinity() {
    return DataSize(units_internal::kMinusInfinityVal);
  }
  static constexpr DataSize Bytes(int64_t bytes) { return DataSize(bytes); }

  constexpr int64_t bytes() const { return bytes_; }

  constexpr bool IsZero() const { return bytes_ == 0; }
  constexpr bool IsPlusInfinity() const { return bytes_ == units_internal::kPlusInfinityVal; }
  constexpr bool IsMinusInfinity() const { return bytes_ == units_internal::kMinusInfinityVal; }
  constexpr bool IsFinite() const { return !IsPlusInfinity() && !IsMinusInfinity(); }

  constexpr DataSize operator+(DataSize other) const {
    return DataSize(AddWithInfinity(bytes_, other.bytes_));
  }
  constexpr DataSize operator-(DataSize other) const {
    return DataSize(SubtractWithInfinity(bytes_, other.bytes_));
  }
  DataSize& operator+=(DataSize other) { return *this = *this + other; }
  DataSize& operator-=(DataSize other) { return *this = *this - other; }
  // Scaling is meant for finite values.
  constexpr DataSize operator*(int64_t factor) const { return DataSize(bytes_ * factor); }
  constexpr DataSize operator/(int64_t divisor) const { return DataSize(bytes_ / divisor); }

  constexpr bool operator==(DataSize other) const { return bytes_ == other.bytes_; }
  constexpr bool operator!=(DataSize other) const { return bytes_ != other.bytes_; }
  constexpr bool operator<(DataSize other) const { return bytes_ < other.bytes_; }
  constexpr bool operator<=(DataSize other) const { return bytes_ <= other.bytes_; }
  constexpr bool operator>(DataSize other) const { return bytes_ > other.bytes_; }
  constexpr bool operator>=(DataSize other) const { return bytes_ >= other.bytes_; }

  // The text of DataSizeToString, so log statements can stream the value.
  std::string ToString() const;

 private:
  explicit constexpr DataSize(int64_t bytes) : bytes_(bytes) {}
  int64_t bytes_ = 0;
};

// "+inf bytes" / "-inf bytes", otherwise the number and " bytes".
std::string DataSizeToString(DataSize value);

}  // namespace vrtc

#endif  // API_UNITS_DATA_SIZE_H_
