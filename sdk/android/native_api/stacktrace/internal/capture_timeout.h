// How long a capture of another thread waits for that thread to answer.
//
// A thread that never runs its signal handler (it blocks SIGURG, or it is
// stuck inside the unwinder) must not hang the requester, so the wait is
// bounded; tests shorten the bound to reach the failure path quickly:
//
//   rtc::stacktrace_internal::SetCaptureTimeoutMsForTesting(100);
//   ...
//   rtc::stacktrace_internal::SetCaptureTimeoutMsForTesting(
//       rtc::stacktrace_internal::kDefaultCaptureTimeoutMs);
#ifndef SDK_ANDROID_NATIVE_API_STACKTRACE_INTERNAL_CAPTURE_TIMEOUT_H_
#define SDK_ANDROID_NATIVE_API_STACKTRACE_INTERNAL_CAPTURE_TIMEOUT_H_

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {
namespace stacktrace_internal {

constexpr int kDefaultCaptureTimeoutMs = 1500;

void SetCaptureTimeoutMsForTesting(int ms);
int CaptureTimeoutMs();

}  // namespace stacktrace_internal
}  // namespace rtc

#endif  // SDK_ANDROID_NATIVE_API_STACKTRACE_INTERNAL_CAPTURE_TIMEOUT_H_
