// Thread identity: kernel thread ids, handle equality and OS thread names.
//
//   rtc::SetCurrentThreadName("sdk_thread");  // visible in /proc, 15 bytes max
//   rtc::PlatformThreadId tid = rtc::CurrentThreadId();
#ifndef RTC_BASE_PLATFORM_THREAD_TYPES_H_
#define RTC_BASE_PLATFORM_THREAD_TYPES_H_

#include <pthread.h>
#include <sys/types.h>

namespace rtc {

using PlatformThreadId = pid_t;
using PlatformThreadRef = pthread_t;

// The kernel thread id (gettid).
PlatformThreadId CurrentThreadId();
PlatformThreadRef CurrentThreadRef();
bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b);
// prctl(PR_SET_NAME): the kernel keeps the first 15 bytes.
void SetCurrentThreadName(const char* name);

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_TYPES_H_
