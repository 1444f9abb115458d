// rtc::ArrayView: a non-owning view of contiguous elements, for arguments
// that read (or write) the caller's array during the call only.
//
//   std::vector<vrtc::RtpCodecCapability> codecs = ...;
//   transceiver->SetCodecPreferences(codecs);
#ifndef RTC_BASE_ARRAY_VIEW_H_
#define RTC_BASE_ARRAY_VIEW_H_

#include "absl/types/span.h"

namespace rtc {

template <typename T>
using ArrayView = absl::Span<T>;

}  // namespace rtc

#endif  // RTC_BASE_ARRAY_VIEW_H_
