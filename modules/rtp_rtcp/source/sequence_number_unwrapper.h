// Turns 16-bit RTP sequence numbers into a monotonic-ish 64-bit count, so
// that ordering and differences hold across wrap-arounds.
//
//   vrtc::SequenceNumberUnwrapper unwrapper;
//   int64_t a = unwrapper.Unwrap(65535);   // 65535
//   int64_t b = unwrapper.Unwrap(0);       // 65536
#ifndef MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UNWRAPPER_H_
#define MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UNWRAPPER_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {

class SequenceNumberUnwrapper {
 public:
  // The unwrapped value of `value` relative to the last stored one, without
  // storing it. Never goes below 0.
  int64_t UnwrapWithoutUpdate(uint16_t value) const {
    if (!last_) return value;
    const uint16_t last_low = static_cast<uint16_t>(*last_ & 0xFFFF);
    int64_t delta = static_cast<int64_t>(value) - last_low;
    if (IsNewerSequenceNumber(value, last_low)) {
      if (delta < 0) delta += 65536;
    } else if (delta > 0 && *last_ + delta - 65536 >= 0) {
      delta -= 65536;
    }
    return *last_ + delta;
  }
  int64_t Unwrap(uint16_t value) {
    const int64_t unwrapped = UnwrapWithoutUpdate(value);
    last_ = unwrapped;
    return unwrapped;
  }
  void UpdateLast(int64_t last) { last_ = last; }

 private:
  absl::optional<int64_t> last_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_SEQUENCE_NUMBER_UNWRAPPER_H_
