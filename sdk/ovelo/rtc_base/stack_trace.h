// Stack traces of the calling thread, under the names the audio engine
// library's code uses. The capture is the SDK's (built into this library:
// sdk/android/native_api/stacktrace), at most 100 frames, each address
// reduced by 2 to point into the call instruction.
//
//   RTC_LOG(LS_WARNING) << vrtc::ovelo::StackTraceToText(vrtc::ovelo::CaptureStackTrace());
#ifndef SDK_OVELO_RTC_BASE_STACK_TRACE_H_
#define SDK_OVELO_RTC_BASE_STACK_TRACE_H_

#include <string>
#include <vector>

#include "sdk/android/native_api/stacktrace/stacktrace.h"

namespace vrtc {
namespace ovelo {

// {shared object path, address relative to its load base, symbol or null}.
using StackFrameInfo = rtc::ovelo::StackTraceElement;

inline std::vector<StackFrameInfo> CaptureStackTrace() { return rtc::ovelo::GetStackTrace(); }

// "#%02zu pc %08x %s[ %s]\n" a frame.
inline std::string StackTraceToText(const std::vector<StackFrameInfo>& frames) {
  return rtc::ovelo::StackTraceToString(frames);
}

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_RTC_BASE_STACK_TRACE_H_
