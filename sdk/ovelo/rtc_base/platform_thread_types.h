// The calling thread's kernel id and name, for log prefixes and the
// platform's thread list.
//
//   rtc::ovelo::SetCurrentThreadName("AudioDeviceBufferTimer");
//   RTC_LOG(LS_INFO) << "running on " << rtc::ovelo::CurrentThreadId();
#ifndef SDK_OVELO_RTC_BASE_PLATFORM_THREAD_TYPES_H_
#define SDK_OVELO_RTC_BASE_PLATFORM_THREAD_TYPES_H_

#include <stdint.h>

namespace rtc {
namespace ovelo {

// gettid().
int32_t CurrentThreadId();

// prctl(PR_SET_NAME); the platform keeps at most 15 bytes.
void SetCurrentThreadName(const char* name);

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_PLATFORM_THREAD_TYPES_H_
