// Extends 32-bit time stamps that wrap around into a 64-bit sequence.
//
// A value far below the last one (below 0x0FFFFFFF after one above
// 0xEFFFFFFF) counts as a wrap; a value far above the last one is a late
// arrival from before the last wrap and is placed there without moving the
// state.
//
//   rtc::TimestampUnwrapper unwrapper;
//   unwrapper.Unwrap(0xFFFFFFF0);  // 0xFFFFFFF0
//   unwrapper.Unwrap(0x00000010);  // 0x1'00000010
//   unwrapper.Unwrap(0xFFFFFFF8);  // 0xFFFFFFF8 (late, before the wrap)
#ifndef RTC_BASE_TIMESTAMP_UNWRAPPER_H_
#define RTC_BASE_TIMESTAMP_UNWRAPPER_H_

#include <stdint.h>

namespace rtc {

class TimestampUnwrapper {
 public:
  int64_t Unwrap(uint32_t value) {
    if (wrap_count_ == -1) {
      last_value_ = value;
      wrap_count_ = 0;
      return value;
    }
    if (value < last_value_) {
      if (value < 0x0FFFFFFFu && last_value_ > 0xEFFFFFFFu) ++wrap_count_;
    } else if (value - last_value_ > 0xF0000000u) {
      return (wrap_count_ - 1) * kWrapSpan + value;
    }
    last_value_ = value;
    return wrap_count_ * kWrapSpan + value;
  }

 private:
  static constexpr int64_t kWrapSpan = int64_t{1} << 32;

  uint32_t last_value_ = 0;
  int64_t wrap_count_ = -1;  // -1 until the first value.
};

}  // namespace rtc

#endif  // RTC_BASE_TIMESTAMP_UNWRAPPER_H_
