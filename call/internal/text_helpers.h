// Pieces of the stream records' texts: lists joined by ", " and flags as
// words, appended to a fixed-capacity builder.
#ifndef CALL_INTERNAL_TEXT_HELPERS_H_
#define CALL_INTERNAL_TEXT_HELPERS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace internal {

inline const char* TrueFalse(bool value) { return value ? "true" : "false"; }
inline const char* OnOff(bool value) { return value ? "on" : "off"; }

inline void AppendJoined(rtc::FixedStringBuilder& sb, const std::vector<uint32_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sb << ", ";
    sb << values[i];
  }
}

inline void AppendJoined(rtc::FixedStringBuilder& sb, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sb << ", ";
    sb << values[i];
  }
}

inline void AppendJoined(rtc::FixedStringBuilder& sb, const std::vector<RtpExtension>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sb << ", ";
    sb << values[i].ToString();
  }
}

}  // namespace internal
}  // namespace vrtc

#endif  // CALL_INTERNAL_TEXT_HELPERS_H_
